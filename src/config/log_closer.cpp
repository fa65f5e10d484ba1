#include "config/log_closer.h"

#include <csignal>
#include <thread>

#include <boost/asio/signal_set.hpp>

#include "common/log_output.h"
#include "web/asio_common.h"

namespace config {

void StartLogClosingTask() {
  namespace asio = web::asio;
  // Both live until the process ends: the thread may still wait while the process exits.
  auto* context = new asio::io_context(1);
  auto* signals = new asio::signal_set(*context, SIGINT, SIGTERM);
  signals->async_wait([](const boost::system::error_code& error, int) {
    if (!error) util::log::CloseFiles();
  });
  std::thread([context] { context->run(); }).detach();
}

}  // namespace config
