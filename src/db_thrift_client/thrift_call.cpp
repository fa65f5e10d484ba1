/*
 * Does the untemplated work of a call: encoding the message, posting it and checking the reply.
 * The record code comes in as callbacks, and the same protocol and sequence number serve both
 * directions. Each failure leaves as an exception, and nothing is retried here.
 */
#include "db_thrift_client/thrift_call.h"

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "db_thrift_client/wire_buffers.h"

namespace db_thrift_client {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TMessageType;

ThriftCaller::ThriftCaller(Protocol protocol, util::Url endpoint, Transport transport)
    : protocol_(protocol), endpoint_(std::move(endpoint)), transport_(std::move(transport)) {}

std::string ThriftCaller::EncodeCall(const char* method, int32_t seqid, const Body& write_args) const {
  MessageWriter writer(protocol_);
  auto& p = writer.Proto();
  p.writeMessageBegin(method, apache::thrift::protocol::T_CALL, seqid);
  write_args(p);
  p.writeMessageEnd();
  return writer.Take();
}

web::Task<web::ClientResponse> ThriftCaller::Post(const CallContext& ctx, std::string body) {
  // The flag is looked at once, before sending; the transport receives only the deadline, so a
  // later Cancel does not reach a request under way through this code.
  if (ctx.cancelled->load()) throw web::TransportError("context canceled");
  web::ClientRequest request;
  request.method = "POST";
  request.url = endpoint_;
  request.headers.Set("Content-Type", "application/x-thrift");
  request.body = std::move(body);
  web::ClientResponse response = co_await transport_(std::move(request), ctx.deadline);
  // Any status but 200 fails before the body is decoded, even another success such as 204.
  if (response.status != 200) {
    throw web::TransportError("HTTP Response code: " + std::to_string(response.status));
  }
  co_return response;
}

void ThriftCaller::DecodeReply(std::string_view bytes, const char* method, int32_t seqid,
                               const Body& read_result) const {
  MessageReader reader(protocol_, bytes, kMaxReplyBytes);
  auto& p = reader.Proto();
  std::string name;
  TMessageType type;
  int32_t reply_seqid = 0;
  p.readMessageBegin(name, type, reply_seqid);
  // Checked ahead of the type, so an exception reply under a different name is reported as a wrong
  // name and its own text is lost.
  if (name != method) {
    throw TApplicationException(TApplicationException::WRONG_METHOD_NAME, std::string(method) + ": wrong method name");
  }
  if (reply_seqid != seqid) {
    throw TApplicationException(TApplicationException::BAD_SEQUENCE_ID,
                                std::string(method) + ": out of order sequence response");
  }
  if (type == apache::thrift::protocol::T_EXCEPTION) {
    TApplicationException failure;
    failure.read(&p);
    p.readMessageEnd();
    throw failure;
  }
  if (type != apache::thrift::protocol::T_REPLY) {
    throw TApplicationException(TApplicationException::INVALID_MESSAGE_TYPE,
                                std::string(method) + ": invalid message type");
  }
  // The result is first touched here, after all header checks; a failure while reading it can
  // leave it partly filled.
  read_result(p);
  p.readMessageEnd();
}

}  // namespace db_thrift_client
