#pragma once
// A framework context for unit tests that run middlewares and handlers without a connection.
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "web/asio_common.h"
#include "web/context.h"

namespace test_support {

struct NoStreamContext : web::Context {
  using Context::Context;
  web::BodyWriter& Stream() override { throw std::logic_error("no stream"); }
};

// Runs a coroutine to its end on an I/O context of its own: its result, or its exception.
template <class T>
T RunToEnd(web::Task<T> task) {
  web::asio::io_context io;
  std::exception_ptr failure;
  std::optional<T> result;
  web::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    failure = error;
    if (!error) result.emplace(std::move(value));
  });
  io.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void RunToEnd(web::Task<> task) {
  web::asio::io_context io;
  std::exception_ptr failure;
  web::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error) { failure = error; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace test_support
