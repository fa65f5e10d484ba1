#include "models/shared_token.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <thread>
#include <unordered_map>

namespace models {
namespace asio = boost::asio;

web::Task<AuthToken> PendingToken::Get() {
  if (!Ready()) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          auto executor = asio::get_associated_executor(handler);
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          WhenReady([executor, shared] { asio::post(executor, std::move(*shared)); });
        },
        asio::use_awaitable);
  }
  co_return Result();
}

AuthToken PendingToken::GetBlocking() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return done_; });
  lock.unlock();
  return Result();
}

bool PendingToken::Ready() const {
  std::lock_guard lock(mutex_);
  return done_;
}

AuthToken PendingToken::Result() const {
  std::lock_guard lock(mutex_);
  if (error_) std::rethrow_exception(error_);
  return token_;
}

void PendingToken::WhenReady(std::function<void()> resume) {
  std::unique_lock lock(mutex_);
  if (!done_) {
    waiters_.push_back(std::move(resume));
    return;
  }
  lock.unlock();
  resume();
}

void PendingToken::Complete(AuthToken token, std::exception_ptr error) {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
    error_ = error;
    done_ = true;
    waiters.swap(waiters_);
  }
  ready_.notify_all();
  for (auto& resume : waiters) resume();
}

namespace {

std::mutex signers_mutex;
unsigned signer_threads = 0;  // 0: one per core

asio::thread_pool& Signers() {
  std::lock_guard lock(signers_mutex);
  static std::unique_ptr<asio::thread_pool> pool;
  if (!pool) pool = std::make_unique<asio::thread_pool>(signer_threads ? signer_threads
                                                                       : std::max(1u, std::thread::hardware_concurrency()));
  return *pool;
}

// The tokens started within the current second, by their claims' text. The text holds the issue time, so a
// token of an earlier second is never handed out; the map is emptied when the second changes.
struct SecondsTokens {
  std::mutex mutex;
  int64_t second = 0;
  std::unordered_map<std::string, std::shared_ptr<PendingToken>> started;
};
// More distinct logins than this in one second sign alone rather than grow the map.
constexpr size_t kMostSharedPerSecond = 100000;

SecondsTokens& Started() {
  static SecondsTokens tokens;
  return tokens;
}

}  // namespace

void SetTokenSigners(unsigned threads) {
  std::lock_guard lock(signers_mutex);
  signer_threads = threads;
}

std::shared_ptr<PendingToken> IssueShared(const SessionsInfoMap& sessions, const std::string& username,
                                          util::TimePoint expiry, util::TimePoint now) {
  const int64_t second = util::UnixSeconds(now);
  std::string payload = ClaimsPayload(sessions, username, expiry, second);
  auto pending = std::make_shared<PendingToken>();
  {
    SecondsTokens& tokens = Started();
    std::lock_guard lock(tokens.mutex);
    if (second > tokens.second) {
      tokens.started.clear();
      tokens.second = second;
    }
    if (auto found = tokens.started.find(payload); found != tokens.started.end()) return found->second;
    // A call that read the clock just before the second changed signs alone.
    if (second == tokens.second && tokens.started.size() < kMostSharedPerSecond) tokens.started.emplace(payload, pending);
  }
  asio::post(Signers(), [pending, payload = std::move(payload)] {
    try {
      pending->Complete(IssueToken(payload), nullptr);
    } catch (...) {
      pending->Complete({}, std::current_exception());
    }
  });
  return pending;
}

}  // namespace models
