/*
 * Checks the text form of times, the map of database sessions and the JSON form of the claims that
 * carry it. Local-time text depends on the process-wide TZ variable, so the tests that write times
 * do so inside WithZone, which sets the zone, runs the body and puts the old zone back. The map
 * tests fill a map by hand and look entries up by database name; the claims tests put such a map
 * through JSON.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "common/rfc3339.h"
#include "models/claims.h"

namespace {

using util::TimePoint;
using namespace std::chrono_literals;

// Runs the body with TZ set, restoring the zone afterwards.
template <class Body>
void WithZone(const char* zone, Body body) {
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may overwrite or move the text that getenv points to.
  std::string saved = old ? old : "";
  setenv("TZ", zone, 1);
  tzset();
  body();
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Rfc3339, WritesLocalTimeWithTrimmedFraction) {
  const TimePoint base(std::chrono::seconds(1700000000));  // 2023-11-14T22:13:20Z
  // POSIX zone strings count hours west of UTC, so EST5 gives -05:00 and IST-5:30 gives +05:30:
  // 22:13:20Z plus five and a half hours is 03:43:20 on the next day.
  struct Case {
    const char* zone;
    TimePoint time;
    const char* text;
  } cases[] = {
      {"UTC", base, "2023-11-14T22:13:20Z"},
      {"UTC", base + 120ms, "2023-11-14T22:13:20.12Z"},
      {"UTC", base + 1ns, "2023-11-14T22:13:20.000000001Z"},
      {"UTC", TimePoint(-1ns), "1969-12-31T23:59:59.999999999Z"},
      {"EST5", base, "2023-11-14T17:13:20-05:00"},
      {"IST-5:30", base + 500ms, "2023-11-15T03:43:20.5+05:30"},
  };
  for (const auto& c : cases) {
    WithZone(c.zone, [&] {
      EXPECT_EQ(util::FormatRFC3339Local(c.time), c.text);
      EXPECT_EQ(util::ParseRFC3339(c.text), c.time) << c.text;
    });
  }
}

TEST(Rfc3339, RejectsMalformedText) {
  // The last text is well formed, but a 64-bit count of nanoseconds from 1970 ends in 2262.
  for (const char* text :
       {"", "2023-11-14", "2023-11-14T22:13:20", "2023-13-14T22:13:20Z", "2023-02-30T22:13:20Z",
        "2023-11-14T22:13:20.Z", "2023-11-14T22:13:20+0500", "2023-11-14T22:13:20Zjunk", "9999-11-14T22:13:20Z"})
    EXPECT_FALSE(util::ParseRFC3339(text).has_value()) << text;
  // Digits after the ninth are dropped, not refused: .1234567891234 reads as 123456789 ns.
  EXPECT_EQ(util::ParseRFC3339("2023-11-14T22:13:20.1234567891234Z"),
            TimePoint(std::chrono::seconds(1700000000)) + 123456789ns);
}

TEST(SessionsInfoMap, LookupTexts) {
  models::SessionsInfoMap map;
  EXPECT_EQ(map.GetDBSessionInfo("").error, "Could not retrieve implicit SessionInfo");
  EXPECT_EQ(map.GetDBSessionInfo("x").error, "Could not find SessionInfo: No session for given DB context 'x'");
  map.Set("b", {"u", "2", {}, {}, "b"});
  map.Set("a", {"u", "1", {}, {}, "a"});
  // An empty name takes the first entry in name order, so "a" is found although "b" was set first.
  EXPECT_EQ(map.GetDBSessionInfo("").entry->DBName, "a");
  EXPECT_EQ(map.GetDBSessionInfo("b").entry->SessionID, "2");
  map.DeleteSessionInfo("a");
  map.DeleteSessionInfo("missing");
  EXPECT_EQ(map.GetSingleSessionInfo()->DBName, "b");
}

TEST(SessionsInfoMap, LiveSessionPrefersTheNamedDatabaseThenTheFirstLiveName) {
  const TimePoint later = models::Now() + 1h, earlier = models::Now() - 1h;
  models::SessionsInfoMap map;
  map.Set("a", {"u", "1", earlier, later, "a"});  // idle deadline passed
  map.Set("b", {"u", "2", later, later, "b"});
  map.Set("c", {"u", "3", later, later, "c"});
  EXPECT_EQ(map.GetLiveSessionInfo("c")->SessionID, "3");
  // "a" is past its idle deadline though its final one is still ahead, so the search falls to "b",
  // the first live name.
  EXPECT_EQ(map.GetLiveSessionInfo("a")->SessionID, "2");
  EXPECT_EQ(map.GetLiveSessionInfo("")->SessionID, "2");
  map.DeleteSessionInfo("b");
  map.DeleteSessionInfo("c");
  EXPECT_EQ(map.GetLiveSessionInfo("a"), nullptr);
}

TEST(Claims, JsonLeavesOutEmptyMembers) {
  models::SorvaneJWTClaims claims;
  // MaxExpiry is written even at zero; the other members are left out while empty.
  EXPECT_EQ(nlohmann::json(claims).dump(), R"({"MaxExpiry":0})");
  WithZone("UTC", [] {
    models::SorvaneJWTClaims full;
    full.IssuedAt = 10;
    full.Expiry = 20;
    full.MaxExpiry = 20;
    full.Username = "u";
    // The empty session identifier gets no member in the JSON expected below.
    full.SessionsInfoMap.Set("db", {"U", "", TimePoint(1s), TimePoint(2s), "db"});
    EXPECT_EQ(nlohmann::json(full).dump(),
              R"({"MaxExpiry":20,"exp":20,"iat":10,"sessionsInfoMap":{"db":{"DBName":"db","IdleTimeout":)"
              R"("1970-01-01T00:00:01Z","MaxTimeout":"1970-01-01T00:00:02Z","Username":"U"}},"username":"u"})");
  });
}

TEST(Claims, ReadingIgnoresUnknownMembersAndRejectsWrongTypes) {
  auto read = [](const char* text) { return nlohmann::json::parse(text).get<models::SorvaneJWTClaims>(); };
  auto claims = read(R"({"iss":"x","exp":5.7,"Username":"ignored","username":"u","MaxExpiry":9,
      "sessionsInfoMap":{"d":{"sessionId":"s","IdleTimeout":"2023-11-14T22:13:20+01:00","DBName":"d","extra":1}}})");
  EXPECT_EQ(claims.Username, "u");
  EXPECT_EQ(claims.Expiry, 5);
  EXPECT_EQ(claims.MaxExpiry, 9);
  // 22:13:20 at +01:00 is 21:13:20Z, an hour before 1700000000.
  EXPECT_EQ(claims.SessionsInfoMap.GetDBSessionInfo("d").entry->IdleTimeout,
            TimePoint(std::chrono::seconds(1700000000 - 3600)));
  for (const char* bad : {R"([])", R"({"username":5})", R"({"exp":"soon"})", R"({"sessionsInfoMap":{"d":null}})",
                          R"({"sessionsInfoMap":{"d":{"IdleTimeout":"yesterday"}}})", R"({"sessionsInfoMap":[1]})"})
    EXPECT_THROW(read(bad), nlohmann::json::exception) << bad;
}

}  // namespace
