#include "models/token_cache.h"

#include <openssl/evp.h>

#include <cstring>
#include <iterator>
#include <stdexcept>

namespace models {
namespace {

// Generations are drawn from one counter, so that a front filled from one map never matches another.
uint64_t NewGeneration() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// This thread's last token found in a map, and what the map gave for it.
struct Front {
  uint64_t generation = 0;  // 0: empty
  config::RsaKey key;
  int64_t second = 0;
  std::string token;
  TokenDigest digest{};
  std::shared_ptr<const SorvaneJWTClaims> claims;
};

}  // namespace

TokenCache::TokenCache(size_t capacity) : capacity_(capacity), generation_(NewGeneration()) {}

size_t TokenCache::DigestHash::operator()(const Digest& digest) const {
  size_t value = 0;
  std::memcpy(&value, digest.data(), sizeof value);  // the digest is uniform already
  return value;
}

TokenDigest DigestOf(std::string_view token) {
  // Fetched once and a context per thread: the one-shot call looks the algorithm up and allocates every time.
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  TokenDigest digest{};
  unsigned int length = 0;
  if (EVP_DigestInit_ex(context.get(), sha256, nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), token.data(), token.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1)
    throw std::runtime_error("SHA-256 failed");
  return digest;
}

void TokenCache::UseKeyLocked(const config::RsaKey& key) {
  if (key_ == key) return;
  ClearLocked();
  key_ = key;
}

void TokenCache::EraseLocked(Order::iterator entry) {
  index_.erase(entry->digest);
  order_.erase(entry);
  generation_.store(NewGeneration(), std::memory_order_release);
}

void TokenCache::ClearLocked() {
  index_.clear();
  order_.clear();
  generation_.store(NewGeneration(), std::memory_order_release);
}

TokenCache::Lookup TokenCache::FindWithDigest(std::string_view token, const config::RsaKey& key, int64_t now) {
  thread_local Front front;
  // The same second as the map's answer: an entry expires only at a whole second, and the map sees each hot
  // token once a second for its order of use.
  if (front.generation == generation_.load(std::memory_order_acquire) && front.key == key && front.second == now &&
      front.token == token)
    return {front.claims, front.digest};
  Lookup found{nullptr, DigestOf(token)};
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    found.claims = FindLocked(found.digest, key, now);
    generation = generation_.load(std::memory_order_relaxed);
  }
  if (!found.claims) return found;
  front.generation = generation;
  front.key = key;
  front.second = now;
  front.token.assign(token);
  front.digest = found.digest;
  front.claims = found.claims;
  return found;
}

std::shared_ptr<const SorvaneJWTClaims> TokenCache::Find(std::string_view token, const config::RsaKey& key,
                                                         int64_t now) {
  return Find(DigestOf(token), key, now);
}

std::shared_ptr<const SorvaneJWTClaims> TokenCache::Find(const TokenDigest& digest, const config::RsaKey& key,
                                                         int64_t now) {
  std::lock_guard lock(mutex_);
  return FindLocked(digest, key, now);
}

std::shared_ptr<const SorvaneJWTClaims> TokenCache::FindLocked(const TokenDigest& digest, const config::RsaKey& key,
                                                               int64_t now) {
  UseKeyLocked(key);
  auto found = index_.find(digest);
  if (found == index_.end()) return nullptr;
  Order::iterator entry = found->second;
  if (now >= entry->expiry) {
    EraseLocked(entry);
    return nullptr;
  }
  order_.splice(order_.begin(), order_, entry);
  return entry->claims;
}

void TokenCache::Remember(std::string_view token, std::shared_ptr<const SorvaneJWTClaims> claims,
                          const config::RsaKey& key, int64_t now) {
  if (!claims || !claims->Expiry || *claims->Expiry <= now) return;
  Remember(DigestOf(token), std::move(claims), key, now);
}

void TokenCache::Remember(const TokenDigest& digest, std::shared_ptr<const SorvaneJWTClaims> claims,
                          const config::RsaKey& key, int64_t now) {
  if (!claims || !claims->Expiry || *claims->Expiry <= now) return;
  std::lock_guard lock(mutex_);
  UseKeyLocked(key);
  if (capacity_ == 0) return;
  if (auto found = index_.find(digest); found != index_.end()) EraseLocked(found->second);
  // Expired entries at the cold end go first, then the least recently used, until there is room.
  while (!order_.empty() && (order_.back().expiry <= now || order_.size() >= capacity_))
    EraseLocked(std::prev(order_.end()));
  const int64_t expiry = *claims->Expiry;
  order_.push_front(Entry{digest, std::move(claims), expiry});
  index_.emplace(digest, order_.begin());
}

void TokenCache::SetCapacity(size_t capacity) {
  std::lock_guard lock(mutex_);
  capacity_ = capacity;
  while (order_.size() > capacity_) EraseLocked(std::prev(order_.end()));
}

size_t TokenCache::Size() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

TokenCache& ValidatedTokens() {
  static TokenCache cache(static_cast<size_t>(config::Settings{}.TokenCacheSize));
  return cache;
}

}  // namespace models
