// The map of validated tokens: exact matches only, entries that leave at the token's expiry or when the map is
// full, never a token that failed, and nothing carried over to another key pair.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "models/auth_token.h"
#include "models/token_cache.h"
#include "test_key.h"

namespace {

using models::DBSessionInfo;
using models::SorvaneReqContext;
using models::TokenCache;
using std::chrono::hours;

// The expiry is in whole Unix seconds, and nullopt makes claims of a token that has none. The
// result is a pointer to const because a map hands the same claims object to whoever finds the
// token.
std::shared_ptr<const models::SorvaneJWTClaims> ClaimsExpiringAt(std::optional<int64_t> expiry,
                                                                 std::string user = "u") {
  auto claims = std::make_shared<models::SorvaneJWTClaims>();
  claims->Expiry = expiry;
  claims->Username = std::move(user);
  return claims;
}

// Tests that go through models::Validate or models::NewAuthToken fill the process-wide map under
// the configured key, then look there with key_. The two must therefore be the same pair, or a
// lookup would miss and also empty the map. Tests of the map alone build their own TokenCache.
class TokenCacheTest : public ::testing::Test {
 protected:
  // The settings and the process-wide map outlive a test, so both are set again here: one test
  // leaves another key pair installed, and another sets the capacity to 0 on its way.
  void SetUp() override {
    config::SetForTesting(testing_support::SettingsWithKey());
    models::ValidatedTokens().SetCapacity(1000);
  }
  void TearDown() override { models::ValidatedTokens().SetCapacity(config::Settings{}.TokenCacheSize); }

  // Entries are keyed by their own DBName, the name a request later asks for.
  static models::SessionsInfoMap Sessions(std::initializer_list<DBSessionInfo> entries) {
    models::SessionsInfoMap map;
    for (const auto& entry : entries) map.Set(entry.DBName, entry);
    return map;
  }
  // A token the process never saw: made from the claims' text without passing through the map.
  std::string UnseenToken(const models::SessionsInfoMap& sessions) const {
    // The token itself lasts two hours while the tests' sessions end within one, so a refusal for
    // a session's time does not come from the token's own expiry.
    return models::SignAndEncrypt(models::ClaimsPayload(sessions, "alice", now_ + hours(2), util::UnixSeconds(now_)));
  }
  const config::RsaKey key_ = testing_support::TestKey();
  // Read once per test, so that all offsets count from one instant. It must stay declared before
  // now_seconds_, which is initialized from it.
  const util::TimePoint now_ = models::Now();
  const int64_t now_seconds_ = util::UnixSeconds(now_);
};

TEST_F(TokenCacheTest, OnlyTheExactBytesMatch) {
  TokenCache cache(10);
  const std::string token = "aaaa.bbbb.cccc.dddd.eeee";
  cache.Remember(token, ClaimsExpiringAt(now_seconds_ + 60, "alice"), key_, now_seconds_);
  ASSERT_NE(cache.Find(token, key_, now_seconds_), nullptr);
  EXPECT_EQ(cache.Find(token, key_, now_seconds_)->Username, "alice");

  // The appended NUL is built as a one-character string, so it counts toward the length: 25 bytes
  // against 24. A comparison that stopped at the NUL would wrongly match it.
  std::vector<std::string> others = {token.substr(0, token.size() - 1), token + "e", token + std::string(1, '\0'), "",
                                     "." + token};
  for (size_t i = 0; i < token.size(); ++i) {
    std::string changed = token;
    // Flipping the lowest bit gives a different byte at every position, such as 'b' to 'c' or '.'
    // to '/', while the length stays at 24.
    changed[i] = static_cast<char>(changed[i] ^ 1);
    others.push_back(changed);
  }
  for (const auto& other : others) EXPECT_EQ(cache.Find(other, key_, now_seconds_), nullptr) << other;
}

// The expiry second itself is already too late: an entry expiring at +10 is found at +9 and missed
// at +10. By the same rule "expired", whose expiry equals the current second, is not stored, and
// neither is a token without expiry, which leaves a size of 1. The missed lookup also removes the
// entry, hence the final size of 0.
TEST_F(TokenCacheTest, EntryLeavesAtTheTokensExpiry) {
  TokenCache cache(10);
  cache.Remember("live", ClaimsExpiringAt(now_seconds_ + 10), key_, now_seconds_);
  cache.Remember("expired", ClaimsExpiringAt(now_seconds_), key_, now_seconds_);
  cache.Remember("no expiry", ClaimsExpiringAt(std::nullopt), key_, now_seconds_);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_NE(cache.Find("live", key_, now_seconds_ + 9), nullptr);
  EXPECT_EQ(cache.Find("live", key_, now_seconds_ + 10), nullptr);
  EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(TokenCacheTest, LeastRecentlyUsedLeaveFirstWhenFull) {
  TokenCache cache(2);
  cache.Remember("a", ClaimsExpiringAt(now_seconds_ + 60), key_, now_seconds_);
  cache.Remember("b", ClaimsExpiringAt(now_seconds_ + 60), key_, now_seconds_);
  ASSERT_NE(cache.Find("a", key_, now_seconds_), nullptr);  // "b" is now the least recently used
  cache.Remember("c", ClaimsExpiringAt(now_seconds_ + 60), key_, now_seconds_);
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_NE(cache.Find("a", key_, now_seconds_), nullptr);
  EXPECT_EQ(cache.Find("b", key_, now_seconds_), nullptr);
  EXPECT_NE(cache.Find("c", key_, now_seconds_), nullptr);

  // Shrinking drops the entries at once, before any lookup or insertion.
  cache.SetCapacity(0);  // a map of no size keeps nothing
  EXPECT_EQ(cache.Size(), 0u);
  cache.Remember("d", ClaimsExpiringAt(now_seconds_ + 60), key_, now_seconds_);
  EXPECT_EQ(cache.Find("d", key_, now_seconds_), nullptr);
}

// A lookup under a different key does more than miss: it clears the map, so the first key finds
// nothing afterwards either.
TEST_F(TokenCacheTest, AnotherKeyPairEmptiesTheMap) {
  TokenCache cache(10);
  cache.Remember("a", ClaimsExpiringAt(now_seconds_ + 60), key_, now_seconds_);
  const config::RsaKey other(EVP_RSA_gen(2048), config::EvpPkeyDeleter{});
  EXPECT_EQ(cache.Find("a", other, now_seconds_), nullptr);
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_EQ(cache.Find("a", key_, now_seconds_), nullptr);  // and going back does not bring it back
}

// The refusals run first, while the map does not hold the token. After a success the token would
// be found whatever the later failures did, and the checks in the loop would prove nothing.
TEST_F(TokenCacheTest, ValidationFillsTheMapOnlyWithTokensThatPassEveryCheck) {
  auto& cache = models::ValidatedTokens();
  const auto live = now_ + hours(1);
  const std::string token = UnseenToken(
      Sessions({{"alice", "sid-a", live, live, "a"}, {"alice", "sid-idle", now_ - hours(1), live, "idle"}}));
  ASSERT_EQ(cache.Find(token, key_, now_seconds_), nullptr);

  std::string tampered = token;
  // Picks a letter that differs from the one in place, so the token really changes whatever it
  // held there.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  // The last two rows use the intact token, which decrypts and verifies; it is the entry for the
  // requested database that is out of time or absent. Such a token must not be remembered either.
  struct Case {
    std::string token, db, error;
  } failing[] = {
      {tampered, "a", "Not Authenticated: Could not decrypt token"},
      {token, "idle", "Not Authenticated: Auth token expired"},
      {token, "other", "Could not find SessionInfo: No session for given DB context 'other'"},
  };
  for (const auto& c : failing) {
    SorvaneReqContext request;
    request.DBName = c.db;
    EXPECT_EQ(models::Validate(c.token, request).error, c.error) << c.db;
    EXPECT_EQ(cache.Find(c.token, key_, now_seconds_), nullptr) << c.db;
  }

  SorvaneReqContext request;
  request.DBName = "a";
  ASSERT_TRUE(models::Validate(token, request).ok());
  ASSERT_NE(cache.Find(token, key_, now_seconds_), nullptr);
  EXPECT_EQ(cache.Find(tampered, key_, now_seconds_), nullptr);
}

// Each case is validated twice, once with the token in the map and once with the map disabled, and
// the two outcomes must agree in error, claims and entry.
TEST_F(TokenCacheTest, RememberedTokenGivesWhatFullValidationGives) {
  const auto live = now_ + hours(1);
  // A deadline with a fraction of a second, an expired entry, and a request that made an entry of its own.
  const auto token = models::NewAuthToken(Sessions({{"alice", "sid-a", live + std::chrono::nanoseconds(123), live, "a"},
                                                    {"alice", "sid-idle", now_ - hours(1), live, "idle"}}),
                                          "alice", now_ + hours(2));
  ASSERT_NE(models::ValidatedTokens().Find(token, key_, now_seconds_), nullptr);  // issuing remembers it

  // Claims and entry are compared as JSON text because the two runs may hold different objects
  // with equal content. The last element tells whether the request ended up holding the very
  // claims that the result returned. The entry "b" set beforehand shows that both paths treat
  // claims already in the request alike.
  auto outcome = [&](const std::string& db, util::TimePoint at) {
    SorvaneReqContext request;
    request.DBName = db;
    request.MutableClaims().SessionsInfoMap.Set("b", {"bob", "sid-b", live, live, "b"});
    auto result = models::Validate(token, request, at);
    return std::make_tuple(result.error, result.claims ? nlohmann::json(*result.claims).dump() : "",
                           result.entry ? nlohmann::json(*result.entry).dump() : "", request.Claims == result.claims);
  };
  // The last case asks at `live`, 123 nanoseconds before the time stored in the entry for "a",
  // where losing the fraction on one path could change the answer.
  struct Case {
    std::string db;
    util::TimePoint at;
  } cases[] = {{"a", now_}, {"idle", now_}, {"other", now_}, {"", now_}, {"a", live}};
  // The previous pass emptied the map by setting its capacity to 0, so each pass first validates
  // for "a" to have the token remembered again.
  for (const auto& c : cases) {
    SorvaneReqContext fill;
    fill.DBName = "a";
    ASSERT_TRUE(models::Validate(token, fill).ok());
    ASSERT_NE(models::ValidatedTokens().Find(token, key_, now_seconds_), nullptr);
    const auto remembered = outcome(c.db, c.at);
    models::ValidatedTokens().SetCapacity(0);  // every check from the token's bytes
    EXPECT_EQ(remembered, outcome(c.db, c.at)) << c.db;
    models::ValidatedTokens().SetCapacity(1000);
  }
}

// The digest is left in the request even when the token is refused, so a caller can rely on it
// after a failure too. For the tampered token both lookups give null; for the good one both give
// the same pointer.
TEST_F(TokenCacheTest, ValidationKeepsTheDigestOfTheBytesItRead) {
  const auto live = now_ + hours(1);
  const std::string token = UnseenToken(Sessions({{"alice", "sid-a", live, live, "a"}}));
  std::string tampered = token;
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  struct Case {
    std::string token;
    bool ok;
  } cases[] = {{tampered, false}, {token, true}, {token, true}};  // refused, then validated afresh, then a hit
  for (const auto& c : cases) {
    SorvaneReqContext request;
    request.DBName = "a";
    EXPECT_EQ(models::Validate(c.token, request).ok(), c.ok);
    ASSERT_TRUE(request.ValidatedDigest.has_value());
    EXPECT_EQ(*request.ValidatedDigest, models::DigestOf(c.token));
    // The digest finds what the bytes find.
    EXPECT_EQ(models::ValidatedTokens().Find(*request.ValidatedDigest, key_, now_seconds_),
              models::ValidatedTokens().Find(c.token, key_, now_seconds_));
  }
  EXPECT_NE(models::DigestOf(token), models::DigestOf(tampered));
  EXPECT_EQ(models::ValidatedTokens().Find(models::DigestOf(tampered), key_, now_seconds_), nullptr);
}

// The first request's change must land in a copy. Written into the shared claims, "changed" would
// show up as the second request's session.
TEST_F(TokenCacheTest, EachRequestChangesItsOwnCopy) {
  const auto live = now_ + hours(1);
  const auto token = models::NewAuthToken(Sessions({{"alice", "sid-a", live, live, "a"}}), "alice", live);
  SorvaneReqContext first;
  first.DBName = "a";
  ASSERT_TRUE(models::Validate(token, first).ok());
  first.MutableClaims().SessionsInfoMap.Set("a", {"mallory", "changed", live, live, "a"});
  SorvaneReqContext second;
  second.DBName = "a";
  EXPECT_EQ(models::Validate(token, second).entry->SessionID, "sid-a");
}

// Pointers are compared, not contents, to prove that no copy is made before the first change.
// Holding `remembered` keeps the old claims alive, so their address cannot be reused by a new
// object and make the comparison pass by chance.
TEST_F(TokenCacheTest, RequestsShareTheRememberedClaimsUntilOneChangesThem) {
  const auto live = now_ + hours(1);
  const auto token = models::NewAuthToken(Sessions({{"alice", "sid-a", live, live, "a"}}), "alice", live);
  const auto remembered = models::ValidatedTokens().Find(token, key_, now_seconds_);
  ASSERT_NE(remembered, nullptr);
  SorvaneReqContext request;
  request.DBName = "a";
  ASSERT_TRUE(models::Validate(token, request).ok());
  EXPECT_EQ(request.Claims, remembered);

  models::SorvaneJWTClaims& own = request.MutableClaims();
  own.SessionsInfoMap.DeleteSessionInfo("a");
  EXPECT_EQ(&request.MutableClaims(), &own);  // copied once
  EXPECT_EQ(request.Claims.get(), &own);
  EXPECT_TRUE(request.Claims->SessionsInfoMap.empty());
  EXPECT_EQ(remembered->SessionsInfoMap.size(), 1u);
  EXPECT_EQ(models::ValidatedTokens().Find(token, key_, now_seconds_), remembered);
}

// Issuing has already remembered the token under the old key, so this also proves that a
// remembered entry does not outlast a change of the configured key.
TEST_F(TokenCacheTest, NewKeyPairRefusesTokensOfTheOldOne) {
  const auto live = now_ + hours(1);
  const auto token = models::NewAuthToken(Sessions({{"alice", "sid-a", live, live, "a"}}), "alice", live);
  config::Settings other;
  other.JWTSigningKey = config::RsaKey(EVP_RSA_gen(2048), config::EvpPkeyDeleter{});
  config::SetForTesting(std::move(other));
  SorvaneReqContext request;
  request.DBName = "a";
  EXPECT_EQ(models::Validate(token, request).error, "Not Authenticated: Could not decrypt token");
}

// The rows form one sequence on one thread, and each depends on the state left by those before it,
// so they cannot be reordered. A repeated lookup must still notice a different map, key, time or
// capacity, even when the bytes are those just found.
TEST_F(TokenCacheTest, ThreadsLastTokenGivesWhatTheMapGives) {
  TokenCache cache(10);
  TokenCache other_map(10);  // same token, other claims: what one map gives never comes from the other
  const std::string token = "aaaa.bbbb.cccc.dddd.eeee";
  const config::RsaKey other_key(EVP_RSA_gen(2048), config::EvpPkeyDeleter{});
  // The capacity comes first because an earlier row sets it to 0, and a map of that size would
  // ignore what follows.
  auto fill = [&] {
    cache.SetCapacity(10);
    cache.Remember(token, ClaimsExpiringAt(now_seconds_ + 10, "alice"), key_, now_seconds_);
    other_map.Remember(token, ClaimsExpiringAt(now_seconds_ + 10, "bob"), key_, now_seconds_);
  };
  std::string changed = token;
  changed[7] = 'c';  // same length, one byte off
  // The map and the key are held by reference, so rows act on the same two maps. The row "back to
  // the first key pair" expects a miss because the lookup under the other key emptied the map.
  struct Case {
    const char* what;
    std::function<void()> before;
    TokenCache& map;
    std::string token;
    const config::RsaKey& key;
    int64_t at;
    std::string user;  // empty: a miss
  } cases[] = {
      {"first look", fill, cache, token, key_, now_seconds_, "alice"},
      {"again, the same bytes", [] {}, cache, token, key_, now_seconds_, "alice"},
      {"the other map", [] {}, other_map, token, key_, now_seconds_, "bob"},
      {"back to the first map", [] {}, cache, token, key_, now_seconds_, "alice"},
      {"one byte changed", [] {}, cache, changed, key_, now_seconds_, ""},
      {"another token joins the map",
       [&] { cache.Remember("x", ClaimsExpiringAt(now_seconds_ + 10), key_, now_seconds_); }, cache, token, key_,
       now_seconds_, "alice"},
      {"the entry left the map", [&] { cache.SetCapacity(0); }, cache, token, key_, now_seconds_, ""},
      {"remembered again", fill, cache, token, key_, now_seconds_, "alice"},
      {"another key pair", [] {}, cache, token, other_key, now_seconds_, ""},
      {"back to the first key pair", [] {}, cache, token, key_, now_seconds_, ""},
      {"remembered once more", fill, cache, token, key_, now_seconds_ + 9, "alice"},
      {"at the token's expiry", [] {}, cache, token, key_, now_seconds_ + 10, ""},
  };
  for (const auto& c : cases) {
    c.before();
    const TokenCache::Lookup found = c.map.FindWithDigest(c.token, c.key, c.at);
    // The digest belongs to the bytes asked about and is given on a miss as well.
    EXPECT_EQ(found.digest, models::DigestOf(c.token)) << c.what;
    EXPECT_EQ(found.claims ? found.claims->Username : "", c.user) << c.what;
  }
}

// The 100 distinct tokens exceed the 64 places, so entries are evicted while other threads look
// them up. Finding and remembering are separate calls, so two threads may both miss a token and
// both store it, which the map must accept. Thread t starts at token t * 7, so the threads overlap
// without moving in step.
TEST_F(TokenCacheTest, ManyThreadsShareOneMap) {
  TokenCache cache(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string token = "t" + std::to_string((t * 7 + i) % 100);
        if (!cache.Find(token, key_, now_seconds_))
          cache.Remember(token, ClaimsExpiringAt(now_seconds_ + 60), key_, now_seconds_);
      }
    });
  }
  // All threads must end before the size is read and before the map they use by reference goes
  // away.
  for (auto& thread : threads) thread.join();
  EXPECT_LE(cache.Size(), 64u);
  EXPECT_GT(cache.Size(), 0u);
}

}  // namespace
