// The program's entry: settings, route table, listeners and shutdown.
#include <algorithm>
#include <csignal>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include "common/core_affinity.h"
#include "common/log.h"
#include "config/settings.h"
#include "handlers/sorvane_404.h"
#include "middlewares/front_door.h"
#include "models/shared_token.h"
#include "models/token_cache.h"
#include "routes.h"
#include "startup.h"
#include "web/body_budget.h"
#include "web/bulk_threads.h"
#include "web/escaped_errors.h"
#include "web/server.h"
#include "web/tls_config.h"

namespace {

constexpr auto kShutdownGrace = std::chrono::seconds(5);

// Waits for SIGINT, SIGTERM or SIGHUP, then shuts the server down; false when requests outlived the grace.
web::Task<bool> StopOnSignal(boost::asio::signal_set& signals, web::Server& server) {
  co_await signals.async_wait(boost::asio::use_awaitable);
  co_return co_await server.Shutdown(std::chrono::steady_clock::now() + kShutdownGrace);
}

// One bulk thread per four cores, at least one: the large bodies of a busy server share a few cores'
// leftover time, so that their copies and decryption do not also crowd the memory bandwidth of every core.
unsigned BulkThreadCount(unsigned cores) { return std::max(1u, cores / 4); }

}  // namespace

int main(int argc, char** argv) {
  // One I/O context per core, each run by its own thread (kept on that core where the process was given cores
  // of its own): connections are spread over them, so that the threads do not contend for one scheduler. The
  // first context also hosts the stop signals and the acceptors.
  const std::vector<int>& cores = util::UsableCores();
  const unsigned count = cores.empty() ? std::max(1u, std::thread::hardware_concurrency())
                                       : static_cast<unsigned>(cores.size());
  std::vector<std::unique_ptr<boost::asio::io_context>> contexts;
  std::vector<boost::asio::io_context*> context_list;
  for (unsigned i = 0; i < count; ++i) {
    contexts.push_back(std::make_unique<boost::asio::io_context>(1));
    context_list.push_back(contexts.back().get());
  }
  boost::asio::io_context& io = *contexts.front();
  // The stop signals are taken from the very start, so that none is lost while the start-up runs.
  boost::asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);

  config::Initialize(argc, argv);
  const auto& settings = config::Get();

  web::App app;
  app.SetErrorHandler(handlers::Sorvane404);
  routes::UseGlobalMiddlewares(app);
  routes::RegisterRoutes(app);

  // Stopped before the I/O contexts go, so that no work in progress hands its request back to a context
  // that is gone.
  web::BulkThreads bulk_threads(BulkThreadCount(count));
  web::ServerOptions options{.timeout = settings.Timeout,
                             .body_read_timeout = settings.ClientBodyTimeout,
                             .send_timeout = settings.SendTimeout,
                             .bulk_threads = &bulk_threads};
  if (settings.ClientBodyBudget > 0) web::BodyBudget::Process().SetLimit(settings.ClientBodyBudget);
  web::BodyBudget::Process().CountResidentMemoryFromNow();
  models::ValidatedTokens().SetCapacity(static_cast<size_t>(std::max<int64_t>(0, settings.TokenCacheSize)));
  models::StartTokenSigners(count);

  // Every request there gets the same redirect: its body is never read.
  web::App redirect_app;
  redirect_app.SetDefaultBody({.limit = 0, .streamed = true});
  redirect_app.Use(middlewares::RedirectPort);
  web::Server redirect_server(context_list, redirect_app, options);
  if (settings.HTTPSRedirect) {
    try {
      redirect_server.Listen(":" + std::to_string(settings.HTTPRedirectPort));
    } catch (const std::exception& error) {
      util::log::Fatal(std::string("Shutting down http redirect listener: ") + error.what());
    }
  }

  web::Server server(context_list, app, options);
  try {
    const web::TlsOptions tls{settings.CertFile, settings.KeyFile, settings.TLSSettings, settings.HTTPSAuth,
                              settings.PeerCertFile};
    server.Listen(settings.ListenAddress, settings.HTTPS ? web::ConfigureTls(tls) : nullptr);
  } catch (const std::exception& error) {
    util::log::Fatal(error.what());
  }

  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  const bool keep_on_cores = util::GivenCoresOfItsOwn();
  for (unsigned i = 0; i < count; ++i) {
    work.push_back(boost::asio::make_work_guard(*contexts[i]));
    threads.emplace_back([&context = *contexts[i], core = keep_on_cores ? cores[i] : -1] {
      if (core >= 0) util::KeepOnCore(core);
      web::RunContext(context);
    });
  }

  bool finished = boost::asio::co_spawn(io, StopOnSignal(signals, server), boost::asio::use_future).get();
  for (auto& context : contexts) context->stop();
  for (auto& thread : threads) thread.join();
  if (!finished) util::log::Fatal("Shutting down: context deadline exceeded");
  return 0;
}
