// Large file answers over plain TCP go from the page cache to the socket: the exact stretch of the file
// arrives, a file that shrank ends the answer short, and a peer that stops taking or leaves ends it without
// keeping its descriptors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "web/app.h"
#include "web/attachment.h"
#include "web/sendfile_writer.h"
#include "web/server.h"

namespace {

using namespace std::chrono_literals;
namespace asio = web::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A file in the test folder, removed with this record; named for the process, as tests run side by side.
struct TempFile {
  explicit TempFile(const std::string& name) : path(::testing::TempDir() + name + "-" + std::to_string(::getpid())) {}
  ~TempFile() { ::unlink(path.c_str()); }
  std::string path;
};

// `size` bytes that differ from piece to piece, so a misplaced stretch shows.
void WriteContent(const TempFile& file, size_t size) {
  std::string content(size, '\0');
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 4096) % 251);
  int fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_TRUE(fd >= 0 && ::write(fd, content.data(), size) == static_cast<ssize_t>(size));
  ::close(fd);
}

// `size` bytes of zeros that take no disk: far more than the sockets' buffers hold.
void MakeSparse(const TempFile& file, off_t size) {
  int fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_TRUE(fd >= 0 && ::ftruncate(fd, size) == 0);
  ::close(fd);
}

web::OpenFile OpenForReading(const std::string& path) {
  return web::OpenFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

// The writer alone, between two connected sockets: the server's end on `io`, the client's blocking.
class SendfileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client_.connect(acceptor.local_endpoint());
    server_side_ = acceptor.accept();
  }

  // Runs the writer to its end; the error it ended with, if any.
  std::exception_ptr Send(const web::FileBody& body, std::chrono::nanoseconds wait, uint64_t& sent) {
    std::exception_ptr failure;
    asio::co_spawn(io_, web::SendFileBody(server_side_, body, wait, Clock::time_point::max(), sent),
                   [&failure](std::exception_ptr e) { failure = e; });
    io_.run();
    return failure;
  }

  // Reads `size` bytes on another thread while the writer runs.
  std::future<std::string> Receive(size_t size) {
    return std::async(std::launch::async, [this, size] {
      std::string received(size, '\0');
      boost::system::error_code error;
      received.resize(asio::read(client_, asio::buffer(received), error));
      return received;
    });
  }

  asio::io_context io_;
  asio::io_context client_io_;
  tcp::socket client_{client_io_};
  tcp::socket server_side_{io_};
};

TEST_F(SendfileWriterTest, SendsExactlyTheStretchAskedForAcrossSeveralPieces) {
  TempFile file("stretch");
  WriteContent(file, 12 << 20);
  const uint64_t offset = 1000, length = (10 << 20) + 7;  // more than two of the writer's pieces
  web::FileBody body{OpenForReading(file.path), offset, length};
  auto received = Receive(length);
  uint64_t sent = 0;
  EXPECT_EQ(Send(body, 10s, sent), nullptr);
  EXPECT_EQ(sent, length);
  std::string expected(length, '\0');
  ASSERT_EQ(body.file.ReadInto(offset, expected.data(), length), length);
  EXPECT_TRUE(received.get() == expected);  // not EXPECT_EQ: ten MiB of difference would flood the output
}

TEST_F(SendfileWriterTest, AFileThatShrankEndsTheAnswerShortWithoutAnError) {
  TempFile file("shrunk");
  WriteContent(file, 1 << 20);
  web::FileBody body{OpenForReading(file.path), 0, 2 << 20};  // the length promised before the file shrank
  auto received = Receive(1 << 20);
  uint64_t sent = 0;
  EXPECT_EQ(Send(body, 10s, sent), nullptr);
  EXPECT_EQ(sent, uint64_t{1} << 20);
  EXPECT_EQ(received.get().size(), size_t{1} << 20);
}

TEST_F(SendfileWriterTest, APeerThatTakesNothingEndsTheAnswerAtTheWaitDeadline) {
  TempFile file("sparse");
  MakeSparse(file, 256 << 20);
  web::FileBody body{OpenForReading(file.path), 0, 256 << 20};
  uint64_t sent = 0;
  const auto started = Clock::now();
  std::exception_ptr failure = Send(body, 300ms, sent);
  ASSERT_NE(failure, nullptr);
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& error) {
    EXPECT_EQ(error.code(), boost::system::error_code(asio::error::timed_out));
  }
  EXPECT_GE(Clock::now() - started, 300ms);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, body.length);
}

// Through the server: large file answers served from one file by GET /file.
class ServedFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Serves the file at `path` as an attachment; gives a client connected to the server.
  tcp::socket Serve(const std::string& path, web::ServerOptions options = {}) {
    app_.Add("GET", "/file", [path](web::Context& c) -> web::Task<> {
      web::SendAttachment(c, OpenForReading(path), "answer.bin");
      co_return;
    });
    server_ = std::make_unique<web::Server>(io_, app_, options);
    const uint16_t port = server_->Listen("127.0.0.1:0");
    thread_ = std::thread([this] { io_.run(); });
    tcp::socket client(client_io_);
    client.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    return client;
  }

  // The head of the answer to GET /file with `extra_headers`, and its body of Content-Length bytes.
  static std::pair<std::string, std::string> Get(tcp::socket& client, const std::string& extra_headers) {
    asio::write(client, asio::buffer("GET /file HTTP/1.1\r\nHost: test\r\n" + extra_headers + "\r\n"));
    std::string received;
    const size_t head_end = asio::read_until(client, asio::dynamic_buffer(received), "\r\n\r\n");
    std::string head = received.substr(0, head_end);
    std::string body = received.substr(head_end);
    const size_t field = head.find("Content-Length: ");
    if (field == std::string::npos) return {head, body};
    const size_t length = std::stoull(head.substr(field + 16));
    const size_t have = body.size();
    body.resize(length);
    if (length > have) asio::read(client, asio::buffer(body.data() + have, length - have));
    return {head, body};
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{asio::make_work_guard(io_)};
  std::thread thread_;
  web::App app_;
  std::unique_ptr<web::Server> server_;
  asio::io_context client_io_;
};

TEST_F(ServedFileTest, LargeRangesArriveExactlyAndTheConnectionServesTheNextRequest) {
  TempFile file("ranges");
  const size_t size = 12 << 20;
  WriteContent(file, size);
  std::string content(size, '\0');
  ASSERT_EQ(OpenForReading(file.path).ReadInto(0, content.data(), size), size);
  tcp::socket client = Serve(file.path);
  // Each stretch is larger than the answers read whole; all go over one connection.
  struct Case {
    std::string range, content_range;
    size_t start, length;
  };
  const Case cases[] = {
      {"bytes=1000-5243879", "bytes 1000-5243879/12582912", 1000, 5242880},
      {"bytes=-300001", "bytes 12282911-12582911/12582912", 12282911, 300001},
  };
  for (const Case& c : cases) {
    auto [head, body] = Get(client, "Range: " + c.range + "\r\n");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 206 Partial Content\r\n")) << head;
    EXPECT_NE(head.find("Content-Range: " + c.content_range + "\r\n"), std::string::npos) << head;
    EXPECT_TRUE(body == content.substr(c.start, c.length)) << c.range;
  }
  auto [head, body] = Get(client, "");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_TRUE(body == content);
}

// A large file answer whose peer leaves or stops taking it ends its connection, and the file's and the
// connection's descriptors are given back.
class FileAnswerEndTest : public ServedFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FileAnswerEndTest, APeerThatLeavesOrStopsTakingLeavesNoDescriptorBehind) {
  const bool peer_leaves = GetParam();
  TempFile file("answer");
  MakeSparse(file, 256 << 20);
  const size_t before = web::OpenDescriptors();
  tcp::socket client = Serve(file.path, {.send_timeout = 300ms});
  asio::write(client, asio::buffer(std::string("GET /file HTTP/1.1\r\nHost: test\r\n\r\n")));
  std::string start(4096, '\0');
  asio::read(client, asio::buffer(start));
  EXPECT_TRUE(start.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(start.find("Content-Length: 268435456\r\n"), std::string::npos);
  if (peer_leaves) client.close();

  // The connection and the open file count while the answer goes on, and are given back once it ends.
  const auto deadline = Clock::now() + 10s;
  while (web::OpenDescriptors() > before && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(web::OpenDescriptors(), before);
  if (!peer_leaves) {  // the server closed it: what it had sent is all there is
    boost::system::error_code error;
    std::vector<char> rest(1 << 20);
    size_t received = 0;
    while (!error) received += client.read_some(asio::buffer(rest), error);
    EXPECT_EQ(error, boost::system::error_code(asio::error::eof));
    EXPECT_LT(received, size_t{256} << 20);
  }
}

INSTANTIATE_TEST_SUITE_P(PeerLeavesOrStalls, FileAnswerEndTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "PeerLeaves" : "PeerStalls"; });

}  // namespace
