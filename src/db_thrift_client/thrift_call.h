#pragma once
// The standard client under every service operation: numbers the calls, writes one call message into a
// memory buffer, posts it as one HTTP request and reads the reply with the runtime's checks in their order.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <thrift/protocol/TProtocol.h>

#include "common/url.h"
#include "web/asio_common.h"
#include "web/http_client.h"

namespace db_thrift_client {

enum class Protocol { kBinary, kJson };

// The largest reply this client reads: as large as the largest call the server takes in (its request bound),
// far above any answer to the server's own calls, and within what the runtime's count of consumed bytes holds.
inline constexpr uint64_t kMaxReplyBytes = uint64_t{1} << 30;

// The deadline and cancellation shared by every call of one client.
struct CallContext {
  std::chrono::steady_clock::time_point deadline;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  void Cancel() const { cancelled->store(true); }
};

// Header names and values of the last reply (the binary and JSON protocols carry none).
using ResponseMeta = std::map<std::string, std::string>;

// Sends one HTTP request and reads the whole answer before the deadline; web::HttpClient::Send by default.
using Transport =
    std::function<web::Task<web::ClientResponse>(web::ClientRequest, std::chrono::steady_clock::time_point)>;

class ThriftCaller {
 public:
  ThriftCaller(Protocol protocol, util::Url endpoint, Transport transport);

  // One call: `args` out, the reply into `result`. Throws web::TransportError (unreachable, deadline,
  // "HTTP Response code: N"), apache::thrift::TApplicationException (reply checks, exception replies) and
  // the runtime's protocol and transport exceptions for an unreadable reply or one above kMaxReplyBytes.
  template <class Args, class Result>
  web::Task<> Call(const CallContext& ctx, const char* method, const Args& args, Result& result) {
    const int32_t seqid = ++seqid_;
    std::string body = EncodeCall(method, seqid, [&](apache::thrift::protocol::TProtocol& p) { args.Write(p); });
    web::ClientResponse reply = co_await Post(ctx, std::move(body));
    DecodeReply(reply.body, method, seqid, [&](apache::thrift::protocol::TProtocol& p) { result.Read(p); });
  }

  int32_t SequenceNumber() const { return seqid_; }
  Protocol GetProtocol() const { return protocol_; }
  const util::Url& Endpoint() const { return endpoint_; }

 private:
  using Body = std::function<void(apache::thrift::protocol::TProtocol&)>;
  std::string EncodeCall(const char* method, int32_t seqid, const Body& write_args) const;
  web::Task<web::ClientResponse> Post(const CallContext& ctx, std::string body);
  void DecodeReply(std::string_view bytes, const char* method, int32_t seqid, const Body& read_result) const;

  Protocol protocol_;
  util::Url endpoint_;
  Transport transport_;
  int32_t seqid_ = 0;
};

}  // namespace db_thrift_client
