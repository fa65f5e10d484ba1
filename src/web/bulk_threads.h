#pragma once
// Threads at the system's idle priority for the byte work of large request bodies: reading and decrypting
// them, copying them into place, and the memory they grow into.
//
// A gigabyte upload keeps a core busy for seconds. On the I/O threads that work shares the cores with every
// small request, and the kernel lets a busy thread finish its slice before a woken one runs: small answers then
// wait milliseconds. On these threads the same work yields a core at once to any thread of normal priority, and
// so takes only the time the cores have left over. The I/O thread of such a body keeps the waits for the socket
// and everything else of the request.
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "web/asio_common.h"

namespace web {

class BulkThreads {
 public:
  using Executor = asio::io_context::executor_type;

  explicit BulkThreads(unsigned count);
  // Lets the work in progress end; work not yet started is dropped, and the requests that wait for it with it.
  ~BulkThreads();
  BulkThreads(const BulkThreads&) = delete;
  BulkThreads& operator=(const BulkThreads&) = delete;

  // Runs `work` on one of the threads and resumes the caller on its own executor with its result (or its
  // exception). The caller waits meanwhile, so `work` may use what the caller holds.
  template <class Work>
  Task<std::invoke_result_t<Work&>> Run(Work work) {
    co_return co_await asio::co_spawn(
        context_.get_executor(), [&]() -> Task<std::invoke_result_t<Work&>> { co_return work(); }, asio::use_awaitable);
  }

 private:
  asio::io_context context_;
  asio::executor_work_guard<Executor> work_;
  std::vector<std::thread> threads_;
};

}  // namespace web
