// The client's calling pattern against canned replies: numbering, the reply checks in their order, the
// declared exception before the value, the empty value of a reply that carries neither.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <thrift/TApplicationException.h>

#include "test_context.h"
#include "thrift_test_util.h"
#include "velmar_client.h"
#include "velmar_messages.h"

namespace {

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TMessageType;
using db_thrift_client::CallContext;
using db_thrift_client::MessageReader;
using db_thrift_client::MessageWriter;
using db_thrift_client::Protocol;
using db_thrift_client::ThriftCaller;
using db_thrift_client::VelmarClient;
using thrift_test::Hex;
using thrift_test::ToHex;
using Clock = std::chrono::steady_clock;

// One request as the server saw it. The name, type and seqid are decoded from the Thrift header
// inside the body; the method, content type and host come from the HTTP request around it.
struct Sent {
  std::string method, name;
  TMessageType type;
  int32_t seqid;
  std::string body, content_type, url_host;
  Clock::time_point deadline;
};

// A database server in memory: records what is sent and answers with `reply`.
class CannedServer {
 public:
  // The protocol both decodes requests and encodes replies, and Client hands the same one to the
  // caller, so the two sides agree.
  explicit CannedServer(Protocol protocol = Protocol::kBinary) : protocol_(protocol) {}

  // The client's send function holds a pointer to this server, so the server must outlive the
  // client and stay at its address. No socket is opened; the URL is there to be recorded and
  // checked.
  VelmarClient Client() {
    util::Url url;
    url.scheme = "http";
    url.host = "127.0.0.1:6276";
    url.path = "/";
    return VelmarClient(ThriftCaller(protocol_, url, [this](web::ClientRequest request, Clock::time_point deadline) {
      return Answer(std::move(request), deadline);
    }));
  }

  // The next answers: a function of what was sent.
  std::function<web::ClientResponse(const Sent&)> reply;
  // Filled before reply runs, so a request whose reply throws is counted too.
  std::vector<Sent> sent;

  // A reply message with `result` inside.
  template <class Result>
  std::string Message(const std::string& name, TMessageType type, int32_t seqid, const Result& result) const {
    // The name, type and seqid are free parameters so that a test can build a reply that does not
    // match its call.
    MessageWriter writer(protocol_);
    writer.Proto().writeMessageBegin(name, type, seqid);
    result.Write(writer.Proto());
    writer.Proto().writeMessageEnd();
    return writer.Take();
  }
  template <class Result>
  std::function<web::ClientResponse(const Sent&)> Replying(Result result) {
    // Echoes the name and number of the call, so the reply passes the client's checks and the
    // result alone decides the outcome. The result is copied into the function, which can then
    // answer many calls.
    return [this, result](const Sent& s) {
      return web::ClientResponse{200, {}, Message(s.name, apache::thrift::protocol::T_REPLY, s.seqid, result)};
    };
  }

 private:
  // The request is taken by value, so it lives in the coroutine frame until the answer is made.
  web::Task<web::ClientResponse> Answer(web::ClientRequest request, Clock::time_point deadline) {
    Sent s;
    s.method = request.method;
    s.body = request.body;
    s.content_type = std::string(request.headers.Get("Content-Type").value_or(""));
    s.url_host = request.url.host;
    s.deadline = deadline;
    // Decodes the message header alone; a test that wants the arguments reads them from the stored
    // body.
    MessageReader reader(protocol_, s.body);
    reader.Proto().readMessageBegin(s.name, s.type, s.seqid);
    sent.push_back(s);
    // The function is looked up at call time, so a test may change it between calls on one client.
    // It must be set before the first call, because an empty std::function throws.
    co_return reply(s);
  }
  Protocol protocol_;
};

// The deadline is fixed when the context is made, so calls that share a context share the same 30
// seconds.
CallContext Context() { return CallContext{Clock::now() + std::chrono::seconds(30)}; }

TEST(VelmarClient, NumbersCallsFromOneAndPostsThriftMessages) {
  // Each round makes a new server and client, and both rounds start at number 1, so the numbering
  // belongs to the client and not to the process.
  for (Protocol protocol : {Protocol::kBinary, Protocol::kJson}) {
    CannedServer server(protocol);
    velmar::get_version_result version;
    version.success = "7.2.1";
    server.reply = server.Replying(version);
    auto client = server.Client();
    auto ctx = Context();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(test_support::RunToEnd(client.get_version(ctx)), "7.2.1");
    ASSERT_EQ(server.sent.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(server.sent[i].seqid, i + 1);
      EXPECT_EQ(server.sent[i].name, "get_version");
      EXPECT_EQ(server.sent[i].type, apache::thrift::protocol::T_CALL);
      EXPECT_EQ(server.sent[i].method, "POST");
      EXPECT_EQ(server.sent[i].content_type, "application/x-thrift");
      EXPECT_EQ(server.sent[i].url_host, "127.0.0.1:6276");
      EXPECT_EQ(server.sent[i].deadline, ctx.deadline);  // one deadline for every call of the client
    }
    if (protocol == Protocol::kBinary) {
      // Message header (strict version word, name, seqid), then the empty argument record.
      EXPECT_EQ(ToHex(server.sent[0].body), ToHex(Hex("80010001 0000000b") + "get_version" + Hex("00000001 00")));
    } else {
      // The same header as a JSON array: protocol version, name, type 1 for a call, sequence
      // number, then the empty argument record.
      EXPECT_EQ(server.sent[0].body, R"([1,"get_version",1,1,{}])");
    }
  }
}

TEST(VelmarClient, SendsArgumentsInFieldOrder) {
  CannedServer server;
  // A reply without a value is enough, as the test looks at the request alone.
  server.reply = server.Replying(velmar::connect_result{});
  auto client = server.Client();
  // The temporary context lives to the end of this full expression, and RunToEnd finishes the call
  // within it.
  test_support::RunToEnd(client.connect(Context(), "", "pw", ""));
  velmar::connect_args args;
  MessageReader reader(Protocol::kBinary, server.sent[0].body);
  std::string name;
  TMessageType type;
  int32_t seqid;
  // Moves the reader past the header; the argument record starts right after it.
  reader.Proto().readMessageBegin(name, type, seqid);
  args.Read(reader.Proto());
  EXPECT_EQ(args.passwd, "pw");
  // Each field is type 0b for a string, a two-byte id and a four-byte length: field 1 with length
  // 0, field 2 with length 2 and "pw", field 3 with length 0, then the stop byte. Empty strings
  // are sent, not left out.
  EXPECT_NE(server.sent[0].body.find(Hex("0b0001 00000000 0b0002 00000002") + "pw" + Hex("0b0003 00000000 00")),
            std::string::npos);
}

// The reply gets the server so that it can build messages with it, and check receives what the
// client threw.
struct FailureCase {
  const char* what;
  std::function<web::ClientResponse(CannedServer&, const Sent&)> reply;
  std::function<void(const std::exception&)> check;
};

TEST(VelmarClient, ReplyChecksInTheirOrder) {
  velmar::connect_result ok;
  ok.success = "session";
  // Returns a check that holds its own copies of type and text, since it runs long after this call
  // has returned.
  auto app_error = [](int type, const std::string& text) {
    return [type, text](const std::exception& e) {
      // The pointer form of the cast gives null for another type, so the assertion can print the
      // text of the unexpected exception.
      auto* app = dynamic_cast<const TApplicationException*>(&e);
      ASSERT_NE(app, nullptr) << e.what();
      EXPECT_EQ(app->getType(), type);
      EXPECT_EQ(std::string(e.what()), text);
    };
  };
  // HTTP failures arrive as web::TransportError, which lets a caller tell them from errors
  // reported inside a Thrift reply.
  auto transport_error = [](const std::string& text) {
    return [text](const std::exception& e) {
      ASSERT_NE(dynamic_cast<const web::TransportError*>(&e), nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()), text);
    };
  };
  const FailureCase cases[] = {
      {"another method, whatever its sequence number",
       [&](CannedServer& s, const Sent& m) {
         // Both the name and the number are wrong here. Getting the name error shows that the name
         // is compared before the number.
         return web::ClientResponse{
             200, {}, s.Message("disconnect", apache::thrift::protocol::T_REPLY, m.seqid + 5, ok)};
       },
       app_error(TApplicationException::WRONG_METHOD_NAME, "connect: wrong method name")},
      {"another sequence number with the right method and result",
       [&](CannedServer& s, const Sent& m) {
         // The value in the reply is readable, but a number off by one is enough to refuse it.
         return web::ClientResponse{200, {}, s.Message("connect", apache::thrift::protocol::T_REPLY, m.seqid + 1, ok)};
       },
       app_error(TApplicationException::BAD_SEQUENCE_ID, "connect: out of order sequence response")},
      {"an exception reply with its message",
       [&](CannedServer& s, const Sent& m) {
         MessageWriter w(Protocol::kBinary);
         w.Proto().writeMessageBegin("connect", apache::thrift::protocol::T_EXCEPTION, m.seqid);
         // An exception reply carries Thrift's own record in place of a method result, so it is
         // written by hand and not through Message.
         TApplicationException(TApplicationException::INTERNAL_ERROR, "it broke").write(&w.Proto());
         w.Proto().writeMessageEnd();
         return web::ClientResponse{200, {}, w.Take()};
       },
       app_error(TApplicationException::INTERNAL_ERROR, "it broke")},
      {"an exception reply without a message",
       [&](CannedServer& s, const Sent& m) {
         MessageWriter w(Protocol::kBinary);
         w.Proto().writeMessageBegin("connect", apache::thrift::protocol::T_EXCEPTION, m.seqid);
         // With no message sent, the text falls back to the library's default for the type, and
         // the client adds no method name in front.
         TApplicationException(TApplicationException::UNKNOWN_METHOD).write(&w.Proto());
         w.Proto().writeMessageEnd();
         return web::ClientResponse{200, {}, w.Take()};
       },
       app_error(TApplicationException::UNKNOWN_METHOD, "TApplicationException: Unknown method")},
      {"a message of type call",
       [&](CannedServer& s, const Sent& m) {
         // The record inside is a valid result; the message type alone causes the refusal.
         return web::ClientResponse{200, {}, s.Message("connect", apache::thrift::protocol::T_CALL, m.seqid, ok)};
       },
       app_error(TApplicationException::INVALID_MESSAGE_TYPE, "connect: invalid message type")},
      {"status 503, not read at all",
       [&](CannedServer&, const Sent&) {
         // The body would fail to decode, so an error that names the status shows that the status
         // is checked first.
         return web::ClientResponse{503, {}, "not thrift"};
       },
       transport_error("HTTP Response code: 503")},
      {"another 2xx status",
       [&](CannedServer& s, const Sent& m) {
         // Even a complete reply is refused under 201: success in general is not enough.
         return web::ClientResponse{201, {}, s.Message("connect", apache::thrift::protocol::T_REPLY, m.seqid, ok)};
       },
       transport_error("HTTP Response code: 201")},
      {"a body cut short",
       [&](CannedServer& s, const Sent& m) {
         auto body = s.Message("connect", apache::thrift::protocol::T_REPLY, m.seqid, ok);
         // The message ends with "session" and a stop byte. Dropping four bytes removes the stop
         // byte and "ion", so the string announces seven bytes and has four, and the failure falls
         // inside field 0.
         return web::ClientResponse{200, {}, body.substr(0, body.size() - 4)};
       },
       [](const std::exception& e) {
         EXPECT_NE(dynamic_cast<const apache::thrift::TException*>(&e), nullptr) << e.what();
         EXPECT_TRUE(std::string_view(e.what()).starts_with("error reading field 0: ")) << e.what();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CannedServer server;
    // Adapts the three-part case to the server's one-argument function; the references it captures
    // live as long as this round of the loop.
    server.reply = [&](const Sent& m) { return c.reply(server, m); };
    auto client = server.Client();
    try {
      test_support::RunToEnd(client.connect(Context(), "admin", "pw", "db"));
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const std::exception& e) {
      // Caught by reference, the exception keeps its real type, which the casts in the checks
      // depend on.
      c.check(e);
    }
  }
}

TEST(VelmarClient, DeclaredExceptionComesBeforeTheValue) {
  CannedServer server;
  velmar::connect_result both;
  // Sets both fields at once. A client that looked at success first would return "session" for a
  // refused login.
  both.success = "session";
  both.e.emplace().error_msg = "Authentication failure";
  server.reply = server.Replying(both);
  auto client = server.Client();
  try {
    test_support::RunToEnd(client.connect(Context(), "admin", "wrong", ""));
    FAIL() << "no failure";
  } catch (const velmar::TDBException& e) {
    // The text of what() wraps the message in the record's printed form; error_msg holds the
    // message as sent.
    EXPECT_STREQ(e.what(), "TDBException({ErrorMsg:Authentication failure})");
    EXPECT_EQ(e.error_msg, "Authentication failure");
  }
}

TEST(VelmarClient, ReplyWithNeitherFieldGivesTheEmptyValue) {
  CannedServer server;
  auto client = server.Client();
  auto ctx = Context();
  server.reply = server.Replying(velmar::connect_result{});
  // A string result has no separate missing state, so the caller gets "". The record and list
  // results below come back as an empty optional instead.
  EXPECT_EQ(test_support::RunToEnd(client.connect(ctx, "admin", "pw", "")), "");
  server.reply = server.Replying(velmar::clone_session_result{});
  EXPECT_EQ(test_support::RunToEnd(client.clone_session(ctx, "s")), "");
  server.reply = server.Replying(velmar::get_session_info_result{});
  EXPECT_FALSE(test_support::RunToEnd(client.get_session_info(ctx, "s")).has_value());
  server.reply = server.Replying(velmar::get_databases_result{});
  EXPECT_FALSE(test_support::RunToEnd(client.get_databases(ctx, "s")).has_value());  // no list, not an empty one
  velmar::get_databases_result empty_list;
  // Makes the field present with no elements, which must reach the caller as a list and not as a
  // missing value.
  empty_list.success.emplace();
  server.reply = server.Replying(empty_list);
  auto empty = test_support::RunToEnd(client.get_databases(ctx, "s"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  server.reply = server.Replying(velmar::sql_execute_result{});
  EXPECT_FALSE(test_support::RunToEnd(client.sql_execute(ctx, "s", "SELECT 1", true, "n", -1, -1)).has_value());
  server.reply = server.Replying(velmar::disconnect_result{});
  // A method without a return value has nothing to report, so completing without an exception is
  // its success.
  EXPECT_NO_THROW(test_support::RunToEnd(client.disconnect(ctx, "s")));
  server.reply = server.Replying(velmar::switch_database_result{});
  EXPECT_NO_THROW(test_support::RunToEnd(client.switch_database(ctx, "s", "db")));
  // Eight calls were made on this one client; an empty reply neither skips a number nor starts the
  // count again.
  EXPECT_EQ(server.sent.back().seqid, 8);
}

TEST(VelmarClient, GivesTheRepliedValues) {
  CannedServer server;
  auto client = server.Client();
  auto ctx = Context();
  velmar::get_session_info_result info;
  // Creates the optional record before its fields are set; the arrow on the next line relies on
  // it.
  info.success.emplace().database = "db";
  info.success->is_super = true;
  server.reply = server.Replying(info);
  auto got = test_support::RunToEnd(client.get_session_info(ctx, "s"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->database, "db");
  EXPECT_TRUE(got->is_super);

  velmar::get_databases_result databases;
  // Creates two default records, which are then filled by index.
  databases.success.emplace(2);
  (*databases.success)[0].db_name = "a";
  (*databases.success)[1].db_name = "B";
  server.reply = server.Replying(databases);
  auto list = test_support::RunToEnd(client.get_databases(ctx, "s"));
  ASSERT_TRUE(list);
  // Stops before the element access below could go past the end of a shorter list.
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].db_name, "B");
}

TEST(VelmarClient, TransportFailuresPassUnchangedAndACancelledContextSendsNothing) {
  CannedServer server;
  // The return type has to be spelled out: a body that just throws would be deduced as void and
  // would not fit the reply function.
  server.reply = [](const Sent&) -> web::ClientResponse { throw web::TransportError("deadline exceeded"); };
  auto client = server.Client();
  auto ctx = Context();
  EXPECT_THROW(
      {
        try {
          test_support::RunToEnd(client.get_version(ctx));
        } catch (const web::TransportError& e) {
          EXPECT_STREQ(e.what(), "deadline exceeded");
          // Thrown again so that the outer EXPECT_THROW sees the type after the text has been
          // checked here.
          throw;
        }
      },
      web::TransportError);
  ctx.Cancel();
  EXPECT_THROW(test_support::RunToEnd(client.get_version(ctx)), web::TransportError);
  // The first call was recorded before its reply threw, which makes one. The call on the cancelled
  // context failed without reaching the server, or there would be two.
  EXPECT_EQ(server.sent.size(), 1u);
}

}  // namespace
