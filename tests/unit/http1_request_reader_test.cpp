/*
 * Feeds raw request bytes to the HTTP/1 reader and checks what it refuses, what it keeps of the
 * head and how it delivers the body. The first tests put a whole head in at once and ask
 * RefusalStatus which status the resulting error and parsed head call for. The last one follows
 * the order a connection uses: read the head, take it, then hand over a body buffer for each
 * further read until the reader is done. No sockets are involved.
 */
#include "web/http1_request_reader.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <string>
#include <vector>

namespace {

// 1 MiB, far more than any head in the table, so a 431 there comes from the bound on a single
// field and not from the bound on the whole head.
constexpr uint32_t kHeaderLimit = 1 << 20;

// Puts `text` into `reader` as one arrival; the read's error.
boost::system::error_code Put(web::Http1RequestReader& reader, std::string_view text) {
  // The number of bytes taken is dropped, which suits callers that pass a complete head and look
  // only at the error.
  boost::system::error_code error;
  reader.put(boost::asio::buffer(text.data(), text.size()), error);
  return error;
}

// The status the server answers `head` with: 0 when it is served.
int Answer(std::string_view head) {
  // Each head gets a new reader, since a parser keeps state from the bytes it has seen. The status
  // depends on the error and on the head together: a head can parse without error and still be
  // refused.
  web::Http1RequestReader reader(kHeaderLimit);
  return reader.RefusalStatus(Put(reader, head));
}

std::string Get(std::string_view fields, std::string_view version = "HTTP/1.1") {
  // substr(5) cuts "HTTP/" off the version and would throw for a shorter string. Every field
  // passed in must bring its own line end, because the final "\r\n" is the empty line that ends
  // the head.
  return "GET /a HTTP/" + std::string(version.substr(5)) + "\r\n" + std::string(fields) + "\r\n";
}

std::string Post(std::string_view transfer_encoding) {
  // Host is always present here, so that a 400 can come only from the body framing fields.
  return "POST /rp/a HTTP/1.1\r\nHost: a\r\n" + std::string(transfer_encoding) + "\r\n";
}

struct HeadCase {
  std::string name;
  std::string head;
  int status;
};

TEST(Http1RequestReader, RefusesTheHeadsThatMustNotBeServed) {
  const std::string big(70000, 'a');
  // Several Transfer-Encoding fields count as one list, in which chunked must come last and only
  // once; a Content-Length beside the list is refused. At the field limit, the name X and 65535
  // letters make exactly 65536 bytes and pass, while 70000 letters in a name or a value give 431.
  const std::vector<HeadCase> cases = {
      {"plain", Get("Host: a\r\n"), 0},
      {"no Host on HTTP/1.1", Get(""), 400},
      {"no Host on HTTP/1.0", Get("", "HTTP/1.0"), 0},
      {"two Host fields", Get("Host: a\r\nHost: b\r\n"), 400},
      {"two Host fields on HTTP/1.0", Get("Host: a\r\nhost: a\r\n", "HTTP/1.0"), 400},
      {"Host with a path and query", Get("Host: evil.example/x?\r\n"), 400},
      {"Host with a user", Get("Host: a@evil.example\r\n"), 400},
      {"Host with a bad port", Get("Host: host:8x\r\n"), 400},
      {"Host with an unclosed bracket", Get("Host: [::1\r\n"), 400},
      {"Host with a bracketed name", Get("Host: [evil.example]\r\n"), 400},
      {"Host name and port", Get("Host: host:80\r\n"), 0},
      {"Host IPv6 and port", Get("Host: [::1]:8080\r\n"), 0},
      {"Host IPv4", Get("Host: 127.0.0.1\r\n"), 0},
      {"Host with an escape", Get("Host: a%41b.example\r\n"), 0},
      {"chunked", Post("Transfer-Encoding: chunked\r\n"), 0},
      {"gzip then chunked", Post("Transfer-Encoding: gzip, chunked\r\n"), 0},
      {"gzip then chunked, two fields", Post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"), 0},
      {"chunked then identity", Post("Transfer-Encoding: chunked, identity\r\n"), 400},
      {"identity", Post("Transfer-Encoding: identity\r\n"), 400},
      {"gzip", Post("Transfer-Encoding: gzip\r\n"), 400},
      {"chunked then gzip", Post("Transfer-Encoding: chunked, gzip\r\n"), 400},
      {"chunked twice", Post("Transfer-Encoding: chunked, chunked\r\n"), 400},
      {"chunked twice, two fields", Post("Transfer-Encoding: chunked, x\r\nTransfer-Encoding: chunked\r\n"), 400},
      {"identity and a length", Post("Transfer-Encoding: identity\r\nContent-Length: 3\r\n"), 400},
      {"chunked and a length", Post("Transfer-Encoding: chunked\r\nContent-Length: 3\r\n"), 400},
      {"a field of 64 KiB", Get("Host: a\r\nX: " + std::string(64 * 1024 - 1, 'a') + "\r\n"), 0},
      {"a value over 64 KiB", Get("Host: a\r\nX-Foo: " + big + "\r\n"), 431},
      {"a name over 64 KiB", Get("Host: a\r\n" + big + ": a\r\n"), 431},
      {"a broken request line", "GET\r\n\r\n", 400},
  };
  for (const auto& c : cases) EXPECT_EQ(Answer(c.head), c.status) << c.name;
}

TEST(Http1RequestReader, AHeadOverTheBoundIs431AndAnEndedConnectionGetsNothing) {
  web::Http1RequestReader small(64);
  EXPECT_EQ(small.RefusalStatus(Put(small, Get("Host: a\r\nX: " + std::string(100, 'a') + "\r\n"))), 431);
  web::Http1RequestReader reader(kHeaderLimit);
  // The error is passed in directly, without any bytes read. The peer has ended its side in both
  // cases, so there is no request to answer.
  EXPECT_EQ(reader.RefusalStatus(boost::beast::http::error::end_of_stream), 0);
  EXPECT_EQ(reader.RefusalStatus(boost::beast::http::error::partial_message), 0);
}

TEST(Http1RequestReader, KeepsTheHeadInOrderAndHandsTheBodyToTheGivenBuffer) {
  web::Http1RequestReader reader(kHeaderLimit);
  std::string head =
      "POST /up?x=1 HTTP/1.1\r\nHost: a:80\r\nx-one: 1\r\nX-Two:  two \r\nTransfer-Encoding: chunked\r\n\r\n";
  boost::system::error_code head_error;
  // The whole head must be consumed, because the body loop below starts with fresh bytes.
  ASSERT_EQ(reader.put(boost::asio::buffer(head), head_error), head.size());
  ASSERT_TRUE(reader.is_header_done());
  web::Request& request = reader.Head();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/up?x=1");
  // The version is major times ten plus minor, so HTTP/1.1 is 11.
  EXPECT_EQ(request.version, 11u);
  // Names keep the letter case they were sent in, and the spaces around the value of X-Two are
  // gone.
  std::vector<web::Headers::Field> expected = {
      {"Host", "a:80"}, {"x-one", "1"}, {"X-Two", "two"}, {"Transfer-Encoding", "chunked"}};
  EXPECT_EQ(request.headers.Fields(), expected);

  // Chunks arrive whole, the buffer takes four bytes at a time: the rest waits for the next buffer.
  std::string body = "6\r\nabcdef\r\n0\r\n\r\n";
  std::string received;
  char room[4];
  while (!reader.is_done()) {
    // The buffer is set again before every read, so each pass starts with four free bytes and
    // overwrites the last piece, which has been copied out by then.
    reader.SetBodyBuffer(room, sizeof room);
    boost::system::error_code error;
    size_t taken = reader.put(boost::asio::buffer(body), error);
    // Bytes the reader did not take stay at the front and are offered again on the next pass.
    body.erase(0, taken);
    // BodyRoom is what is still free, so the difference is what was written: after "ef" two of the
    // four bytes are free and 4 - 2 = 2 are appended.
    received.append(room, sizeof room - reader.BodyRoom());
    // need_buffer only says that the four bytes are full. Any other error leaves the test here, as
    // the loop might otherwise never reach its end.
    ASSERT_TRUE(!error || error == boost::beast::http::error::need_buffer) << error.message();
  }
  EXPECT_EQ(received, "abcdef");
}

}  // namespace
