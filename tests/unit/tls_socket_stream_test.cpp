// The server's TLS stream against Asio's own TLS client over loopback: data both ways at once, larger than the
// sockets hold, arrives whole and in order; and each way a connection can end gives its own error: the peer's
// close_notify, a peer that just leaves, a deadline (in the handshake or a read), and a socket closed by the
// server while a read waits.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <openssl/x509.h>

#include "web/tls_socket_stream.h"

namespace {

using namespace std::chrono_literals;
namespace asio = web::asio;
using tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using web::Task;

// A server context with a throwaway P-256 key and a self-signed certificate.
asio::ssl::context ServerContext() {
  asio::ssl::context context(asio::ssl::context::tls_server);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(certificate, name);
  X509_sign(certificate, key, EVP_sha256());
  SSL_CTX_use_certificate(context.native_handle(), certificate);
  SSL_CTX_use_PrivateKey(context.native_handle(), key);
  X509_free(certificate);
  EVP_PKEY_free(key);
  return context;
}

// Bytes that differ from piece to piece (and between the two directions), so a lost or misplaced stretch shows.
std::string Pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 4096 + seed) % 251);
  return bytes;
}

// One connection: Asio's TLS client and the server's stream, on one event loop.
struct TlsConnection {
  TlsConnection() {
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client_.next_layer().connect(acceptor.local_endpoint());
    server_.emplace(web::TimedSocket(acceptor.accept()), server_context_);
  }

  // Runs coroutines on the one event loop until all have ended; a failure inside one fails the test.
  void RunSides(std::initializer_list<std::function<Task<>()>> sides) {
    for (const auto& side : sides)
      asio::co_spawn(io_, side(), [](std::exception_ptr failure) { EXPECT_EQ(failure, nullptr); });
    io_.run();
  }

  Task<> ClientHandshake() { co_await client_.async_handshake(asio::ssl::stream_base::client, asio::use_awaitable); }

  // One read on the server's side after its handshake, with an optional deadline; what it ended with.
  Task<> ServerReadOnce(std::optional<std::chrono::milliseconds> deadline, ErrorCode& ended) {
    co_await server_->async_handshake(asio::use_awaitable);
    if (deadline) server_->next_layer().expires_after(*deadline);
    char byte;
    co_await server_->async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ended));
    server_->next_layer().close();  // lets the client's side end
  }

  asio::io_context io_;
  asio::ssl::context server_context_ = ServerContext();
  asio::ssl::context client_context_{asio::ssl::context::tls_client};
  asio::ssl::stream<tcp::socket> client_{io_, client_context_};
  std::optional<web::TlsSocketStream> server_;
};

class TlsSocketStreamTest : public ::testing::Test, public TlsConnection {};

TEST_F(TlsSocketStreamTest, CarriesLargeTransfersBothWaysAtOnce) {
  constexpr size_t kSize = 8 << 20;  // far beyond what the sockets' buffers hold: writes wait for the reader
  const std::string to_server = Pattern(kSize, 1), to_client = Pattern(kSize, 2);
  std::string server_got(kSize, '\0'), client_got(kSize, '\0');
  RunSides(
      {[&]() -> Task<> {
         co_await server_->async_handshake(asio::use_awaitable);
         // The read and the write wait on the one connection at the same time.
         asio::co_spawn(
             io_,
             [&]() -> Task<> { co_await asio::async_write(*server_, asio::buffer(to_client), asio::use_awaitable); },
             [](std::exception_ptr failure) { EXPECT_EQ(failure, nullptr); });
         co_await asio::async_read(*server_, asio::buffer(server_got), asio::use_awaitable);
       },
       [&]() -> Task<> {
         co_await ClientHandshake();
         asio::co_spawn(
             io_,
             [&]() -> Task<> { co_await asio::async_write(client_, asio::buffer(to_server), asio::use_awaitable); },
             [](std::exception_ptr failure) { EXPECT_EQ(failure, nullptr); });
         co_await asio::async_read(client_, asio::buffer(client_got), asio::use_awaitable);
       }});
  EXPECT_TRUE(server_got == to_server);  // not EXPECT_EQ: megabytes of difference would flood the output
  EXPECT_TRUE(client_got == to_client);
}

TEST_F(TlsSocketStreamTest, SmallPiecesOfOneWriteArriveInOrder) {
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n", body = Pattern(3000, 3), tail = "\r\n";
  const std::array<asio::const_buffer, 3> pieces{asio::buffer(head), asio::buffer(body), asio::buffer(tail)};
  std::string got(head.size() + body.size() + tail.size(), '\0');
  RunSides({[&]() -> Task<> {
              co_await server_->async_handshake(asio::use_awaitable);
              co_await asio::async_write(*server_, pieces, asio::use_awaitable);
            },
            [&]() -> Task<> {
              co_await ClientHandshake();
              co_await asio::async_read(client_, asio::buffer(got), asio::use_awaitable);
            }});
  EXPECT_EQ(got, head + body + tail);
}

// What the bulk read threads use: a read that takes what has arrived and says what to wait for when nothing has.
TEST_F(TlsSocketStreamTest, ReadAvailableTakesWhatHasArrivedWithoutWaiting) {
  const std::string sent = Pattern(300000, 4);  // many records, more than one read of the socket
  std::string got(sent.size() + 1, '\0');
  size_t taken = 0;
  web::AvailableBytes nothing_yet, after_close;
  asio::steady_timer client_may_send(io_, asio::steady_timer::time_point::max());
  RunSides({[&]() -> Task<> {
              co_await server_->async_handshake(asio::use_awaitable);
              nothing_yet = server_->ReadAvailable(asio::buffer(got));
              client_may_send.cancel();
              for (;;) {
                // Records already taken from the socket are decrypted before the socket is waited on again.
                const web::AvailableBytes available = server_->ReadAvailable(asio::buffer(got) + taken);
                taken += available.bytes;
                if (available.error) {
                  after_close = available;
                  break;
                }
                if (available.bytes == 0)
                  co_await server_->next_layer().async_wait(tcp::socket::wait_read, asio::use_awaitable);
              }
              server_->next_layer().close();
            },
            [&]() -> Task<> {
              co_await ClientHandshake();
              ErrorCode ignored;
              co_await client_may_send.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
              co_await asio::async_write(
                  client_, asio::buffer(sent),
                  asio::use_awaitable);  // the server closes instead of answering the close_notify
              co_await client_.async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
            }});
  EXPECT_EQ(nothing_yet.bytes, 0u);
  EXPECT_EQ(nothing_yet.wait, web::AvailableBytes::kReadable);
  EXPECT_FALSE(nothing_yet.error);
  EXPECT_EQ(taken, sent.size());
  EXPECT_TRUE(got.substr(0, taken) == sent);
  EXPECT_EQ(after_close.bytes, 0u);
  EXPECT_EQ(after_close.error, asio::error::eof);
}

struct Ending {
  const char* name;
  std::optional<std::chrono::milliseconds> server_deadline;
  // What the client does after its handshake.
  std::function<Task<>(asio::ssl::stream<tcp::socket>&)> client;
  ErrorCode expected;
};

TEST_F(TlsSocketStreamTest, EachWayAConnectionEndsGivesItsOwnError) {
  const Ending endings[] = {
      {"the peer's close_notify", std::nullopt,
       [](auto& client) -> Task<> {
         ErrorCode ignored;  // the server closes instead of answering the close_notify
         co_await client.async_shutdown(asio::redirect_error(asio::use_awaitable, ignored));
       },
       asio::error::eof},
      {"a peer that leaves without close_notify", std::nullopt,
       [](auto& client) -> Task<> {
         client.next_layer().close();
         co_return;
       },
       asio::ssl::error::stream_truncated},
      {"a read past its deadline", 100ms,
       [](auto& client) -> Task<> {
         char byte;
         ErrorCode ignored;  // waits until the server gives up and closes
         co_await client.async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, ignored));
       },
       boost::beast::error::timeout},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    TlsConnection fresh;  // a connection of its own for each way of ending
    ErrorCode ended;
    fresh.RunSides({[&]() -> Task<> { co_await fresh.ServerReadOnce(ending.server_deadline, ended); },
                    [&]() -> Task<> {
                      co_await fresh.ClientHandshake();
                      co_await ending.client(fresh.client_);
                    }});
    EXPECT_EQ(ended, ending.expected);
  }
}

TEST_F(TlsSocketStreamTest, AHandshakePastItsDeadlineEndsWithTimeout) {
  ErrorCode ended;
  server_->next_layer().expires_after(100ms);  // the client connected but sends nothing
  RunSides({[&]() -> Task<> { co_await server_->async_handshake(asio::redirect_error(asio::use_awaitable, ended)); }});
  EXPECT_EQ(ended, boost::beast::error::timeout);
}

TEST_F(TlsSocketStreamTest, ASocketClosedWhileAReadWaitsEndsThatReadAndEveryLaterOne) {
  ErrorCode first, later;
  RunSides(
      {[&]() -> Task<> {
         co_await server_->async_handshake(asio::use_awaitable);
         asio::steady_timer closer(io_, 50ms);
         closer.async_wait([&](ErrorCode) { server_->next_layer().close(); });
         char byte;
         co_await server_->async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, first));
         // The descriptor's number may belong to another connection by now: nothing may be read through it.
         co_await server_->async_read_some(asio::buffer(&byte, 1), asio::redirect_error(asio::use_awaitable, later));
       },
       [&]() -> Task<> { co_await ClientHandshake(); }});
  EXPECT_TRUE(first);
  EXPECT_TRUE(later);
}

}  // namespace
