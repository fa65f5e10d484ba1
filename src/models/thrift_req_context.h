#pragma once
// The request context of a Thrift call: its protocol and message header, the two rewrites the call chain
// makes (the session identifier in field 1, the login fields of `connect`), and the call's bytes: only its
// head (the message header and the argument record as far as field 1) when the call is large, so that a
// bulk load passes through without being held; the whole call when it is small or has no announced length.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <thrift/protocol/TProtocol.h>

#include "models/request_context.h"
#include "velmar_messages.h"
#include "web/body_budget.h"
#include "web/context.h"
#include "web/outgoing_body.h"

namespace models {

// A call whose field 1 is not the session identifier, or a value of a wire type that carries none.
class ThriftCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ThriftReqContext {
 public:
  // Reads the call's head from `ctx`'s body: the message header and, for a call with a session, the argument
  // record as far as field 1 (in the JSON protocol, whose writers may order fields any way, the fields before
  // it are read and held too). A call without an announced length, or of at most kWholeCallBytes, is read
  // whole. Every read takes messages up to `max_message_bytes` (the request bound); the bytes held are charged
  // to the process's body budget. Throws the protocol's exception for an unreadable message, ThriftCallError
  // when field 1 is not a string, and the body's own errors (413, 400, 503, a lost client) as they come.
  static web::Task<std::shared_ptr<ThriftReqContext>> New(web::Context& ctx, bool binary, uint64_t max_message_bytes);

  // Reads the rest of the body, for a rewrite that needs the whole message (the login fields of `connect`).
  web::Task<> ReadWhole();
  // The call is held whole in the request's body, which the proxy sends as it is then.
  bool IsWhole() const { return whole_; }
  // For a call held only in part: what the proxy sends, the head (rewritten, or as received) and then the
  // rest of the body as it arrives. Once only.
  std::unique_ptr<web::OutgoingBody> TakeOutgoingBody(web::CancelSignal* client_gone);

  // The request context this one wraps (claims, token flag, database, fingerprint).
  SorvaneReqContext& Base() { return base_; }

  bool IsBinary() const { return binary_; }
  const std::string& GetThriftMethod() const { return thrift_method_; }
  // False for the six operations that carry no session.
  bool HasSessionID() const;
  // True for the operations that never get a real session identifier: the six and get_device_parameters.
  bool IsWhitelistedMethod() const;
  const std::string& GetSessionID() const { return session_id_; }

  // Each rewrite starts from the bytes as received and takes effect only when it succeeds; failures throw like
  // New. A call held whole gets a new body, kept beside the one received (the only other copy of the call this
  // context makes); a call held in part gets a new head, its length changed by that of the new identifier.
  // A binary call held whole is spliced where it can be (thrift_binary_splice.h), else copied value by value.
  void SetSessionID(const std::string& session_id);
  // The value-by-value rewrite alone, which SetSessionID falls back to: public so that tests can hold the
  // splice to it.
  void SetSessionIDByCopy(const std::string& session_id);
  // Only for a call held whole (ReadWhole).
  velmar::connect_args GetCredentials() const;
  void SetCredentials(const velmar::connect_args& args);

 private:
  ThriftReqContext(web::Request& request, web::RequestBody& body, SorvaneReqContext& base, bool binary,
                   uint64_t max_message_bytes);

  // Reads until the bytes held have grown to `size` or the body has ended.
  web::Task<> ReadUpTo(uint64_t size);
  // Reads the head from the bytes held: true once it is all there.
  bool ParseHead();
  const std::string& receivedBody() const {
    return !whole_ ? received_ : received_body_ ? *received_body_ : request_.body;
  }
  void updateRequest(std::string body);

  web::Request& request_;
  web::RequestBody& body_;
  SorvaneReqContext& base_;
  bool binary_;
  uint64_t max_message_bytes_;
  web::BodyLease lease_;
  std::optional<uint64_t> length_;  // announced by the client
  bool whole_ = false;
  // A call held in part: the bytes read so far, the end of its head in them, and the rewritten head.
  std::string received_;
  size_t head_end_ = 0;
  std::optional<std::string> new_head_;
  // A call held whole: set once the request's body has been replaced.
  std::optional<std::string> received_body_;
  std::string thrift_method_;
  apache::thrift::protocol::TMessageType message_type_ = apache::thrift::protocol::T_CALL;
  int32_t seq_id_ = 0;
  std::string session_id_;
};

// The context that ThriftExtend stored; throws (answered 500) when there is none.
ThriftReqContext& GetThriftReqContext(web::Context& ctx);

// Calls up to this size are read whole: one read takes them anyway, and a rewrite copies them value by value.
inline constexpr uint64_t kWholeCallBytes = uint64_t{1} << 20;

// True for the six operations whose field 1 is not a session identifier.
bool IsSessionlessMethod(const std::string& method);

}  // namespace models
