#pragma once
// Tokens this process has validated or issued, remembered with their claims so that a token seen again needs no
// decryption and no signature check. A token is found by the SHA-256 digest of its exact bytes; an entry leaves
// at the token's expiry ("exp") or, when the map is full, least recently used first. The map belongs to the key
// pair it was filled under: a different key pair empties it. Safe for use from every thread.
// A browser sends the same cookie on call after call: each thread keeps the last token it found, with its digest,
// and finds it again by comparing its bytes, without hashing the token again or taking the map's lock. That front
// answers only within the second it was filled and while the map has lost no entry since, so it gives what the map
// gives.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "config/settings.h"
#include "models/claims.h"

namespace models {

// The SHA-256 digest of a token's exact bytes: what the map finds it by.
using TokenDigest = std::array<unsigned char, 32>;
TokenDigest DigestOf(std::string_view token);

class TokenCache {
 public:
  explicit TokenCache(size_t capacity);

  // What the map holds for a token: its claims (null when none) and the digest of its bytes.
  struct Lookup {
    std::shared_ptr<const SorvaneJWTClaims> claims;
    TokenDigest digest;
  };
  // The claims remembered for exactly `token` under `key`, with the token's digest, taken from this thread's front
  // when it holds the token.
  Lookup FindWithDigest(std::string_view token, const config::RsaKey& key, int64_t now);

  // The claims remembered for exactly `token` under `key`, or null. A hit counts as a use for the LRU order.
  std::shared_ptr<const SorvaneJWTClaims> Find(std::string_view token, const config::RsaKey& key, int64_t now);
  // The same for the token of `digest` (DigestOf), for a caller that needs the digest itself too.
  std::shared_ptr<const SorvaneJWTClaims> Find(const TokenDigest& digest, const config::RsaKey& key, int64_t now);
  // Remembers `token` (which passed every check of its layers under `key`) with its claims, until the claims'
  // expiry. A token without an expiry, or whose expiry has passed, is not kept.
  void Remember(std::string_view token, std::shared_ptr<const SorvaneJWTClaims> claims, const config::RsaKey& key,
                int64_t now);
  void Remember(const TokenDigest& digest, std::shared_ptr<const SorvaneJWTClaims> claims, const config::RsaKey& key,
                int64_t now);

  void SetCapacity(size_t capacity);  // 0 keeps nothing
  size_t Size() const;

 private:
  using Digest = TokenDigest;
  struct DigestHash {
    size_t operator()(const Digest& digest) const;
  };
  struct Entry {
    Digest digest;
    std::shared_ptr<const SorvaneJWTClaims> claims;
    int64_t expiry;
  };
  using Order = std::list<Entry>;  // most recently used first

  std::shared_ptr<const SorvaneJWTClaims> FindLocked(const TokenDigest& digest, const config::RsaKey& key, int64_t now);
  void UseKeyLocked(const config::RsaKey& key);
  void EraseLocked(Order::iterator entry);
  void ClearLocked();

  mutable std::mutex mutex_;
  size_t capacity_;
  config::RsaKey key_;  // held, so that a new key pair can never reuse its address
  Order order_;
  std::unordered_map<Digest, Order::iterator, DigestHash> index_;
  // Changes (to a value no map of this process has had) whenever an entry leaves, so that a thread's front
  // holds only while the map still holds its token.
  std::atomic<uint64_t> generation_;
};

// The process's map of validated tokens.
TokenCache& ValidatedTokens();

}  // namespace models
