#pragma once
// The request context of a Thrift call: the body as received, its protocol and message header, and the two
// rewrites the call chain makes (the session identifier in field 1, the login fields of `connect`).
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <thrift/protocol/TProtocol.h>

#include "models/request_context.h"
#include "velmar_messages.h"
#include "web/context.h"

namespace models {

// A call whose field 1 is not the session identifier, or a value of a wire type that carries none.
class ThriftCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ThriftReqContext {
 public:
  // Reads the message header of `ctx`'s body and, for a call with a session, its field 1. Every read of the
  // body takes messages up to `max_message_bytes` (the request bound). Throws the protocol's exception for
  // an unreadable message and ThriftCallError when field 1 is not a string.
  static std::shared_ptr<ThriftReqContext> New(web::Context& ctx, bool binary, uint64_t max_message_bytes);

  // The request context this one wraps (claims, token flag, database, fingerprint).
  SorvaneReqContext& Base() { return base_; }

  bool IsBinary() const { return binary_; }
  const std::string& GetThriftMethod() const { return thrift_method_; }
  // False for the six operations that carry no session.
  bool HasSessionID() const;
  // True for the operations that never get a real session identifier: the six and get_device_parameters.
  bool IsWhitelistedMethod() const;
  const std::string& GetSessionID() const { return session_id_; }

  // Each rewrite starts from the body as received and replaces the request's body only when it succeeds;
  // failures throw like New. The body as received is then kept beside its rewritten copy, which is the only
  // other copy of the call this context makes.
  void SetSessionID(const std::string& session_id);
  velmar::connect_args GetCredentials() const;
  void SetCredentials(const velmar::connect_args& args);

 private:
  ThriftReqContext(web::Request& request, SorvaneReqContext& base, bool binary, uint64_t max_message_bytes);

  const std::string& receivedBody() const { return received_body_ ? *received_body_ : request_.body; }
  void updateRequest(std::string body);

  web::Request& request_;
  SorvaneReqContext& base_;
  bool binary_;
  uint64_t max_message_bytes_;
  // Set once the request's body has been replaced.
  std::optional<std::string> received_body_;
  std::string thrift_method_;
  apache::thrift::protocol::TMessageType message_type_ = apache::thrift::protocol::T_CALL;
  int32_t seq_id_ = 0;
  std::string session_id_;
};

// The context that ThriftExtend stored; throws (answered 500) when there is none.
ThriftReqContext& GetThriftReqContext(web::Context& ctx);

// True for the six operations whose field 1 is not a session identifier.
bool IsSessionlessMethod(const std::string& method);

}  // namespace models
