// A database service stand-in for benchmarks: answers every POST with one canned binary `sql_execute` reply
// (the call's sequence number copied in), so that what sits in front of it is what gets measured.
//   fast_thrift_backend serve <port> <threads>
//   fast_thrift_backend write-call <session id> <file>   writes the binary `sql_execute` call a browser sends
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "db_thrift_client/thrift_call.h"
#include "db_thrift_client/wire_buffers.h"
#include "velmar_messages.h"
#include "web/asio_common.h"

namespace {

namespace asio = web::asio;
using tcp = asio::ip::tcp;
using apache::thrift::protocol::TMessageType;

constexpr char kMethod[] = "sql_execute";

// Builds one complete message: envelope (method name, type, sequence number 1), then the record's
// own fields, then the end mark. The calls must keep this order, since each one appends to the
// writer's bytes. The 1 is a placeholder in replies, which Serve overwrites for each call it
// answers.
template <class Record>
std::string Message(TMessageType type, const Record& record) {
  db_thrift_client::MessageWriter writer(db_thrift_client::Protocol::kBinary);
  writer.Proto().writeMessageBegin(kMethod, type, 1);
  record.Write(writer.Proto());
  writer.Proto().writeMessageEnd();
  return writer.Take();
}

// A columnar result of 20 rows: an id and a name.
std::string ReplyBody() {
  velmar::TRowSet rows;
  rows.is_columnar = true;
  rows.row_desc = velmar::TRowDescriptor(2);
  (*rows.row_desc)[0].col_name = "id";
  (*rows.row_desc)[1].col_name = "name";
  velmar::TColumn ids, names;
  // Both optionals, the column's data and its typed vector, must be engaged here because the loop
  // below dereferences them without a check.
  ids.data.emplace().int_col.emplace();
  names.data.emplace().str_col.emplace();
  for (int i = 0; i < 20; ++i) {
    ids.data->int_col->push_back(i);
    names.data->str_col->push_back("row-" + std::to_string(i));
  }
  // One flag per row, so this count has to follow the loop's 20 rows.
  ids.nulls = std::vector<bool>(20, false);
  names.nulls = std::vector<bool>(20, false);
  rows.columns = std::vector<velmar::TColumn>{ids, names};
  velmar::sql_execute_result result;
  result.success.emplace();
  result.success->row_set = std::move(rows);
  result.success->execution_time_ms = 1;
  result.success->total_time_ms = 1;
  result.success->success = true;
  return Message(TMessageType::T_REPLY, result);
}

std::string CallBody(const std::string& session) {
  velmar::sql_execute_args args;
  args.session = session;
  args.query = "SELECT id, name FROM bench_table LIMIT 20";
  args.column_format = true;
  args.nonce = "1";
  args.first_n = -1;
  args.at_most_n = -1;
  return Message(TMessageType::T_CALL, args);
}

// Gives the body length announced in the request head, or 0 when the header is absent, which makes
// Serve treat the body as empty. The leading newline in the search ties the match to the start of
// a line, so "X-Content-Length:" is passed over.
size_t ContentLength(std::string_view head) {
  std::string lower(head);
  // Header names are case-insensitive. The unsigned char parameter matters because tolower is
  // undefined for negative values.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t at = lower.find("\ncontent-length:");
  // 16 is the length of the searched text, newline and colon included; strtoull skips the blank
  // that follows.
  return at == std::string::npos ? 0 : std::strtoull(lower.c_str() + at + 16, nullptr, 10);
}

// One connection: read a request, answer it, again until the peer closes.
web::Task<> Serve(tcp::socket socket, const std::string& reply_body) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apache.thrift.binary\r\nContent-Length: " +
                           std::to_string(reply_body.size()) + "\r\n\r\n";
  // Each connection owns its copy, since the sequence number is patched into it in place; the
  // write is awaited before the next patch.
  std::string answer = head + reply_body;
  // A strict binary message starts with 4 bytes of version and type and 4 of name length, then the
  // name, then the sequence number. For "sql_execute" that is 8 + 12 - 1 = 19 bytes into the body,
  // the -1 dropping the terminating zero.
  const size_t reply_seqid_at = head.size() + 8 + sizeof kMethod - 1;
  std::string in;
  char chunk[16384];
  try {
    for (;;) {
      size_t header_end;
      // Searches before reading, because the previous round may have left the next request in the
      // buffer already.
      while ((header_end = in.find("\r\n\r\n")) == std::string::npos)
        in.append(chunk, co_await socket.async_read_some(asio::buffer(chunk), asio::use_awaitable));
      const size_t body_at = header_end + 4;
      const size_t total = body_at + ContentLength(std::string_view(in).substr(0, header_end));
      while (in.size() < total)
        in.append(chunk, co_await socket.async_read_some(asio::buffer(chunk), asio::use_awaitable));
      std::string_view call = std::string_view(in).substr(body_at, total - body_at);
      if (call.size() >= 8) {
        uint32_t name_length;
        std::memcpy(&name_length, call.data() + 4, 4);
        // The caller's name length is read from the call itself, in network byte order: 11 gives
        // offset 19. The sequence number is copied raw, as both sides hold it in that same order.
        size_t seqid_at = 8 + be32toh(name_length);
        if (call.size() >= seqid_at + 4) std::memcpy(answer.data() + reply_seqid_at, call.data() + seqid_at, 4);
      }
      co_await asio::async_write(socket, asio::buffer(answer), asio::use_awaitable);
      // Removes just the answered request; bytes of a following one that came in the same read
      // stay.
      in.erase(0, total);
    }
  } catch (const std::exception&) {
    // The peer closed the connection.
  }
}

web::Task<> Accept(tcp::acceptor& acceptor, const std::string& reply_body) {
  for (;;) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    socket.set_option(tcp::no_delay(true));
    // The connection runs as its own coroutine, so accepting goes on at once. The reply body is
    // passed by reference down from main, which stays in io.run() while this loop is pending.
    asio::co_spawn(acceptor.get_executor(), Serve(std::move(socket), reply_body), asio::detached);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "write-call") {
    std::ofstream(args[2], std::ios::binary) << CallBody(args[1]);
    return 0;
  }
  if (args.size() != 3 || args[0] != "serve") {
    std::cerr << "usage: fast_thrift_backend serve <port> <threads> | write-call <session id> <file>\n";
    return 2;
  }
  const std::string reply_body = ReplyBody();
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(std::stoi(args[1]))});
  // Spawned before any thread calls run(), which would return at once if the context had no work.
  asio::co_spawn(io, Accept(acceptor, reply_body), asio::detached);
  std::vector<std::thread> threads;
  // Starts at 1 because the main thread runs the context too: 4 threads means 3 started here.
  for (int i = 1; i < std::stoi(args[2]); ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
}
