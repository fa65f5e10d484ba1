#include "models/shared_token.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "models/token_cache.h"

namespace models {
namespace asio = boost::asio;

web::Task<> PendingToken::Wait() {
  if (!Ready()) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          auto executor = asio::get_associated_executor(handler);
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          WhenReady([executor, shared] { asio::post(executor, std::move(*shared)); });
        },
        asio::use_awaitable);
  }
}

const AuthToken& PendingToken::GetBlocking() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return done_.load(); });
  lock.unlock();
  return Token();
}

bool PendingToken::Ready() const { return done_.load(std::memory_order_acquire); }

bool PendingToken::Made() const { return Ready() && !error_; }

const AuthToken& PendingToken::Token() const {
  // Read only once done: the acquire pairs with Complete's release, so that this thread sees what the worker wrote.
  if (!Ready()) throw std::logic_error("the token is not made yet");
  if (error_) std::rethrow_exception(error_);
  return token_;
}

void PendingToken::WhenReady(std::function<void()> resume) {
  std::unique_lock lock(mutex_);
  if (!done_.load()) {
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
    done_.store(true, std::memory_order_release);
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
  // The map the workers fill is made first, so that at exit it outlives the pool, whose end waits for them.
  ValidatedTokens();
  static std::unique_ptr<asio::thread_pool> pool;
  if (!pool) {
    const unsigned threads = signer_threads ? signer_threads : std::max(1u, std::thread::hardware_concurrency());
    pool = std::make_unique<asio::thread_pool>(threads);
  }
  return *pool;
}

// The tokens started within the current second, by their claims' text and by the sources that led to them. The
// text holds the issue time, so a token of an earlier second is never handed out; both maps are emptied when
// the second changes.
struct SecondsTokens {
  std::mutex mutex;
  int64_t second = 0;
  std::unordered_map<std::string, std::shared_ptr<PendingToken>> by_claims;
  std::unordered_map<std::string, std::shared_ptr<PendingToken>> by_source;

  // Whether `now` is the current second (it becomes it when later); a call that read the clock just before the
  // second changed signs alone.
  bool IsCurrent(int64_t now) {
    if (now > second) {
      by_claims.clear();
      by_source.clear();
      second = now;
    }
    return now == second;
  }
};

// Past this many entries in one second (each holds a cookie and claims) calls sign alone rather than grow the maps.
constexpr size_t kMostSharedPerSecond = 10000;

SecondsTokens& Started() {
  static SecondsTokens tokens;
  return tokens;
}

// Starts signing `payload` on a worker.
std::shared_ptr<PendingToken> Sign(std::string payload) {
  auto pending = std::make_shared<PendingToken>();
  asio::post(Signers(), [pending, payload = std::move(payload)] {
    try {
      pending->Complete(IssueToken(payload), nullptr);
    } catch (...) {
      pending->Complete({}, std::current_exception());
    }
  });
  return pending;
}

}  // namespace

void StartTokenSigners(unsigned threads) {
  {
    std::lock_guard lock(signers_mutex);
    signer_threads = threads;
  }
  Signers();
}

namespace {

// This thread's last source found and its token: a burst of one login's calls finds it here, without the lock that
// every I/O thread takes. Like the shared maps, it holds only within its second.
struct SourceFront {
  int64_t second = 0;
  std::string source;
  std::shared_ptr<PendingToken> pending;

  const std::shared_ptr<PendingToken>& Keep(int64_t now, const std::string& text, std::shared_ptr<PendingToken> token) {
    second = now;
    source.assign(text);
    pending = std::move(token);
    return pending;
  }
};
thread_local SourceFront source_front;

}  // namespace

std::shared_ptr<PendingToken> SharedBySource(const std::string& source, util::TimePoint now) {
  if (source.empty()) return nullptr;
  const int64_t second = util::UnixSeconds(now);
  if (source_front.second == second && source_front.source == source) return source_front.pending;
  SecondsTokens& tokens = Started();
  std::lock_guard lock(tokens.mutex);
  if (!tokens.IsCurrent(second)) return nullptr;
  auto found = tokens.by_source.find(source);
  if (found == tokens.by_source.end()) return nullptr;
  return source_front.Keep(second, source, found->second);
}

std::shared_ptr<PendingToken> IssueShared(const SessionsInfoMap& sessions, const std::string& username,
                                          util::TimePoint expiry, util::TimePoint now, const std::string& source) {
  if (auto shared = SharedBySource(source, now)) return shared;
  const int64_t second = util::UnixSeconds(now);
  SecondsTokens& tokens = Started();
  std::string payload = ClaimsPayload(sessions, username, expiry, second);
  std::shared_ptr<PendingToken> pending;
  {
    std::lock_guard lock(tokens.mutex);
    const bool full = tokens.by_claims.size() + tokens.by_source.size() >= kMostSharedPerSecond;
    if (!tokens.IsCurrent(second) || full) return Sign(std::move(payload));
    if (auto found = tokens.by_claims.find(payload); found != tokens.by_claims.end()) {
      pending = found->second;
    } else {
      pending = Sign(payload);
      tokens.by_claims.emplace(std::move(payload), pending);
    }
    if (source.empty()) return pending;
    tokens.by_source.emplace(source, pending);
  }
  return source_front.Keep(second, source, std::move(pending));
}

}  // namespace models
