/*
 * Runs the HTTP client against a real server on the loopback address, and once against a bare
 * socket to see the exact bytes it writes. The fixture registers the routes in SetUp, but each
 * test calls Start itself, so that it can add routes or choose TLS first. The server and the
 * client calls share one io_context served by background threads, while the test thread blocks on
 * a future for each answer. Reuse of a connection is observed from outside, through the client
 * port that the server sees.
 */
#include "web/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "config/settings.h"
#include "web/app.h"
#include "web/server.h"
#include "web/tls_config.h"

namespace {

using namespace std::chrono_literals;
namespace asio = web::asio;

// A real server on a loopback port, and a way to run the client against it.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.Add("GET", "/port", [](web::Context& c) -> web::Task<> {
      // The client's port identifies its connection: two equal answers mean that both requests
      // came over the same one.
      c.String(200, std::to_string(c.Req().remote_port));
      co_return;
    });
    app_.Add("POST", "/echo", [](web::Context& c) -> web::Task<> {
      c.Res().headers.Set("X-Seen", c.Req().headers.Get("X-Test").value_or(""));
      c.Blob(201, "application/octet-stream", c.Req().body);
      co_return;
    });
    app_.Add("GET", "/slow", [](web::Context& c) -> web::Task<> {
      // Three seconds is well beyond the 200 ms deadline of the test that uses this route. The
      // wait suspends the coroutine and does not hold up a thread.
      asio::steady_timer timer(co_await asio::this_coro::executor, 3s);
      co_await timer.async_wait(asio::use_awaitable);
      c.NoContent(200);
    });
    app_.Add("GET", "/big", [](web::Context& c) -> web::Task<> {
      c.String(200, std::string(3 * 1024 * 1024, 'x'));
      co_return;
    });
    app_.Add("HEAD", "/big", [](web::Context& c) -> web::Task<> {
      // The text gives the answer a length of 1000, which a HEAD response announces without
      // sending the bytes.
      c.String(200, std::string(1000, 'x'));
      co_return;
    });
  }

  void Start(std::shared_ptr<web::TlsSetup> tls = nullptr) {
    server_ = std::make_unique<web::Server>(io_, app_, web::ServerOptions{});
    // Port 0 lets the system pick a free port, and Listen returns it. Listening comes before the
    // threads start, so a request sent after Start finds an open port. Without a TLS setup the
    // server speaks plain HTTP.
    port_ = server_->Listen("127.0.0.1:0", std::move(tls));
    // Two threads: each call runs on a strand of its own, as it does on a server's connection.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void TearDown() override {
    // The order matters. Shutdown is a coroutine on io_, so it needs the threads still running,
    // and stopping first would leave get() waiting for good. The stop then makes run() return,
    // even with handlers such as /slow pending, so the joins can finish. server_ is null in the
    // test that uses a bare socket.
    if (server_) asio::co_spawn(io_, server_->Shutdown(std::chrono::steady_clock::now() + 1s), asio::use_future).get();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }

  // Blocks the calling thread until the answer is there, so it belongs on the test thread and not
  // on one that runs io_. An exception from the client, such as TransportError, is rethrown by
  // get().
  web::ClientResponse Send(std::string method, std::string path, std::string body = "",
                           std::chrono::milliseconds timeout = 5s, std::string scheme = "http") {
    web::ClientRequest request;
    request.method = std::move(method);
    request.url.scheme = scheme;
    request.url.host = "127.0.0.1:" + std::to_string(port_);
    request.url.path = std::move(path);
    request.headers.Set("X-Test", "yes");
    request.body = std::move(body);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    return asio::co_spawn(asio::make_strand(io_), web::HttpClient::Send(std::move(request), deadline), asio::use_future)
        .get();
  }

  // Members are destroyed in reverse order, so the server goes before the app and the io_context
  // it was built on.
  asio::io_context io_;
  web::App app_;
  std::unique_ptr<web::Server> server_;
  uint16_t port_ = 0;
  std::vector<std::thread> threads_;
};

TEST_F(HttpClientTest, ReusesTheConnectionOfAnOrigin) {
  Start();
  auto first = Send("GET", "/port");
  auto second = Send("GET", "/port");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, second.body);  // same client port: one connection
}

TEST_F(HttpClientTest, SendsBodyAndHeadersAndReadsTheAnswer) {
  Start();
  // 100000 bytes are sent so that the body does not have to fit into a single read or write.
  auto response = Send("POST", "/echo", std::string(100000, 'b'));
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, std::string(100000, 'b'));
  EXPECT_EQ(response.headers.Get("X-Seen").value_or(""), "yes");
  EXPECT_EQ(Send("GET", "/big").body.size(), 3u * 1024 * 1024);
  auto head = Send("HEAD", "/big");
  EXPECT_EQ(head.headers.Get("Content-Length").value_or(""), "1000");
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(Send("GET", "/port").status, 200);  // the connection is still in step after the HEAD
}

// What reaches the wire, read by a bare socket: the caller's fields in order, the body's own length instead of
// any length or transfer coding the caller gave, no line break smuggled in through a value, Host added.
TEST_F(HttpClientTest, WritesTheRequestHeadAsGiven) {
  // The listener is open before the client starts, so the connection is accepted by the system
  // even if the peer thread is not waiting yet. Start is not called in this test.
  asio::ip::tcp::acceptor listener(io_, {asio::ip::make_address("127.0.0.1"), 0});
  port_ = listener.local_endpoint().port();
  std::string received;
  std::thread peer([&] {
    asio::ip::tcp::socket socket = listener.accept();
    char bytes[4096];
    while (received.find("\r\n\r\n") == std::string::npos || received.size() < received.find("\r\n\r\n") + 8)
      received.append(bytes, socket.read_some(asio::buffer(bytes)));
    asio::write(socket, asio::buffer(std::string_view("HTTP/1.1 204 No Content\r\n\r\n")));
  });
  threads_.emplace_back([this] {
    // No server keeps io_ busy here, and run() would return at once without work. The guard holds
    // it until TearDown stops the context and joins this thread with the others.
    auto work = asio::make_work_guard(io_);
    io_.run();
  });

  web::ClientRequest request;
  request.method = "PUT";
  request.url.scheme = "http";
  request.url.host = "127.0.0.1:" + std::to_string(port_);
  request.url.path = "/a b";
  request.url.raw_query = "x=1";
  request.headers.Add("X-First", "one");
  // This length and the transfer coding below contradict the eight-byte body. Neither is
  // forwarded, and the client writes Content-Length: 8 itself.
  request.headers.Add("Content-Length", "99");
  request.headers.Add("Transfer-Encoding", "chunked");
  // Both the carriage return and the line feed become a space, hence the two spaces in the
  // expected text, and the rest stays part of the value of X-Second.
  request.headers.Add("X-Second", "two\r\nX-Injected: yes");
  request.body = "8 bytes!";
  auto answer =
      asio::co_spawn(asio::make_strand(io_),
                     web::HttpClient::Send(std::move(request), std::chrono::steady_clock::now() + 5s), asio::use_future)
          .get();
  // The peer thread writes received, so it has to be joined before the string is compared.
  peer.join();
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(received, "PUT /a%20b?x=1 HTTP/1.1\r\nX-First: one\r\nX-Second: two  X-Injected: yes\r\nHost: 127.0.0.1:" +
                          std::to_string(port_) + "\r\nContent-Length: 8\r\n\r\n8 bytes!");
}

// A source of `length` bytes of one letter, given at most `piece` at a time; counts what was pulled.
class LetterSource final : public web::OutgoingBody {
 public:
  LetterSource(uint64_t length, size_t piece) : length_(length), piece_(piece) {}
  uint64_t Length() const override { return length_; }
  web::Task<size_t> Pull(char* data, size_t size) override {
    // The smallest of the room offered, the piece size and what is left. With 300000 bytes in
    // pieces of 7000 and enough room, 42 pulls give 294000 and the next gives 6000; after that the
    // count is 0.
    const size_t count = static_cast<size_t>(std::min<uint64_t>({size, piece_, length_ - pulled_}));
    std::memset(data, 's', count);
    pulled_ += count;
    co_return count;
  }
  uint64_t Pulled() const { return pulled_; }

 private:
  uint64_t length_;
  size_t piece_;
  // A plain integer is enough: it is changed while the client's coroutine runs and read by the
  // test after get() has returned.
  uint64_t pulled_ = 0;
};

// A streamed body goes out with its length as the source gives it; a target that answers after a part of it
// has its answer taken, the sending stopped, and its connection is not used again.
TEST_F(HttpClientTest, SendsAStreamedBodyAndStopsWhenTheTargetAnswersEarly) {
  // The route is added before Start. The 1 GiB given here is more than the 512 MiB sent below, so
  // the 413 is the handler's own answer.
  app_.AddStreamed("POST", "/early", uint64_t{1} << 30, [](web::Context& c) -> web::Task<> {
    std::string first(4096, '\0');
    size_t got = co_await c.Body().Read(first.data(), first.size());
    // The comparison is promoted to an integer, so the text ends in 1 if anything was read. One
    // read of at most 4096 bytes is made and the rest is left unread.
    c.String(413, "enough after " + std::to_string(got > 0));
  });
  Start();
  // Does what Send does, but with a streamed body and a longer deadline. The source is shared, so
  // the test can still ask it how much was pulled.
  const auto send = [&](std::string path, std::shared_ptr<LetterSource> source) {
    web::ClientRequest request;
    request.method = "POST";
    request.url.scheme = "http";
    request.url.host = "127.0.0.1:" + std::to_string(port_);
    request.url.path = std::move(path);
    request.body_stream = std::move(source);
    return asio::co_spawn(asio::make_strand(io_),
                          web::HttpClient::Send(std::move(request), std::chrono::steady_clock::now() + 10s),
                          asio::use_future)
        .get();
  };
  auto whole = std::make_shared<LetterSource>(300000, 7000);
  auto echoed = send("/echo", whole);
  EXPECT_EQ(echoed.status, 201);
  EXPECT_EQ(echoed.body, std::string(300000, 's'));

  // Notes the port of the connection in use now, to compare with the one used after the early
  // answer.
  const std::string before = Send("GET", "/port").body;
  // 512 MiB is meant to be far more than the socket buffers hold, so that the sender is still at
  // work when the answer arrives.
  auto large = std::make_shared<LetterSource>(uint64_t{512} << 20, 64 * 1024);
  auto early = send("/early", large);
  EXPECT_EQ(early.status, 413);
  EXPECT_EQ(early.body, "enough after 1");
  EXPECT_LT(large->Pulled(), large->Length());   // not all of it: the target never read the rest
  EXPECT_NE(Send("GET", "/port").body, before);  // a new connection: the cut one was not kept
}

TEST_F(HttpClientTest, FailsWhenTheDeadlinePasses) {
  Start();
  try {
    Send("GET", "/slow", "", 200ms);
    FAIL() << "no error";
  } catch (const web::TransportError& error) {
    // Checks the wording too, since a refused or broken connection would throw the same type.
    EXPECT_NE(std::string(error.what()).find("deadline"), std::string::npos) << error.what();
  }
}

TEST_F(HttpClientTest, FailsWhenNothingListens) {
  Start();
  uint16_t closed_port;
  {
    // Binding to port 0 yields a port that was free, and the end of the block closes it again, so
    // a connection to it is refused.
    asio::ip::tcp::acceptor probe(io_, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  // Send takes its port from port_. The swap keeps the server's real port in closed_port until it
  // is put back.
  std::swap(port_, closed_port);
  EXPECT_THROW(Send("GET", "/port"), web::TransportError);
  std::swap(port_, closed_port);
}

TEST_F(HttpClientTest, VerifiesServerCertificatesWhenAskedTo) {
  // The process id keeps test programs running side by side out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("client-tls-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Creates a key and a self-signed certificate for localhost, valid for one day. It needs the
  // openssl program, and without it the test stops at the next check.
  std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " +
                        (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // The setting belongs to the client class as a whole, not to a request. With checking off the
  // first request must succeed, which shows that TLS itself works and that the later failure comes
  // from verification.
  web::HttpClient::VerifyCertificates(false);
  Start(web::ConfigureTls({.CertFile = (dir / "cert.pem").string(), .KeyFile = (dir / "key.pem").string()}));

  EXPECT_EQ(Send("POST", "/echo", "over tls", 5s, "https").body, "over tls");
  web::HttpClient::VerifyCertificates(true);  // a self-signed certificate does not verify
  // A kept connection would not repeat the handshake and so would not notice the changed setting.
  // The name localhost also matches the certificate, which leaves its unknown issuer as the reason
  // to refuse it.
  web::ClientRequest request;
  request.url.scheme = "https";
  request.url.host = "localhost:" + std::to_string(port_);  // another origin: a fresh connection
  request.url.path = "/port";
  EXPECT_THROW(asio::co_spawn(asio::make_strand(io_),
                              web::HttpClient::Send(request, std::chrono::steady_clock::now() + 5s), asio::use_future)
                   .get(),
               web::TransportError);
  std::filesystem::remove_all(dir);
}

}  // namespace
