// Renewed tokens shared by the calls of one login within one second, made on worker threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "models/shared_token.h"
#include "models/token_cache.h"
#include "test_key.h"

namespace {

using models::DBSessionInfo;
using std::chrono::hours;
using std::chrono::seconds;

class SharedTokenTest : public ::testing::Test {
 protected:
  // Runs before each test, so the key pair is back after the test that replaces the settings with
  // keyless ones.
  void SetUp() override { config::SetForTesting(testing_support::SettingsWithKey()); }

  models::SessionsInfoMap Sessions(const std::string& session_id, util::TimePoint idle) const {
    models::SessionsInfoMap map;
    map.Set("a", DBSessionInfo{"alice", session_id, idle, login_end_, "a"});
    return map;
  }
  // Each test takes seconds of its own, ahead of the clock, so that no other test's second is current for it.
  static util::TimePoint OwnSecond() {
    // Shared by the tests of the process. Steps of 10 leave room for the tests that also use
    // second_ + 1: the first test gets 1010 seconds ahead, the next 1020.
    static int64_t ahead = 1000;
    return std::chrono::floor<seconds>(models::Now()) + seconds(ahead += 10);
  }
  // Must stay declared above login_end_, which is computed from it; members are initialised in the
  // order of their declaration.
  const util::TimePoint second_ = OwnSecond();
  const util::TimePoint login_end_ = second_ + hours(5);
};

TEST_F(SharedTokenTest, SameClaimsWithinOneSecondShareOneToken) {
  const auto idle = second_ + hours(1);
  auto first = models::IssueShared(Sessions("sid", idle), "alice", login_end_, second_);
  // Each row changes one input of the first call. The calls run while the table is built, before
  // the first token is waited for, so sharing does not depend on the token being finished.
  struct Case {
    const char* what;
    std::shared_ptr<models::PendingToken> pending;
    bool shared;
  } cases[] = {
      {"same claims, same second", models::IssueShared(Sessions("sid", idle), "alice", login_end_, second_), true},
      {"another session", models::IssueShared(Sessions("other", idle), "alice", login_end_, second_), false},
      {"another user", models::IssueShared(Sessions("sid", idle), "bob", login_end_, second_), false},
      {"another deadline", models::IssueShared(Sessions("sid", idle + seconds(1)), "alice", login_end_, second_),
       false},
      {"the next second", models::IssueShared(Sessions("sid", idle), "alice", login_end_, second_ + seconds(1)), false},
  };
  const std::string token = first->GetBlocking();
  for (const auto& c : cases) {
    // Sharing is checked twice: by the identity of the pending object and by the text of the token
    // it ends up with.
    EXPECT_EQ(c.pending == first, c.shared) << c.what;
    EXPECT_EQ(c.pending->GetBlocking() == token, c.shared) << c.what;
  }
}

TEST_F(SharedTokenTest, SourceSeenBeforeFindsItsTokenAndNewSourcesJoinByClaims) {
  const auto idle = second_ + hours(1);
  auto first = models::IssueShared(Sessions("sid", idle), "alice", login_end_, second_, "old cookie");
  // Same source: found by the source alone (the claims given are not even written out).
  EXPECT_EQ(models::IssueShared(Sessions("ignored", idle), "alice", login_end_, second_, "old cookie"), first);
  // A newer cookie of the same login that leads to the same claims joins by them, and is then known by itself.
  auto joined = models::IssueShared(Sessions("sid", idle), "alice", login_end_, second_, "new cookie");
  EXPECT_EQ(joined, first);
  // The session "ignored" would lead to other claims, so getting the first token back shows that
  // the new cookie was recorded when it joined.
  EXPECT_EQ(models::IssueShared(Sessions("ignored", idle), "alice", login_end_, second_, "new cookie"), first);
  // The next second knows no source.
  const auto next = second_ + seconds(1);
  auto later = models::IssueShared(Sessions("sid", idle + seconds(1)), "alice", login_end_, next, "old cookie");
  // Both the second and the idle deadline have moved on, and the old cookie does not lead back to
  // the earlier token.
  EXPECT_NE(later, first);
  EXPECT_NE(later->GetBlocking(), first->GetBlocking());
}

TEST_F(SharedTokenTest, SourceLookupFindsOnlyWhatThisSecondStartedForIt) {
  const auto idle = second_ + hours(1);
  auto first = models::IssueShared(Sessions("sid", idle), "alice", login_end_, second_, "cookie");
  auto on_another_thread = [&](const std::string& source, util::TimePoint at) {
    std::shared_ptr<models::PendingToken> found;
    // The join makes it sound to read the result on this thread, and to capture the locals by
    // reference.
    std::thread([&] { found = models::SharedBySource(source, at); }).join();
    return found;
  };
  struct Case {
    const char* what;
    std::shared_ptr<models::PendingToken> found, expected;
  } cases[] = {
      {"same source, same second", models::SharedBySource("cookie", second_), first},
      {"again on the same thread", models::SharedBySource("cookie", second_), first},
      {"on another thread", on_another_thread("cookie", second_), first},
      {"a source one byte longer", models::SharedBySource("cookies", second_), nullptr},
      {"no source", models::SharedBySource("", second_), nullptr},
      {"the next second", models::SharedBySource("cookie", second_ + seconds(1)), nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(c.found, c.expected) << c.what;
}

TEST_F(SharedTokenTest, TokenHoldsTheClaimsAndIsRemembered) {
  const auto idle = second_ + hours(1);
  const std::string token = models::IssueShared(Sessions("sid", idle), "alice", login_end_, second_)->GetBlocking();
  // By the time GetBlocking returns, the issued token can be found among the validated ones
  // without having gone through Validate.
  auto remembered = models::ValidatedTokens().Find(token, testing_support::TestKey(), util::UnixSeconds(second_));
  ASSERT_NE(remembered, nullptr);
  EXPECT_EQ(remembered->IssuedAt, util::UnixSeconds(second_));

  models::ValidatedTokens().SetCapacity(0);  // read back from the bytes alone
  models::SorvaneReqContext request;
  request.DBName = "a";
  auto result = models::Validate(token, request);
  // Put back before the assertion below, which leaves the test on failure and would otherwise let
  // the zero capacity reach later tests.
  models::ValidatedTokens().SetCapacity(config::Settings{}.TokenCacheSize);
  ASSERT_TRUE(result.ok()) << result.error;
  // Compared as JSON, which covers the claims and the session map in one step.
  EXPECT_EQ(nlohmann::json(*result.claims), nlohmann::json(*remembered));
  EXPECT_EQ(result.entry->IdleTimeout, idle);
  EXPECT_EQ(result.claims->MaxExpiry, util::UnixSeconds(login_end_));
}

TEST_F(SharedTokenTest, WaitersOnSeveralThreadsAllGetTheOneToken) {
  auto pending = models::IssueShared(Sessions("many", second_ + hours(1)), "alice", login_end_, second_);
  std::vector<std::unique_ptr<web::asio::io_context>> contexts;
  // Sized up front so that each coroutine writes an element of its own, with no lock and no
  // reallocation.
  std::vector<std::string> got(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // Held by pointer because the threads keep references to the contexts while the vector grows.
    contexts.push_back(std::make_unique<web::asio::io_context>());
    // Spawned before the thread starts: run() returns at once on a context that has no work.
    web::asio::co_spawn(
        *contexts.back(),
        [&, i]() -> web::Task<> {
          auto again = models::IssueShared(Sessions("many", second_ + hours(1)), "alice", login_end_, second_);
          co_await again->Wait();
          got[i] = again->Token();
        },
        web::asio::detached);
    threads.emplace_back([&io = *contexts.back()] { io.run(); });
  }
  // The results may be read after the joins; until then the coroutines still refer to the locals
  // of this test.
  for (auto& thread : threads) thread.join();
  const std::string token = pending->GetBlocking();
  for (const auto& each : got) EXPECT_EQ(each, token);
}

TEST_F(SharedTokenTest, IssuingErrorReachesEveryWaiter) {
  // Has to come before IssueShared, so that the issuing finds no key to sign with.
  config::SetForTesting(config::Settings{});  // no key pair
  auto pending = models::IssueShared(Sessions("nokey", second_ + hours(1)), "alice", login_end_, second_);
  // The error is stored rather than used up: the coroutine below meets it again on the same
  // pending object.
  EXPECT_THROW(pending->GetBlocking(), models::TokenError);
  web::asio::io_context io;
  bool thrown = false;
  web::asio::co_spawn(
      io,
      [&]() -> web::Task<> {
        // Caught inside the coroutine, since a detached completion handler discards whatever
        // exception leaves it.
        try {
          co_await pending->Wait();
          pending->Token();
        } catch (const models::TokenError&) {
          thrown = true;
        }
      },
      web::asio::detached);
  // Returns once the coroutine has finished, so the flag is final when it is checked.
  io.run();
  EXPECT_TRUE(thrown);
}

}  // namespace
