#pragma once
// Tokens that the idle bump re-issues, made on worker threads and shared. A dashboard fires many calls at once,
// all carrying the same cookie: within one second they all want the same claims (deadlines are kept in whole
// seconds), so the first call starts one signature and the others wait for it. The signature runs on a worker
// while the call goes on, so that a call waits for the later of its database answer and its token.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "models/auth_token.h"
#include "web/asio_common.h"

namespace models {

// A token being made on a worker thread.
class PendingToken {
 public:
  // Waits for the token without holding the calling thread.
  web::Task<> Wait();
  // The token once it is there, holding the calling thread until then; rethrows the issuing error.
  const AuthToken& GetBlocking();
  // The token; only once a wait has ended. Rethrows the issuing error.
  const AuthToken& Token() const;
  bool Ready() const;
  // Ready, and with a token rather than an error.
  bool Made() const;

  void Complete(AuthToken token, std::exception_ptr error);

 private:
  void WhenReady(std::function<void()> resume);

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  // Set once the token or the error is written: every call of a login reads it, and an atomic flag keeps the I/O
  // threads off the mutex.
  std::atomic<bool> done_ = false;
  AuthToken token_;
  std::exception_ptr error_;
  std::vector<std::function<void()>> waiters_;
};

// The token over `sessions`, `username` and `expiry` issued at `now` (whole seconds): the one already started
// for exactly these claims within this second, else a new one started on a worker. `source`, when not empty,
// is a text that alone decides these claims (the cookie they were read from and what changed in them): a
// call with a source seen before in this second finds the token without writing the claims out.
std::shared_ptr<PendingToken> IssueShared(const SessionsInfoMap& sessions, const std::string& username,
                                          util::TimePoint expiry, util::TimePoint now, const std::string& source = {});

// The token already started within the second of `now` for calls of `source` (see IssueShared), or null.
std::shared_ptr<PendingToken> SharedBySource(const std::string& source, util::TimePoint now);

// Starts the worker threads that sign shared tokens, `threads` of them, unless they run already (the first
// signing starts one per core otherwise). The program starts them before its I/O threads, whose cores a thread
// they started would keep.
void StartTokenSigners(unsigned threads);

}  // namespace models
