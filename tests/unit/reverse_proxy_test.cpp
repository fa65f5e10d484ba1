/*
 * Sends real HTTP requests over loopback through a proxy server and checks both ends: what the
 * target received and what the browser got back. Browse reaches the proxy app, X-Case picks a
 * handler chain, and the chain forwards to an echo app that describes the request as JSON or to a
 * RawTarget that sends fixed bytes. Servers, raw targets and Browse share one io_context, run by
 * two threads that StartProxy starts. A test therefore makes its raw targets first, calls
 * StartProxy once and then browses; TearDown shuts the servers down and joins the threads.
 */
#include "web/reverse_proxy.h"

#include <gtest/gtest.h>
#include <strings.h>
#include <sys/socket.h>
#include <zlib.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>
#include <thread>

#include "web/app.h"
#include "web/server.h"
#include "web/steps.h"

namespace {

using namespace std::chrono_literals;
namespace asio = web::asio;
using tcp = asio::ip::tcp;

// A target that answers every request on a connection with the same bytes (requests without a body only).
class RawTarget {
 public:
  // Port 0 lets the system choose a free port. The acceptor listens as soon as it is constructed,
  // so Port() is valid and connections can queue before a thread runs the io_context. The accept
  // loop uses this object's members, so the object must stay in place until the io_context has
  // stopped.
  RawTarget(asio::io_context& io, std::string reply, bool close_after_reply)
      : acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}), reply_(std::move(reply)), close_(close_after_reply) {
    asio::co_spawn(io, Accept(), asio::detached);
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  std::atomic<int> connections{0};
  std::atomic<int> requests{0};

 private:
  web::Task<> Accept() {
    for (;;) {
      tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
      ++connections;
      asio::co_spawn(acceptor_.get_executor(), Serve(std::move(socket)), asio::detached);
    }
  }
  web::Task<> Serve(tcp::socket socket) {
    // Lives outside the loop because async_read_until may read past the blank line; the surplus
    // belongs to the next request and has to stay in the buffer.
    asio::streambuf buffer;
    for (;;) {
      // When the peer closes the connection this throws, which ends the coroutine and closes the
      // socket; detached discards the exception.
      size_t header = co_await asio::async_read_until(socket, buffer, "\r\n\r\n", asio::use_awaitable);
      buffer.consume(header);
      ++requests;
      co_await asio::async_write(socket, asio::buffer(reply_), asio::use_awaitable);
      // Leaving the coroutine destroys the socket. That close ends a reply without a length, or
      // cuts short one that announced more.
      if (close_) co_return;
    }
  }
  tcp::acceptor acceptor_;
  std::string reply_;
  bool close_;
};

std::string Gunzip(std::string_view compressed) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer; plain zlib data
  // would be an error.
  EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char buffer[16384];
  int status = Z_OK;
  // Runs until the status is no longer Z_OK: Z_STREAM_END after a complete stream, or an error.
  // Input that stops early ends the loop too, since a call that can make no progress returns
  // Z_BUF_ERROR, and the check after the loop then fails.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  EXPECT_EQ(status, Z_STREAM_END);
  return out;
}

// A proxy server in front of an echoing target (or a raw one), and a browser that talks to the proxy.
class ReverseProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The echo target describes the request it received.
    auto echo = [](web::Context& c) -> web::Task<> {
      // A list of name and value pairs, since a JSON object would hold just one value for a header
      // that comes twice.
      nlohmann::json headers = nlohmann::json::array();
      for (const auto& [name, value] : c.Req().headers.Fields()) headers.push_back({name, value});
      nlohmann::json seen{{"method", c.Req().method},
                          {"path", c.Req().path},
                          {"query", c.Req().raw_query},
                          {"body", c.Req().body},
                          {"headers", headers}};
      c.JSON(200, seen.dump());
      co_return;
    };
    target_app_.Add(web::kEveryMethod, "/*", echo);
    // Sends a first piece, then waits for the browser to have seen it before sending the rest.
    target_app_.Add("GET", "/stream/*", [this](web::Context& c) -> web::Task<> {
      auto& writer = c.Stream();
      co_await writer.Write("first-piece");
      co_await writer.Flush();
      asio::steady_timer timer(co_await asio::this_coro::executor);
      // At most 500 waits of 10 ms, about 5 seconds. After that it goes on regardless, so a proxy
      // that holds back the first piece makes the test fail instead of hang.
      for (int waited = 0; !released_ && waited < 500; ++waited) {
        timer.expires_after(10ms);
        co_await timer.async_wait(asio::use_awaitable);
      }
      // Taken before the large part is sent: later the browser sees the first piece in any case,
      // and released_ alone could not tell on time from late.
      released_in_time_ = released_.load();
      const std::string piece(64 * 1024, 'x');
      for (int i = 0; i < 128; ++i) co_await writer.Write(piece);
    });
    target_ = std::make_unique<web::Server>(io_, target_app_, web::ServerOptions{});
    target_port_ = target_->Listen("127.0.0.1:0");
  }

  // Starts the proxy server; the header "X-Case" picks which of `configs` serves a request (default the first).
  void StartProxy(std::vector<web::ProxyConfig> configs) {
    // Compression sits on the proxy's app, around all the chains. The targets here send plain
    // bytes, so a gzip answer was compressed on the proxy's side.
    proxy_app_.Use(web::Gzip([](web::Context&) { return false; }));
    auto set_cookie = [](web::Handler next) -> web::Handler {
      return [next](web::Context& c) -> web::Task<> {
        // Set before next runs, so the chain's cookie is already in the answer when the target's
        // headers arrive; one test expects it to come first.
        c.SetCookie(web::Cookie{.name = "chain", .value = "1"});
        co_await next(c);
      };
    };
    auto skipped = [](web::Context& c) -> web::Task<> {
      c.String(501, "skipped");
      co_return;
    };
    for (auto& config : configs) {
      if (!config.skipper) config.skipper = [](web::Context& c) { return c.Req().headers.Has("X-Skip"); };
      // The position in handlers_ is the number that X-Case selects, so tests depend on the order
      // of their configs.
      handlers_.push_back(web::Wrap({set_cookie, web::Proxy(std::move(config))}, skipped));
    }
    proxy_app_.Add(web::kEveryMethod, "/*", [this](web::Context& c) -> web::Task<> {
      size_t which = std::stoul(std::string(c.Req().headers.Get("X-Case").value_or("0")));
      co_await handlers_.at(which)(c);
    });
    proxy_ = std::make_unique<web::Server>(io_, proxy_app_, web::ServerOptions{});
    proxy_port_ = proxy_->Listen("127.0.0.1:0");
    // The threads come last: handlers_, the routes and both servers are complete by then and this
    // class adds nothing later, so two threads can read them without a lock.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  // A raw target that lives as long as the I/O threads.
  RawTarget& Raw(std::string reply, bool close_after_reply = false) {
    // Held by pointer so that a growing vector does not move a target to which coroutines and
    // returned references still point.
    raw_targets_.push_back(std::make_unique<RawTarget>(io_, std::move(reply), close_after_reply));
    return *raw_targets_.back();
  }
  web::ProxyConfig To(const RawTarget& raw) { return To("http://127.0.0.1:" + std::to_string(raw.Port())); }

  web::ProxyConfig To(std::string target) {
    std::string error;
    auto url = util::Url::Parse(target, &error);
    EXPECT_TRUE(url) << error;
    return web::ProxyConfig{.target = *url};
  }
  std::string TargetUrl(std::string path = "") { return "http://127.0.0.1:" + std::to_string(target_port_) + path; }

  void TearDown() override {
    auto deadline = std::chrono::steady_clock::now() + 1s;
    if (proxy_) asio::co_spawn(io_, proxy_->Shutdown(deadline), asio::use_future).get();
    // Without running threads nothing would complete the coroutine and get() would block forever,
    // so a test that did not reach StartProxy leaves this out.
    if (target_ && !threads_.empty()) asio::co_spawn(io_, target_->Shutdown(deadline), asio::use_future).get();
    // The accept loops of the raw targets have no end of their own. stop() makes run() return in
    // spite of them, and the joins then ensure that no coroutine runs while the members are
    // destroyed.
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

  // A request of the browser to the proxy; `target` is the request target (path and query).
  web::ClientResponse Browse(std::string method, std::string target, web::Headers headers = {}, std::string body = "") {
    web::ClientRequest request;
    request.method = std::move(method);
    std::string error;
    request.url = *util::Url::Parse("http://127.0.0.1:" + std::to_string(proxy_port_) + target, &error);
    request.headers = std::move(headers);
    request.body = std::move(body);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // get() waits for an I/O thread to finish the exchange and rethrows what the coroutine threw,
    // so a broken transfer reaches the test as an exception.
    return asio::co_spawn(io_, web::HttpClient::Send(std::move(request), deadline), asio::use_future).get();
  }

  // The target's view of a request, from the echo answer.
  static std::string SeenHeader(const nlohmann::json& seen, std::string_view name) {
    // Repeated headers are joined with |, so values a and b give a|b. An absent header gives an
    // empty text, the same as one sent with an empty value.
    std::string values;
    for (const auto& field : seen["headers"])
      if (strcasecmp(field[0].get<std::string>().c_str(), std::string(name).c_str()) == 0)
        values += (values.empty() ? "" : "|") + field[1].get<std::string>();
    return values;
  }

  asio::io_context io_;
  web::App target_app_;
  web::App proxy_app_;
  std::vector<web::Handler> handlers_;
  std::unique_ptr<web::Server> target_;
  std::unique_ptr<web::Server> proxy_;
  uint16_t target_port_ = 0;
  uint16_t proxy_port_ = 0;
  std::atomic<bool> released_{false};
  std::atomic<bool> released_in_time_{false};
  std::vector<std::unique_ptr<RawTarget>> raw_targets_;
  std::vector<std::thread> threads_;
};

TEST_F(ReverseProxyTest, ForwardsMethodPathQueryBodyAndHeadersLessHopByHop) {
  StartProxy({To(TargetUrl("/base"))});
  web::Headers headers;
  headers.Set("Host", "browser.example:8080");
  headers.Set("X-Forwarded-For", "10.0.0.1");
  // Naming X-Private here makes an otherwise ordinary header valid for this hop alone, so it must
  // be dropped along with the fixed hop-by-hop names.
  headers.Set("Connection", "keep-alive, X-Private");
  headers.Set("X-Private", "secret");
  headers.Set("Keep-Alive", "timeout=5");
  headers.Set("Te", "trailers");
  headers.Set("Trailer", "X-Sum");
  headers.Set("Upgrade", "websocket");
  headers.Set("Proxy-Authorization", "Basic eDp5");
  headers.Set("X-Kept", "yes");
  auto answer = Browse("POST", "/x/y%20z?q=1&r=2", headers, "payload");
  ASSERT_EQ(answer.status, 200) << answer.body;
  auto seen = nlohmann::json::parse(answer.body);
  EXPECT_EQ(seen["method"], "POST");
  EXPECT_EQ(seen["path"], "/base/x/y%20z");
  EXPECT_EQ(seen["query"], "q=1&r=2");
  EXPECT_EQ(seen["body"], "payload");
  EXPECT_EQ(SeenHeader(seen, "Host"), "browser.example:8080");
  EXPECT_EQ(SeenHeader(seen, "X-Forwarded-For"), "10.0.0.1, 127.0.0.1");
  EXPECT_EQ(SeenHeader(seen, "Content-Length"), "7");
  EXPECT_EQ(SeenHeader(seen, "X-Kept"), "yes");
  for (auto dropped : {"Connection", "X-Private", "Keep-Alive", "Te", "Trailer", "Upgrade", "Proxy-Authorization"})
    EXPECT_EQ(SeenHeader(seen, dropped), "") << dropped;
}

TEST_F(ReverseProxyTest, JoinsTheTargetPathWithTheRequestPathAndKeepsTheQuery) {
  // One slash joins the two paths even when both sides bring one, and escapes such as %2F are
  // passed on undecoded. The target's own query goes first: t=1 and x=1&y become t=1&x=1&y.
  struct Case {
    std::string target_path, request, path, query;
  } cases[] = {
      {"", "/a/b?x=1", "/a/b", "x=1"},
      {"/base", "/", "/base/", ""},
      {"/base/", "/a%2Fb", "/base/a%2Fb", ""},
      {"/base/", "/a/?", "/base/a/", ""},
      {"/base?t=1", "/a?x=1&y", "/base/a", "t=1&x=1&y"},
  };
  std::vector<web::ProxyConfig> configs;
  for (const auto& c : cases) configs.push_back(To(TargetUrl(c.target_path)));
  StartProxy(std::move(configs));
  for (size_t i = 0; i < std::size(cases); ++i) {
    web::Headers headers;
    headers.Set("X-Case", std::to_string(i));
    auto seen = nlohmann::json::parse(Browse("GET", cases[i].request, headers).body);
    EXPECT_EQ(seen["path"], cases[i].path) << cases[i].target_path << " + " << cases[i].request;
    EXPECT_EQ(seen["query"], cases[i].query) << cases[i].target_path << " + " << cases[i].request;
  }
}

TEST_F(ReverseProxyTest, SetsRealIpAndForwardedProtoOnlyWhenAbsent) {
  // The second row takes the first address of the list without the space after it. The fourth
  // sends an empty X-Real-IP, which counts as absent and gives way to the peer's address. The last
  // three show other headers that can supply the scheme, where the value on of X-Forwarded-Ssl
  // means https.
  struct Case {
    std::vector<std::pair<std::string, std::string>> sent;
    std::string real_ip, proto;
  } cases[] = {
      {{}, "127.0.0.1", "http"},
      {{{"X-Forwarded-For", "10.1.1.1 , 10.2.2.2"}}, "10.1.1.1", "http"},
      {{{"X-Real-IP", "192.0.2.7"}, {"X-Forwarded-Proto", "https"}}, "192.0.2.7", "https"},
      {{{"X-Real-IP", ""}, {"X-Forwarded-Ssl", "on"}}, "127.0.0.1", "https"},
      {{{"X-Forwarded-Protocol", "https"}}, "127.0.0.1", "https"},
      {{{"X-Url-Scheme", "https"}}, "127.0.0.1", "https"},
  };
  // With middleware_steps off the proxy fills in neither X-Real-IP nor X-Forwarded-Proto, but
  // still adds the peer to X-Forwarded-For. As the second config it is X-Case 1.
  web::ProxyConfig plain = To(TargetUrl());
  plain.middleware_steps = false;
  StartProxy({To(TargetUrl()), plain});
  for (const auto& c : cases) {
    web::Headers headers;
    for (const auto& [name, value] : c.sent) headers.Add(name, value);
    auto seen = nlohmann::json::parse(Browse("GET", "/", headers).body);
    std::string label = c.sent.empty() ? "none" : c.sent[0].first;
    EXPECT_EQ(SeenHeader(seen, "X-Real-IP"), c.real_ip) << label;
    EXPECT_EQ(SeenHeader(seen, "X-Forwarded-Proto"), c.proto) << label;
  }
  web::Headers plain_case;
  plain_case.Set("X-Case", "1");
  auto seen = nlohmann::json::parse(Browse("GET", "/", plain_case).body);
  EXPECT_EQ(SeenHeader(seen, "X-Real-IP"), "");
  EXPECT_EQ(SeenHeader(seen, "X-Forwarded-Proto"), "");
  EXPECT_EQ(SeenHeader(seen, "X-Forwarded-For"), "127.0.0.1");
}

TEST_F(ReverseProxyTest, AnswersWithTheTargetsStatusAndHeadersBesideTheChainsCookie) {
  RawTarget& raw =
      Raw("HTTP/1.1 202 Accepted\r\nContent-Length: 4\r\nX-Target: yes\r\nSet-Cookie: target=2\r\n"
          "Connection: X-Secret\r\nX-Secret: hidden\r\nKeep-Alive: timeout=1\r\nProxy-Authenticate: Basic\r\n"
          "\r\ndone",
          false);
  StartProxy({To(raw)});
  auto answer = Browse("GET", "/");
  EXPECT_EQ(answer.status, 202);
  EXPECT_EQ(answer.body, "done");
  EXPECT_EQ(answer.headers.Get("X-Target").value_or(""), "yes");
  auto cookies = answer.headers.Values("Set-Cookie");
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[0].substr(0, 7), "chain=1");
  EXPECT_EQ(cookies[1], "target=2");
  for (auto dropped : {"X-Secret", "Keep-Alive", "Proxy-Authenticate"})
    EXPECT_FALSE(answer.headers.Has(dropped)) << dropped;
}

TEST_F(ReverseProxyTest, PassesEveryBodyFramingOnWithAndWithoutGzip) {
  // These are 23 characters, the Content-Length of the first case and the sum of the chunks in the
  // second: 6 + 8 + 9.
  const std::string text = "hello through the proxy";
  struct Case {
    std::string name, reply;
    bool close;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 23\r\n\r\n" + text, false},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
       "6\r\nhello \r\n8\r\nthrough \r\n9\r\nthe proxy\r\n0\r\nX-Sum: 1\r\n\r\n",
       false},
      {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + text, true},
  };
  std::vector<web::ProxyConfig> configs;
  for (const auto& c : cases) configs.push_back(To(Raw(c.reply, c.close)));
  StartProxy(std::move(configs));
  for (size_t i = 0; i < std::size(cases); ++i) {
    for (bool gzip : {false, true}) {
      web::Headers headers;
      headers.Set("X-Case", std::to_string(i));
      if (gzip) headers.Set("Accept-Encoding", "gzip");
      auto answer = Browse("GET", "/", headers);
      EXPECT_EQ(answer.status, 200) << cases[i].name;
      EXPECT_FALSE(answer.headers.Has("Trailer")) << cases[i].name;
      EXPECT_EQ(answer.headers.Has("Content-Encoding"), gzip) << cases[i].name;
      EXPECT_EQ(gzip ? Gunzip(answer.body) : answer.body, text) << cases[i].name << (gzip ? " gzip" : "");
    }
  }
}

TEST_F(ReverseProxyTest, HeadAnswerKeepsTheTargetsLength) {
  // A HEAD reply announces a length with no body behind it. A proxy that waited for the 1000 bytes
  // would hang or take the next reply for them.
  RawTarget& raw = Raw("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", false);
  StartProxy({To(raw)});
  auto answer = Browse("HEAD", "/");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers.Get("Content-Length").value_or(""), "1000");
  EXPECT_EQ(answer.body, "");
  EXPECT_EQ(Browse("HEAD", "/").status, 200);  // both connections still in step
}

TEST_F(ReverseProxyTest, PassesALargeAnswerOnWhileTheTargetIsStillSending) {
  StartProxy({To(TargetUrl())});
  // A blocking socket of its own, because Browse returns an answer only once it is whole and this
  // test has to act in the middle of one.
  asio::io_context browser_io;
  tcp::socket socket(browser_io);
  socket.connect({asio::ip::make_address("127.0.0.1"), proxy_port_});
  timeval timeout{10, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Connection: close makes the end of the answer show up as end of file, which is what stops the
  // read loop.
  asio::write(socket, asio::buffer(std::string("GET /stream/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")));
  std::string received;
  char buffer[65536];
  boost::system::error_code error;
  while (!error) {
    size_t n = socket.read_some(asio::buffer(buffer), error);
    received.append(buffer, n);
    if (received.find("first-piece") != std::string::npos) released_ = true;
  }
  EXPECT_EQ(error, asio::error::eof);
  EXPECT_TRUE(released_in_time_) << "the first piece came only with the whole answer";
  EXPECT_NE(received.find("Transfer-Encoding: chunked"), std::string::npos);
  // 128 pieces of 65,536 bytes are 8,388,608. Chunk framing adds only hex digits and line ends, so
  // it does not disturb the count.
  EXPECT_EQ(std::count(received.begin(), received.end(), 'x'), 128 * 64 * 1024);
}

TEST_F(ReverseProxyTest, ReusesTheConnectionToTheTarget) {
  RawTarget& raw = Raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
  StartProxy({To(raw)});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Browse("GET", "/").body, "ok");
  EXPECT_EQ(raw.requests, 3);
  // The requests run one after the other, and the reply has a length and leaves the connection
  // open, so one connection can carry all three.
  EXPECT_EQ(raw.connections, 1);
}

TEST_F(ReverseProxyTest, LeavesEventStreamsAndSkippedRequestsToOthers) {
  RawTarget& raw = Raw("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nforwarded", false);
  web::ProxyConfig plain = To(raw);  // a plain single-host proxy forwards event streams too
  plain.middleware_steps = false;
  StartProxy({To(raw), plain});
  struct Case {
    std::string which, header, value;
    int status;
    std::string body;
  } cases[] = {
      {"0", "Accept", "text/event-stream", 200, ""},
      {"0", "X-Skip", "1", 501, "skipped"},
      {"0", "Accept", "text/event-stream, */*", 200, "forwarded"},
      {"1", "Accept", "text/event-stream", 200, "forwarded"},
  };
  for (const auto& c : cases) {
    web::Headers headers;
    headers.Set("X-Case", c.which);
    headers.Set(c.header, c.value);
    auto answer = Browse("GET", "/", headers);
    EXPECT_EQ(answer.status, c.status) << c.which << " " << c.value;
    EXPECT_EQ(answer.body, c.body) << c.which << " " << c.value;
  }
  EXPECT_EQ(raw.requests, 2);
}

TEST_F(ReverseProxyTest, UnreachableTargetIsAnswered503AndLogged) {
  uint16_t closed_port;
  {
    // Binding to port 0 and closing again at the end of the block yields a port number on which
    // nothing listens any more.
    tcp::acceptor probe(io_, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  StartProxy({To("http://127.0.0.1:" + std::to_string(closed_port) + "/db")});
  testing::internal::CaptureStderr();
  auto answer = Browse("POST", "/", {}, "call");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(nlohmann::json::parse(answer.body), nlohmann::json({{"message", "Service Unavailable"}}));
  EXPECT_NE(log.find("remote http://127.0.0.1:" + std::to_string(closed_port) + "/db unreachable, could not forward: "),
            std::string::npos)
      << log;
}

TEST_F(ReverseProxyTest, AnswerThatBreaksOffIsNeverPassedOffAsWhole) {
  // A small answer is read whole before anything is written: its failure is still a 503.
  RawTarget& small = Raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial", true);
  // A large or open-ended one is under way when it breaks off: the browser's answer breaks off too, whether
  // its length was declared or it is chunked (and so could otherwise be ended as if whole).
  RawTarget& large = Raw("HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + std::string(70000, 'p'), true);
  // The chunk size 100 is hexadecimal: 256 bytes are announced and 4 arrive. The answer before it
  // sends 70,000 of its 10,000,000 bytes.
  RawTarget& chunked = Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n100\r\nhalf", true);
  StartProxy({To(small), To(large), To(chunked)});
  testing::internal::CaptureStderr();
  EXPECT_EQ(Browse("GET", "/").status, 503);
  for (std::string which : {"1", "2"}) {
    web::Headers headers;
    headers.Set("X-Case", which);
    EXPECT_THROW(Browse("GET", "/", headers), web::TransportError) << which;
  }
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("unreachable, could not forward: "), std::string::npos) << log;
  // The small answer accounts for the message above, as nothing had gone to the browser yet; an
  // answer that was already under way logs this one.
  EXPECT_NE(log.find("broke off its answer: "), std::string::npos) << log;
}

}  // namespace
