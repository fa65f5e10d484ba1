/*
 * Issues tokens with models::NewAuthToken and reads them back with models::Validate, checking
 * which claims survive, which entry a request gets and which error text a failure gives. The
 * fixture installs settings with a test key before each test, so a test that swaps the settings
 * does not disturb the next one. Validate works on a request context: its DBName picks the session
 * entry, and a successful lookup also leaves the decoded claims in the context. Failed validation
 * comes back as text in the result, while a failure to issue a token is thrown.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fuzz_finding.h"
#include "models/auth_token.h"
#include "test_key.h"

namespace {

using models::DBSessionInfo;
using models::SorvaneReqContext;
using std::chrono::hours;
using std::chrono::seconds;

class TokenTest : public ::testing::Test {
 protected:
  // The key reaches NewAuthToken and Validate through these settings and not as an argument, so it
  // must be in place before a test issues its first token.
  void SetUp() override { config::SetForTesting(testing_support::SettingsWithKey()); }

  // Keys each entry by its own DBName, so the map key and the name inside the entry cannot
  // disagree.
  static models::SessionsInfoMap Sessions(std::initializer_list<DBSessionInfo> entries) {
    models::SessionsInfoMap map;
    for (const auto& entry : entries) map.Set(entry.DBName, entry);
    return map;
  }
  // The session id is derived from the database name ("sales" gives "sid-sales"), so a test can
  // tell which entry came back. The idle deadline comes before the maximum one; both have the same
  // type, so swapping them still compiles.
  static DBSessionInfo Entry(const std::string& db, util::TimePoint idle, util::TimePoint max) {
    return DBSessionInfo{"alice", "sid-" + db, idle, max, db};
  }
  // Read once per test, so the deadlines a test computes share one base.
  util::TimePoint now_ = models::Now();
};

TEST_F(TokenTest, RoundTripKeepsClaimsAndSetsRegisteredDates) {
  // The odd fraction would expose a format that cuts the idle deadline to seconds, milliseconds or
  // microseconds. The two expiry claims below are compared in whole seconds.
  const auto idle = now_ + hours(1) + std::chrono::nanoseconds(123456789), max = now_ + hours(24);
  auto token = models::NewAuthToken(Sessions({Entry("sales", idle, max)}), "alice", max);
  // Four dots mean five parts, the compact form of an encrypted JOSE token; a signed one has two
  // dots.
  EXPECT_EQ(std::count(token.begin(), token.end(), '.'), 4);

  SorvaneReqContext request;
  request.DBName = "sales";
  auto result = models::Validate(token, request);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.entry->SessionID, "sid-sales");
  EXPECT_EQ(result.entry->IdleTimeout, idle);  // nanosecond precision survives
  EXPECT_EQ(result.claims->Username, "alice");
  EXPECT_EQ(result.claims->MaxExpiry, util::UnixSeconds(max));
  EXPECT_EQ(result.claims->Expiry, util::UnixSeconds(max));
  // Compares pointers: the request ends up with the very claims object that the result returns.
  EXPECT_EQ(request.Claims, result.claims);
}

// Equal inputs give different text, so comparing token strings does not tell whether two tokens
// carry the same claims.
TEST_F(TokenTest, TwoTokensOfTheSameClaimsDiffer) {
  auto sessions = Sessions({Entry("a", now_ + hours(1), now_ + hours(2))});
  EXPECT_NE(models::NewAuthToken(sessions, "u", now_ + hours(2)), models::NewAuthToken(sessions, "u", now_ + hours(2)));
}

// The token's own expiry is an hour ago, yet "live" validates because both of its deadlines are
// ahead. "idle" fails although its maximum is still ahead: one passed deadline is enough.
TEST_F(TokenTest, ExpiryIsDecidedByTheEntryAlone) {
  const auto past = now_ - hours(1), future = now_ + hours(1);
  // "exp" in the past, entries live and dead.
  auto token = models::NewAuthToken(Sessions({Entry("live", future, future), Entry("idle", past, future)}), "u", past);

  struct Case {
    std::string db;
    std::string error;
  } cases[] = {
      {"live", ""},
      {"idle", "Not Authenticated: Auth token expired"},
      {"other", "Could not find SessionInfo: No session for given DB context 'other'"},
  };
  for (const auto& c : cases) {
    SorvaneReqContext request;
    request.DBName = c.db;
    auto result = models::Validate(token, request);
    EXPECT_EQ(result.error, c.error) << c.db;
    EXPECT_NE(result.claims, nullptr) << c.db;  // decoded claims come with every lookup outcome
    // The request takes over the claims just when the lookup succeeds; for "idle" and "other" they
    // are in the result alone.
    EXPECT_EQ(request.Claims == result.claims, c.error.empty()) << c.db;
  }
}

// Times are compared in whole seconds. With the deadline at second 100, an idle limit of 100.9 is
// still live at 99.999 but expired at 100.0, since both then count as 100.
TEST_F(TokenTest, NowEqualToADeadlineToTheSecondIsExpired) {
  const util::TimePoint deadline(seconds(util::UnixSeconds(now_) + 10));  // on a whole second
  DBSessionInfo entry = Entry("a", deadline + std::chrono::milliseconds(900), now_ + hours(1));
  EXPECT_FALSE(entry.IsExpired(deadline - std::chrono::milliseconds(1)));
  EXPECT_TRUE(entry.IsExpired(deadline));
  // Moves the idle limit out of the way so that the maximum alone decides; 100.999 against 100 is
  // again equal to the second.
  entry.IdleTimeout = now_ + hours(2);
  entry.MaxTimeout = deadline;
  EXPECT_TRUE(entry.IsExpired(deadline + std::chrono::milliseconds(999)));
}

// Without a DBName the choice ignores validity and the order of insertion: expired "a" is taken
// although "b" is live and was set first. The repetition guards against a choice that varies
// between calls.
TEST_F(TokenTest, NoDatabaseTakesTheSameEntryEveryTime) {
  const auto future = now_ + hours(1);
  auto token =
      models::NewAuthToken(Sessions({Entry("b", future, future), Entry("a", now_ - hours(1), future)}), "u", future);
  for (int i = 0; i < 3; ++i) {
    SorvaneReqContext request;
    EXPECT_EQ(models::Validate(token, request).error, "Not Authenticated: Auth token expired");
  }
  // With no entries there is nothing to pick, which has its own error text.
  SorvaneReqContext request;
  EXPECT_EQ(models::Validate(models::NewAuthToken({}, "u", future), request).error,
            "Could not retrieve implicit SessionInfo");
}

TEST_F(TokenTest, EntriesAlreadyOnTheRequestWinTheMerge) {
  const auto future = now_ + hours(1);
  auto token = models::NewAuthToken(Sessions({Entry("a", future, future), Entry("b", future, future)}), "u", future);
  SorvaneReqContext request;
  request.DBName = "a";
  // The request holds its own "b" before validation and the token brings another. Looking up "a"
  // keeps the contested entry out of the lookup itself, so the test sees the merge alone.
  request.MutableClaims().SessionsInfoMap.Set("b", DBSessionInfo{"bob", "newer", future, future, "b"});
  auto result = models::Validate(token, request);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(request.Claims->SessionsInfoMap.GetDBSessionInfo("b").entry->SessionID, "newer");
  EXPECT_EQ(request.Claims->SessionsInfoMap.size(), 2u);
}

TEST_F(TokenTest, UnreadableTokensFailAtTheirLayer) {
  const auto future = now_ + hours(1);
  auto token = models::NewAuthToken(Sessions({Entry("a", future, future)}), "u", future);
  std::string flipped_tag = token;  // the first character of the authentication tag changed
  char& tag_start = flipped_tag[flipped_tag.rfind('.') + 1];
  // Swaps within the base64url alphabet, so the token still parses and fails at decryption. A
  // first character carries six data bits, while the low bits of a last one may be unused, and
  // changing those could leave the tag as it was.
  tag_start = tag_start == 'A' ? 'B' : 'A';

  struct Case {
    std::string token;
    std::string error;
  } cases[] = {
      {"", "Not Authenticated: Not able to parse token"},
      {"a.b.c", "Not Authenticated: Not able to parse token"},
      {"not a token at all", "Not Authenticated: Not able to parse token"},
      {flipped_tag, "Not Authenticated: Could not decrypt token"},
      // Found by fuzzing: padding one character into a group of four made the JOSE library abort the process.
      {test_support::FuzzFinding("auth_token_padding_inside_a_part", 1), "Not Authenticated: Not able to parse token"},
      {"eyJh.Y=.AAAA.AAAA.AAAA", "Not Authenticated: Not able to parse token"},
      {"eyJh.Y.AAAA.AAAA.AAAA", "Not Authenticated: Not able to parse token"},
  };
  for (const auto& c : cases) {
    SorvaneReqContext request;
    auto result = models::Validate(c.token, request);
    EXPECT_EQ(result.error, c.error) << c.token;
    // Neither claims nor entry exist after these failures, unlike a failed lookup, which still
    // returns the claims.
    EXPECT_EQ(result.claims, nullptr);
    EXPECT_FALSE(result.entry.has_value());
  }
}

TEST_F(TokenTest, AnotherKeyPairCannotDecrypt) {
  const auto future = now_ + hours(1);
  auto token = models::NewAuthToken(Sessions({Entry("a", future, future)}), "u", future);
  config::Settings other;
  other.JWTSigningKey = config::RsaKey(EVP_RSA_gen(2048), config::EvpPkeyDeleter{});
  // Replaces the key after the token was issued, so parsing succeeds and decryption fails.
  config::SetForTesting(std::move(other));
  SorvaneReqContext request;
  EXPECT_EQ(models::Validate(token, request).error, "Not Authenticated: Could not decrypt token");
}

// The new entry belongs to "dave" while the claims keep "carol" as their user. The maximum passed
// for the session also becomes the MaxExpiry of the token.
TEST_F(TokenTest, AddSessionToTokenChangesClaimsInPlace) {
  models::SorvaneJWTClaims claims;
  claims.Username = "carol";
  const auto max = now_ + hours(5);
  auto token = claims.AddSessionToToken("dave", "sid", "db1", now_ + hours(1), max);
  ASSERT_NE(claims.SessionsInfoMap.GetDBSessionInfo("db1").entry, nullptr);
  EXPECT_EQ(claims.SessionsInfoMap.GetDBSessionInfo("db1").entry->Username, "dave");

  SorvaneReqContext request;
  auto result = models::Validate(token, request);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.claims->Username, "carol");
  EXPECT_EQ(result.claims->MaxExpiry, util::UnixSeconds(max));
}

// Issuing without a key throws TokenError instead of returning an empty token that a caller might
// pass on.
TEST_F(TokenTest, MissingKeyIsAnIssuingError) {
  config::SetForTesting(config::Settings{});
  EXPECT_THROW(models::NewAuthToken({}, "u", now_), models::TokenError);
}

}  // namespace
