// The reverse proxy alone, for benchmarks: POST "/" forwarded to one target, no other step.
//   proxy_only_server <port> <target url> <threads>
#include <iostream>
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
  web::asio::io_context io;
  web::Server server(io, app, web::ServerOptions{});
  server.Listen(std::string("127.0.0.1:") + argv[1]);
  std::vector<std::thread> threads;
  for (int i = 1; i < std::stoi(argv[3]); ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
}
