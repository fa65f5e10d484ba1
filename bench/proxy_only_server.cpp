// The reverse proxy alone, for benchmarks: POST "/" forwarded to one target, no other step.
//   proxy_only_server <port> <target url> <threads>
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/app.h"
#include "web/reverse_proxy.h"
#include "web/server.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: proxy_only_server <port> <target url> <threads>\n";
    return 2;
  }
  std::string error;
  auto target = util::Url::Parse(argv[2], &error);
  if (!target) {
    std::cerr << error << "\n";
    return 2;
  }
  web::App app;
  app.Add("POST", "/", web::NotFoundHandler, {web::Proxy({.target = *target})});
  // One I/O context per thread, as the server itself runs, so that this row measures the proxy and not
  // threads contending for one scheduler.
  std::vector<std::unique_ptr<web::asio::io_context>> contexts;
  std::vector<web::asio::io_context*> context_list;
  for (int i = 0; i < std::max(1, std::stoi(argv[3])); ++i) {
    contexts.push_back(std::make_unique<web::asio::io_context>(1));
    context_list.push_back(contexts.back().get());
  }
  web::Server server(context_list, app, web::ServerOptions{});
  server.Listen(std::string("127.0.0.1:") + argv[1]);
  std::vector<std::thread> threads;
  for (size_t i = 1; i < contexts.size(); ++i) {
    threads.emplace_back([&context = *contexts[i]] {
      auto work = web::asio::make_work_guard(context);
      context.run();
    });
  }
  contexts.front()->run();
}
