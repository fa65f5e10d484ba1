/*
 * Pins the text rules of util::Url and its helpers, mostly with tables of input and expected
 * output: splitting, writing back, resolving references, escaping and hiding secrets. Parsing and
 * resolving give an empty result on failure and put the reason in the error string. A parsed
 * record holds its path and fragment decoded but its user info and query as written, and String
 * puts the escaping back. Secrets are hidden by two separate helpers, one for the password before
 * the host and one for query values.
 */
#include "common/url.h"

#include <gtest/gtest.h>

#include "common/query_redaction.h"

namespace util {
namespace {

// The tables fill this by position, so the field order must match the columns. An empty string
// stands for a missing part as well as an empty one.
struct Expected {
  const char* text;
  const char* scheme;
  const char* user_info;
  const char* host;
  const char* path;
  const char* raw_query;
  const char* fragment;
  const char* hostname;
  const char* port;
};

TEST(UrlParse, SplitsEveryPart) {
  // The scheme is lowered while the host keeps its case. The host includes brackets and port,
  // which Hostname and Port take apart: "[::1]:6276" gives "::1" and "6276", and "h:" has an empty
  // port. Since "%2F" decodes to "/", the decoded path alone cannot tell an escaped slash from a
  // separator.
  const Expected cases[] = {
      {"http://localhost:6278", "http", "", "localhost:6278", "", "", "", "localhost", "6278"},
      {"HTTPS://Example.com/a/b?x=1&y=2#top", "https", "", "Example.com", "/a/b", "x=1&y=2", "top", "Example.com", ""},
      {"http://user:pa%20ss@h:80/p", "http", "user:pa%20ss", "h:80", "/p", "", "", "h", "80"},
      {"http://[::1]:6276/x", "http", "", "[::1]:6276", "/x", "", "", "::1", "6276"},
      {"http://[fe80::1]/", "http", "", "[fe80::1]", "/", "", "", "fe80::1", ""},
      {"/relative/path?q", "", "", "", "/relative/path", "q", "", "", ""},
      {"relative", "", "", "", "relative", "", "", "", ""},
      {"//host:1/p", "", "", "host:1", "/p", "", "", "host", "1"},
      {"http://h/a%20b%2Fc", "http", "", "h", "/a b/c", "", "", "h", ""},
      {"http://h:/p", "http", "", "h:", "/p", "", "", "h", ""},
      {"http://h/p#f%21", "http", "", "h", "/p", "", "f!", "h", ""},
      {"", "", "", "", "", "", "", "", ""},
      {"file:///etc/x", "file", "", "", "/etc/x", "", "", "", ""},
  };
  for (const auto& c : cases) {
    std::string error;
    auto url = Url::Parse(c.text, &error);
    // Stops the test here because the checks below dereference url.
    ASSERT_TRUE(url) << c.text << ": " << error;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->user_info, c.user_info) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->raw_query, c.raw_query) << c.text;
    EXPECT_EQ(url->fragment, c.fragment) << c.text;
    EXPECT_EQ(url->Hostname(), c.hostname) << c.text;
    EXPECT_EQ(url->Port(), c.port) << c.text;
  }
}

TEST(UrlParse, RejectsMalformedTextWithAReadableReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Port 99999 is above 65535, the largest port number. "%20" is refused in a host although a path
  // may contain it. A scheme cannot start with a digit, so "1a:b" is read as a path, whose first
  // segment must not hold a colon.
  const Case cases[] = {
      {"http://h/a\nb", "invalid control character in URL"},
      {"http://h/\x7f", "invalid control character in URL"},
      {"http://h/%zz", "invalid URL escape \"%zz\""},
      {"http://h/%4", "invalid URL escape \"%4\""},
      {"http://h:port/", "invalid port \":port\" after host"},
      {"http://h:99999/", "invalid port \":99999\" after host"},
      {"http://h:-1/", "invalid port \":-1\" after host"},
      {"http://[::1/", "missing ']' in host"},
      {"http://a b/", "invalid character \" \" in host name"},
      {"http://h%20/", "invalid URL escape \"%20\""},
      {"http://us er@h/", "invalid userinfo"},
      {"://x", "missing protocol scheme"},
      {"a:b/c:d", ""},  // parses: scheme "a" with an opaque part
      {"1a:b", "first path segment in URL cannot contain colon"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto url = Url::Parse(c.text, &error);
    // An empty reason marks a row that must parse.
    if (std::string(c.reason).empty()) {
      EXPECT_TRUE(url) << c.text;
      continue;
    }
    EXPECT_FALSE(url) << c.text;
    // Searches within the message because the reason follows a prefix that quotes the URL.
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
    EXPECT_NE(error.find(c.text), std::string::npos) << "the error names the text: " << error;
  }
}

TEST(UrlParse, SchemeWithoutSlashesIsOpaque) {
  std::string error;
  auto url = Url::Parse("localhost:6278", &error);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "localhost");
  EXPECT_EQ(url->opaque, "6278");
  EXPECT_EQ(url->host, "");
  EXPECT_EQ(url->String(), "localhost:6278");
}

TEST(UrlString, WritesTheUrlBackInItsCanonicalForm) {
  struct Case {
    const char* text;
    const char* written;
  };
  // The bare question mark of "/p?" survives although its query is empty, so the record has to
  // remember it apart from raw_query. Blanks come back as "%20" in both path and fragment.
  const Case cases[] = {
      {"http://localhost:6278", "http://localhost:6278"},
      {"HTTP://h/a/b?x=1#f", "http://h/a/b?x=1#f"},
      {"http://h/a%2Fb", "http://h/a%2Fb"},  // the path keeps its original escaping
      {"http://h/a b", "http://h/a%20b"},
      {"http://h/p?", "http://h/p?"},
      {"http://u:p@h/", "http://u:p@h/"},
      {"/x?y", "/x?y"},
      {"http://[::1]:1/", "http://[::1]:1/"},
      {"http://h/#a b", "http://h/#a%20b"},
  };
  for (const auto& c : cases) {
    std::string error;
    auto url = Url::Parse(c.text, &error);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->String(), c.written) << c.text;
  }
}

// A record built by hand has no original escaping to restore, so the path is escaped afresh. A
// path without a leading slash gets one, or it would run into the port: "h:1no-slash".
TEST(UrlString, BuiltRecordsWriteTheirParts) {
  Url url{.scheme = "https", .host = "h:1", .path = "/a b", .raw_query = "q=1"};
  EXPECT_EQ(url.String(), "https://h:1/a%20b?q=1");
  EXPECT_EQ(url.EscapedPath(), "/a%20b");
  url.path = "no-slash";
  EXPECT_EQ(url.String(), "https://h:1/no-slash?q=1");
}

TEST(UrlRedaction, PasswordsNeverReachAnErrorOrALogLine) {
  std::string error;
  // The port is what fails here, after a password has already been given; the message quotes the
  // URL with the password replaced.
  EXPECT_FALSE(Url::Parse("http://user:s3cret@db:x/", &error));
  EXPECT_EQ(error, "parse \"http://user:xxxxx@db:x/\": invalid port \":x\" after host");
  auto url = Url::Parse("https://user:s3cret@db:1/p?q", &error);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->Redacted(), "https://user:xxxxx@db:1/p?q");
  // String keeps the password, since it gives the real URL; text meant for a log has to come from
  // Redacted.
  EXPECT_EQ(url->String(), "https://user:s3cret@db:1/p?q");
  // Works on free text, so the URL may follow a prefix such as "api:". The host part ends at the
  // first slash, which makes the "@" in "/x@y" and "/a:b@c" ordinary path text. A user name
  // without a password stays.
  EXPECT_EQ(RedactPassword("api:http://u:p@h/x@y"), "api:http://u:xxxxx@h/x@y");
  EXPECT_EQ(RedactPassword("http://user@h/"), "http://user@h/");
  EXPECT_EQ(RedactPassword("http://h:1/a:b@c"), "http://h:1/a:b@c");
  EXPECT_EQ(RedactPassword("no url"), "no url");
}

TEST(QueryRedaction, SecretValuesLeaveEveryUrlOfALine) {
  // Names match whatever their case or hyphens, as "Session-ID" and "apiKey" show. An empty value
  // is replaced too, so the output does not reveal that it was empty, while "flag", which has no
  // equals sign, is left alone. A double quote ends the query just when the URL itself is quoted.
  const std::vector<std::pair<std::string, std::string>> cases = {
      // A request target: every secret pair, whatever its place and letter case.
      {"/tree?token=t1&x=1&Session-ID=s&apiKey=k&user=a&flag",
       "/tree?token=REDACTED&x=1&Session-ID=REDACTED"
       "&apiKey=REDACTED&user=a&flag"},
      {"/plain/path", "/plain/path"},
      {"/q?password=", "/q?password=REDACTED"},
      // A URL quoted in an error: the query ends at its closing quote, and the rest of the line stays.
      {"Get \"http://h:1/jupyter/tree?token=t1&x=1\": dial tcp 127.0.0.1:1: connect: connection refused",
       "Get \"http://h:1/jupyter/tree?token=REDACTED&x=1\": dial tcp 127.0.0.1:1: connect: connection refused"},
      {"Put \"http://h/a?sid=s\"", "Put \"http://h/a?sid=REDACTED\""},
      // Several URLs in one line; a blank ends a bare one.
      {"from http://a/?key=k1 to http://b/?pass=p2&k=v done",
       "from http://a/?key=REDACTED to http://b/?pass=REDACTED&k=v done"},
      // A quote inside a value does not end its redaction early.
      {"/x?token=ab\"cd&y=2", "/x?token=REDACTED&y=2"},
  };
  for (const auto& [text, redacted] : cases) EXPECT_EQ(RedactSecretQueryValues(text), redacted) << text;
}

TEST(UrlEscaping, PathAndQueryComponents) {
  // The slash is escaped as well, so the result fits into a single path segment.
  EXPECT_EQ(PathEscape("a b/c?d"), "a%20b%2Fc%3Fd");
  // A blank becomes "+" here but "%20" in a path, and "é" is escaped as its two UTF-8 bytes.
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  // A plus stays a plus in a path but means a blank in a query, so the two decoders are not
  // interchangeable.
  EXPECT_EQ(PathUnescape("a%20b+c"), "a b+c");
  EXPECT_EQ(QueryUnescape("a+b%26"), "a b&");
  // An escape that is cut short or not hexadecimal gives nullopt, not partly decoded text.
  EXPECT_EQ(PathUnescape("bad%2"), std::nullopt);
  EXPECT_EQ(QueryUnescape("%G1"), std::nullopt);
  // The lone "%" is malformed as input to a decoder, but escaping turns it into "%25" first, so it
  // survives the round trip.
  for (const char* text : {"", "plain", "sp ace", "ünï", "%", "a+b&c=d"}) {
    EXPECT_EQ(QueryUnescape(QueryEscape(text)), text);
    EXPECT_EQ(PathUnescape(PathEscape(text)), text);
  }
}

}  // namespace
}  // namespace util

namespace util {
namespace {

TEST(UrlResolveReference, ReadsALocationAsABrowserWould) {
  std::string error;
  auto base = Url::Parse("https://desk.example:8888/api/status/now?token=abc", &error);
  ASSERT_TRUE(base) << error;
  // A relative path replaces the last segment of the base: "later" takes the place of "now".
  // "../up/./here" starts from /api/status/, climbs to /api/ and gives /api/up/here, and climbing
  // too far stops at the root. The base query survives just for the empty reference; a reference
  // with a path or query of its own drops it.
  const std::pair<const char*, const char*> cases[] = {
      {"http://other.example/x/../y", "http://other.example/y"},
      {"//cdn.example/p?q=1", "https://cdn.example/p?q=1"},
      {"/final?token=abc", "https://desk.example:8888/final?token=abc"},
      {"later", "https://desk.example:8888/api/status/later"},
      {"../up/./here", "https://desk.example:8888/api/up/here"},
      {"../../../..", "https://desk.example:8888/"},
      {"?token=new", "https://desk.example:8888/api/status/now?token=new"},
      {"", "https://desk.example:8888/api/status/now?token=abc"},
      {"a%20b/", "https://desk.example:8888/api/status/a%20b/"},
  };
  for (const auto& [reference, expected] : cases) {
    auto resolved = ResolveReference(*base, reference, &error);
    ASSERT_TRUE(resolved) << reference << ": " << error;
    EXPECT_EQ(resolved->String(), expected) << reference;
  }
  // A malformed reference gives an empty result and does not fall back to the base.
  EXPECT_FALSE(ResolveReference(*base, "http://bad host/", &error));
}

}  // namespace
}  // namespace util
