/*
 * Builds Thrift calls in memory, in the binary and the JSON protocol, and checks what a request
 * context reads from them and what it leaves in the request after a rewrite. The usual path is: a
 * Fields callback writes the arguments, Message wraps them in a call, Exchange holds that as a
 * request, NewCall reads its head, and SetSessionID or SetCredentials replaces the body. The
 * result is mostly compared byte for byte with a second call written directly with the new values.
 * Calls too large to be held whole are pulled out through SentBody instead. The later tests cover
 * the binary splice against the plain copy, the content type rules and the decryption of
 * credentials.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <thrift/Thrift.h>

#include "common/decrypt_string.h"
#include "db_thrift_client/thrift_call.h"
#include "db_thrift_client/wire_buffers.h"
#include "fuzz_finding.h"
#include "middlewares/thrift_content_type.h"
#include "models/thrift_binary_splice.h"
#include "models/thrift_req_context.h"
#include "session_rewrite_outcome.h"
#include "test_context.h"
#include "thrift_test_util.h"

namespace {

using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TType;
using db_thrift_client::Protocol;
using thrift_test::Hex;
using namespace apache::thrift::protocol;

// The call's context as the Thrift route makes it.
std::shared_ptr<models::ThriftReqContext> NewCall(web::Context& ctx, bool binary, uint64_t bound) {
  // New is a task, so it is run to its end here; whatever it throws while reading the head comes
  // out of this call, which is where the refusal tests expect it.
  return test_support::RunToEnd(models::ThriftReqContext::New(ctx, binary, bound));
}

// The server's bound on a request body.
constexpr uint64_t kRequestBound = uint64_t{1} << 30;

// Writes the fields of an argument record (without its begin, stop and end).
using Fields = std::function<void(TProtocol&)>;

// One request with its context. The request and response are declared before ctx because members
// are initialised in order of declaration and ctx is built from both. A rewrite shows up in
// request.body, so the Exchange has to outlive the call made from it.
struct Exchange {
  web::Request request;
  web::Response response;
  test_support::NoStreamContext ctx{request, response};

  // The body goes into the request after ctx has been built on it, but before any NewCall, which
  // is the step that reads it.
  explicit Exchange(std::string body) {
    request.body = std::move(body);
    ctx.Set(std::make_shared<models::SorvaneReqContext>());
  }
};

// The callback writes fields only; the field stop is added here, so a callback that wrote its own
// at the top level would end the record early. The default sequence number 7 matters to the splice
// tests, whose heads are given as T_CALL with 7 and must agree with the message.
std::string Message(Protocol protocol, const std::string& method, const Fields& fields, int32_t seq_id = 7,
                    TMessageType type = T_CALL) {
  db_thrift_client::MessageWriter writer(protocol);
  TProtocol& out = writer.Proto();
  out.writeMessageBegin(method, type, seq_id);
  out.writeStructBegin("args");
  fields(out);
  out.writeFieldStop();
  out.writeStructEnd();
  out.writeMessageEnd();
  return writer.Take();
}

// Puts the session in field 1 and then whatever `rest` writes. Both arguments are captured by
// value, so the returned callback can be kept in a table of cases after the arguments are gone.
// Field names are not sent in either protocol; only the id and the type reach the body.
Fields SessionField(
    const std::string& session, const Fields& rest = [](TProtocol&) {}) {
  return [session, rest](TProtocol& out) {
    out.writeFieldBegin("session", T_STRING, 1);
    out.writeString(session);
    out.writeFieldEnd();
    rest(out);
  };
}

// Nothing checks that `write` produces a value of the declared type. Some cases depend on that and
// write a container header with no elements after it.
template <class Write>
void Field(TProtocol& out, TType type, int16_t id, Write write) {
  out.writeFieldBegin("f", type, id);
  write();
  out.writeFieldEnd();
}

// Every wire type, nested records, a map of lists, a set, an empty map and binary bytes.
void EveryKindOfField(TProtocol& out) {
  // The value is -(2^53 + 1), which a double cannot hold: a copy that went through floating point
  // would come out as -9007199254740992.
  Field(out, T_I64, 2, [&] { out.writeI64(-9007199254740993LL); });
  Field(out, T_STRUCT, 3, [&] {
    out.writeStructBegin("inner");
    Field(out, T_BOOL, 1, [&] { out.writeBool(true); });
    Field(out, T_BYTE, 2, [&] { out.writeByte(-7); });
    Field(out, T_I16, 3, [&] { out.writeI16(-300); });
    Field(out, T_I32, 5, [&] { out.writeI32(123456); });
    // Id 4 is written after id 5 on purpose. The copy has to keep the order in which fields
    // arrive, and one that sorted them by id would give different bytes.
    Field(out, T_DOUBLE, 4, [&] { out.writeDouble(0.25); });
    Field(out, T_STRUCT, 9, [&] {
      out.writeStructBegin("deeper");
      // The length 9 is given because the first byte is NUL, which would otherwise end the literal
      // at once. With 0xff in it as well, the value is not valid text and has to be carried as
      // plain bytes.
      Field(out, T_STRING, 1, [&] { out.writeBinary(std::string("\0\xff\x01 bytes", 9)); });
      out.writeFieldStop();
      out.writeStructEnd();
    });
    out.writeFieldStop();
    out.writeStructEnd();
  });
  Field(out, T_MAP, 4, [&] {
    out.writeMapBegin(T_STRING, T_LIST, 2);
    for (const char* table : {"flights", "zips"}) {
      out.writeString(table);
      out.writeListBegin(T_STRING, 2);
      out.writeString("a");
      out.writeString(table);
      out.writeListEnd();
    }
    out.writeMapEnd();
  });
  Field(out, T_SET, 6, [&] {
    out.writeSetBegin(T_I32, 3);
    for (int32_t v : {3, 1, 2}) out.writeI32(v);
    out.writeSetEnd();
  });
  // An empty map still names its key and value types in the header, so those must be copied even
  // though no element follows.
  Field(out, T_MAP, 7, [&] {
    out.writeMapBegin(T_I32, T_STRUCT, 0);
    out.writeMapEnd();
  });
  // A record inside a list has no field header of its own; only its field stop tells the reader
  // where the item ends.
  Field(out, T_LIST, 8, [&] {
    out.writeListBegin(T_STRUCT, 1);
    out.writeStructBegin("item");
    Field(out, T_LIST, 1, [&] {
      out.writeListBegin(T_DOUBLE, 2);
      out.writeDouble(1.5);
      out.writeDouble(-2);
      out.writeListEnd();
    });
    out.writeFieldStop();
    out.writeStructEnd();
    out.writeListEnd();
  });
}

// `depth` lists inside each other in field 2.
Fields NestedLists(int depth) {
  // The outer lists hold one list each and the innermost is an empty list of integers. Depth 3
  // writes two headers of T_LIST with count 1, one of T_I32 with count 0, then three ends. The
  // ends add nothing in binary but close the brackets in JSON.
  return [depth](TProtocol& out) {
    Field(out, T_LIST, 2, [&] {
      for (int i = 1; i < depth; ++i) out.writeListBegin(T_LIST, 1);
      out.writeListBegin(T_I32, 0);
      for (int i = 0; i < depth; ++i) out.writeListEnd();
    });
  };
}

// Runs a test once for each protocol. The parameter picks both the writer that builds the message
// and the `binary` flag given to the context, so the two cannot disagree.
class ThriftReqContextTest : public testing::TestWithParam<Protocol> {
 protected:
  Protocol protocol() const { return GetParam(); }
  bool binary() const { return GetParam() == Protocol::kBinary; }
  std::string Msg(const std::string& method, const Fields& fields, int32_t seq_id = 7) const {
    return Message(protocol(), method, fields, seq_id);
  }
};

// The generator names the instances Binary and Json, where the default would be a bare index.
INSTANTIATE_TEST_SUITE_P(Protocols, ThriftReqContextTest, testing::Values(Protocol::kBinary, Protocol::kJson),
                         [](const auto& info) { return info.param == Protocol::kBinary ? "Binary" : "Json"; });

// Whether a session is needed depends on the method, not only on the fields: sql_execute fails
// without a string in field 1, while get_version passes with no field. The whitelist is a separate
// matter, since get_device_parameters is on it and still needs its session. For connect, field 1
// may be a string and yet is not reported as a session.
TEST_P(ThriftReqContextTest, FieldOneRules) {
  const Fields empty = [](TProtocol&) {};
  const Fields integer_first = [](TProtocol& out) { Field(out, T_I32, 1, [&] { out.writeI32(5); }); };
  const Fields second_first = [](TProtocol& out) { Field(out, T_STRING, 2, [&] { out.writeString("x"); }); };
  // Rows with ok == false leave out the last three members. These are then empty or false and are
  // not looked at, because the loop moves on after checking the error.
  struct Case {
    std::string method;
    Fields fields;
    bool ok;
    std::string session;
    bool has_session, whitelisted;
  };
  const std::vector<Case> cases = {
      {"sql_execute", SessionField("abc", EveryKindOfField), true, "abc", true, false},
      {"get_device_parameters", SessionField("x"), true, "x", true, true},
      {"connect", SessionField("admin"), true, "", false, true},
      {"get_version", empty, true, "", false, true},
      {"krb5_connect", integer_first, true, "", false, true},
      {"execute_query_step", second_first, true, "", false, true},
      {"execute_next_render_step", empty, true, "", false, true},
      {"broadcast_serialized_rows", empty, true, "", false, true},
      {"sql_execute", second_first, false},
      {"sql_execute", integer_first, false},
      {"sql_execute", empty, false},
      {"get_device_parameters", empty, false},
      {"an_operation_nobody_knows", SessionField("s"), true, "s", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Exchange exchange(Msg(c.method, c.fields));
    if (!c.ok) {
      // The exception is caught by hand because its text is checked too. One of another type is
      // not caught here and fails the test.
      try {
        NewCall(exchange.ctx, binary(), kRequestBound);
        ADD_FAILURE() << "no error";
      } catch (const models::ThriftCallError& e) {
        EXPECT_STREQ(e.what(), "Could not get session id from thrift call");
      }
      continue;
    }
    auto call = NewCall(exchange.ctx, binary(), kRequestBound);
    EXPECT_EQ(call->GetThriftMethod(), c.method);
    EXPECT_EQ(call->GetSessionID(), c.session);
    EXPECT_EQ(call->HasSessionID(), c.has_session);
    EXPECT_EQ(call->IsWhitelistedMethod(), c.whitelisted);
    EXPECT_EQ(call->IsBinary(), binary());
  }
}

// Found by fuzzing: the JSON runtime reads an escaped NUL back as nothing, so the database server would see
// another method than the one checked here. The fuzzing input starts with the byte that chose the protocol.
TEST_P(ThriftReqContextTest, MethodNameWithAControlCharacterIsRefused) {
  // The length 8 keeps the embedded NUL; without it the name would be just "co". In the second
  // body the escape \x01 ends before the n, which is not a hexadecimal digit.
  const std::string method("co\0nnect", 8);
  std::vector<std::string> bodies = {Msg(method, SessionField("s")), Msg("co\x01nnect", SessionField("s"))};
  if (!binary()) {
    // Only JSON can spell the character in more than one way: here the NUL stands raw in the text,
    // so the length 36 is needed, and the next body has it as a six-character escape that the
    // reader must decode.
    bodies.push_back(std::string("[1,\"co\0nnect\",1,7,{\"1\":{\"str\":\"s\"}}]", 36));
    bodies.push_back(R"([1,"co\u0000nnect",1,7,{"1":{"str":"s"}}])");
    bodies.push_back(test_support::FuzzFinding("thrift_req_context_method_changed", 1));
  }
  for (const std::string& body : bodies) {
    Exchange exchange(body);
    EXPECT_ANY_THROW(NewCall(exchange.ctx, binary(), kRequestBound)) << body;
  }
}

// Found by fuzzing: a call in the unversioned binary form may carry any byte as its message type, which the
// rewritten call (versioned) could not carry, so it did not read back. Only the defined types are taken. (The
// fuzzing input starts with the byte that chose the protocol.)
TEST_P(ThriftReqContextTest, UnknownMessageTypeIsRefused) {
  // 0 and 5 are the nearest values outside the defined message types, which run from T_CALL (1) to
  // T_ONEWAY (4).
  std::vector<std::string> bodies = {Message(protocol(), "sql_execute", SessionField("s"), 7, TMessageType(0)),
                                     Message(protocol(), "sql_execute", SessionField("s"), 7, TMessageType(5))};
  if (binary()) {
    bodies.push_back(test_support::FuzzFinding("thrift_req_context_old_binary_form_message_type", 1));
  }
  for (const std::string& body : bodies) {
    Exchange exchange(body);
    EXPECT_ANY_THROW(NewCall(exchange.ctx, binary(), kRequestBound)) << body;
  }
}

TEST_P(ThriftReqContextTest, UnreadableBodyIsRefused) {
  // Twelve bytes end inside the method name in both protocols. In binary they are the version
  // word, the name length and "sql_"; in JSON they are [1," and "sql_exec".
  for (std::string body :
       {std::string(), std::string("not thrift"), Msg("sql_execute", SessionField("s")).substr(0, 12)}) {
    Exchange exchange(body);
    EXPECT_ANY_THROW(NewCall(exchange.ctx, binary(), kRequestBound)) << body;
  }
}

TEST_P(ThriftReqContextTest, SetSessionIDCopiesEveryOtherValueUnchanged) {
  // The sequence number is negative so that its sign has to survive the copy along with the field
  // values.
  Exchange exchange(Msg("get_result_row_for_pixel", SessionField("QHQZKJG", EveryKindOfField), -42));
  auto call = NewCall(exchange.ctx, binary(), kRequestBound);
  call->SetSessionID("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(exchange.request.body,
            Msg("get_result_row_for_pixel", SessionField("0123456789abcdef0123456789abcdef", EveryKindOfField), -42));
  // The context keeps what it read.
  EXPECT_EQ(call->GetSessionID(), "QHQZKJG");
}

TEST_P(ThriftReqContextTest, MessageTypeAndSequenceNumberAreKept) {
  // Written out by hand because Msg can only make a T_CALL. The sequence number is the largest a
  // signed 32-bit integer holds.
  db_thrift_client::MessageWriter writer(protocol());
  writer.Proto().writeMessageBegin("sql_validate", T_ONEWAY, 2147483647);
  writer.Proto().writeStructBegin("");
  SessionField("old")(writer.Proto());
  writer.Proto().writeFieldStop();
  writer.Proto().writeStructEnd();
  writer.Proto().writeMessageEnd();
  Exchange exchange(writer.Take());
  NewCall(exchange.ctx, binary(), kRequestBound)->SetSessionID("new");

  // The header is read back, not compared as bytes, so a lost message type or number shows up as
  // the value itself.
  db_thrift_client::MessageReader reader(protocol(), exchange.request.body);
  std::string name;
  TMessageType type;
  int32_t seq_id;
  reader.Proto().readMessageBegin(name, type, seq_id);
  EXPECT_EQ(name, "sql_validate");
  EXPECT_EQ(type, T_ONEWAY);
  EXPECT_EQ(seq_id, 2147483647);
}

TEST_P(ThriftReqContextTest, TwoRewritesEachStartFromTheReceivedBody) {
  const std::string received = Msg("sql_execute", SessionField("browser", EveryKindOfField));
  Exchange exchange(received);
  auto call = NewCall(exchange.ctx, binary(), kRequestBound);
  call->SetSessionID("first");
  // An empty session is written as an empty string in field 1; the field is not left out. Nothing
  // of "first" may remain, since this rewrite does not build on the one before it.
  call->SetSessionID("");
  EXPECT_EQ(exchange.request.body, Msg("sql_execute", SessionField("", EveryKindOfField)));
}

TEST_P(ThriftReqContextTest, BytesAfterTheArgumentsAreDropped) {
  // The copy ends at the stop of the argument record, so the text appended here has no counterpart
  // in the expected body.
  Exchange exchange(Msg("sql_execute", SessionField("s")) + "trailing garbage");
  NewCall(exchange.ctx, binary(), kRequestBound)->SetSessionID("t");
  EXPECT_EQ(exchange.request.body, Msg("sql_execute", SessionField("t")));
}

TEST_P(ThriftReqContextTest, FailedRewriteKeepsTheBody) {
  const Fields unknown_type = [](TProtocol& out) {
    // A list whose element type carries no value; a JSON message cannot even name one.
    Field(out, T_LIST, 2, [&] {
      out.writeListBegin(T_STRING, 1);
      out.writeString("x");
      out.writeListEnd();
    });
  };
  struct Case {
    const char* name;
    std::string body;
  };
  std::string cut = Msg("sql_execute", SessionField("s", EveryKindOfField));
  // Twelve bytes are cut from the far end, well past the session. The head can still be read and
  // NewCall succeeds, so the failure falls in SetSessionID, where this test needs it.
  cut.resize(cut.size() - 12);
  // 65 lists are one more than the deepest nesting that is copied.
  std::vector<Case> cases = {{"cut short", cut},
                             {"nested too deeply", Msg("sql_execute", SessionField("s", NestedLists(65)))}};
  if (binary()) {
    // Element type 1 (void) carries no value.
    std::string body = Msg("sql_execute", SessionField("s", unknown_type));
    // The header reads: 0f for a list field, 0002 for its id, 0b for string elements, 00000001 for
    // the count. Only the element type is changed, to 01, so the message keeps its length and the
    // other bytes.
    const std::string list_header = Hex("0f 0002 0b 00000001");
    body.replace(body.find(list_header), list_header.size(), Hex("0f 0002 01 00000001"));
    cases.push_back({"unknown element type", body});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange exchange(c.body);
    auto call = NewCall(exchange.ctx, binary(), kRequestBound);
    EXPECT_ANY_THROW(call->SetSessionID("new"));
    // The body must be replaced only once the new one is complete; a rewrite that wrote into it on
    // the way would leave a mixture of old and new here.
    EXPECT_EQ(exchange.request.body, c.body);
  }
}

TEST_P(ThriftReqContextTest, NestingUpToTheLimitIsCopied) {
  // 64 is the last depth that is copied, one less than the case refused in the test above.
  Exchange exchange(Msg("sql_execute", SessionField("s", NestedLists(64))));
  NewCall(exchange.ctx, binary(), kRequestBound)->SetSessionID("t");
  EXPECT_EQ(exchange.request.body, Msg("sql_execute", SessionField("t", NestedLists(64))));
}

// The bound is inclusive: a body of exactly that many bytes is taken, and with the bound one byte
// lower the same body is refused while the context is being made.
TEST_P(ThriftReqContextTest, ABodyOverTheGivenBoundIsRefused) {
  const std::string body = Msg("sql_execute", SessionField("s"));
  Exchange over(body);
  EXPECT_THROW(NewCall(over.ctx, binary(), body.size() - 1), apache::thrift::transport::TTransportException);
  Exchange at(body);
  NewCall(at.ctx, binary(), body.size())->SetSessionID("t");
  EXPECT_EQ(at.request.body, Msg("sql_execute", SessionField("t")));
}

// Everything the proxy would send of a call held in part.
std::string SentBody(models::ThriftReqContext& call) {
  std::shared_ptr<web::OutgoingBody> body = call.TakeOutgoingBody(nullptr);
  // The body is passed as a parameter and not captured. A coroutine keeps its parameters in its
  // own frame, whereas captures stay in the lambda object and are gone when that is destroyed.
  return test_support::RunToEnd([](std::shared_ptr<web::OutgoingBody> body) -> web::Task<std::string> {
    std::string sent(body->Length(), '\0');
    // A Pull may deliver less than was asked for, so the counts are added up and the next one
    // writes behind what is already there, until Length() bytes are filled.
    size_t filled = 0;
    while (filled < sent.size()) filled += co_await body->Pull(sent.data() + filled, sent.size() - filled);
    co_return sent;
  }(body));
}

// A call above the runtime's own limit on a message (100 MB) and above what is read whole is held only as far
// as its head: the rewritten head followed by the rest as received make the message a whole rewrite would.
// In the JSON protocol field 1 may come after the others: they are held with the head, and kept in their place.
TEST(ThriftReqContextLargeCallTest, ALargeCallIsHeldOnlyAsFarAsItsHead) {
  // 101 << 20 is 105,906,176 bytes, just over the limit of 100 MB.
  const std::string payload(101 << 20, '\x7f');
  const Fields load = [&](TProtocol& out) { Field(out, T_STRING, 3, [&] { out.writeBinary(payload); }); };
  // Field 3 is kept small when the session follows it, because all of it must be held before field
  // 1 is found. 2 MiB grow to about 2.8 million characters as base64 in JSON, which fits the 8 MiB
  // allowed for that case.
  const Fields small = [&](TProtocol& out) {
    Field(out, T_STRING, 3, [&] { out.writeBinary(std::string(2 << 20, 'j')); });
  };
  const auto session_last = [](const Fields& before, const std::string& session) -> Fields {
    return [=](TProtocol& out) {
      before(out);
      SessionField(session)(out);
    };
  };
  struct Case {
    const char* name;
    Protocol protocol;
    Fields received, rewritten;
    uint64_t most_read;  // of the body, before the proxy sends it
  };
  const std::vector<Case> cases = {
      {"binary", Protocol::kBinary, SessionField("substitute", load), SessionField("real", load), 64 << 10},
      {"json", Protocol::kJson, SessionField("substitute", load), SessionField("real", load), 64 << 10},
      {"json, field 1 last", Protocol::kJson, session_last(small, "substitute"), session_last(small, "real"), 8 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool binary = c.protocol == Protocol::kBinary;
    // Both ways out are tried: with a rewrite the new head goes before the rest, and without one
    // the bytes must be exactly those received. A fresh Exchange is made each time.
    for (bool rewrite : {true, false}) {
      const std::string received = Message(c.protocol, "load_table_binary_arrow", c.received);
      Exchange exchange(received);
      auto call = NewCall(exchange.ctx, binary, kRequestBound);
      EXPECT_FALSE(call->IsWhole());
      // This has to be checked before SentBody, which pulls in the rest of the body and would
      // raise the count.
      EXPECT_LE(exchange.ctx.Body().Received(), c.most_read);
      EXPECT_EQ(call->GetSessionID(), "substitute");
      if (rewrite) call->SetSessionID("real");
      // Compared without printing: a failure would otherwise print 200 MB.
      const std::string expected = rewrite ? Message(c.protocol, "load_table_binary_arrow", c.rewritten) : received;
      EXPECT_TRUE(SentBody(*call) == expected) << (rewrite ? "rewritten" : "as received");
    }
  }
}

// Garbage whose first bytes read as an unversioned name of 1.8 GB: refused once a head that long is plainly
// not one, not after the whole body has been read.
TEST(ThriftReqContextLargeCallTest, ABinaryHeadThatNeverEndsIsRefusedEarly) {
  // The letter l is 0x6c, so the first four bytes make 0x6c6c6c6c, or 1,819,044,972. The top bit
  // is clear, so they read as the length of a name and not as a version word.
  Exchange exchange(std::string(16 << 20, 'l'));
  EXPECT_THROW(NewCall(exchange.ctx, true, kRequestBound), apache::thrift::TException);
  EXPECT_LE(exchange.ctx.Body().Received(), uint64_t{2} << 20);
}

// A JSON writer may put field 1 after the others; a binary call must begin with it.
TEST_P(ThriftReqContextTest, FieldOneAfterOtherFields) {
  // Id 2 occurs twice, here as an integer and again in EveryKindOfField. The rewrite keeps both
  // where they stand, because it copies field by field and does not collect them by id.
  const Fields session_second = [](TProtocol& out) {
    Field(out, T_I32, 2, [&] { out.writeI32(5); });
    SessionField("s", EveryKindOfField)(out);
  };
  Exchange exchange(Msg("sql_execute", session_second));
  // The same order of fields is an error in binary, raised while the context is made, so there is
  // no call to go on with.
  if (binary()) {
    EXPECT_THROW(NewCall(exchange.ctx, true, kRequestBound), models::ThriftCallError);
    return;
  }
  auto call = NewCall(exchange.ctx, false, kRequestBound);
  EXPECT_EQ(call->GetSessionID(), "s");
  call->SetSessionID("t");
  EXPECT_EQ(exchange.request.body, Msg("sql_execute", [](TProtocol& out) {
              Field(out, T_I32, 2, [&] { out.writeI32(5); });
              SessionField("t", EveryKindOfField)(out);
            }));
}

TEST_P(ThriftReqContextTest, CredentialsAreReadAndWrittenBack) {
  // Unlike a session rewrite, which copies the other fields, SetCredentials writes the record anew
  // from user, password and database name. That is why field 4 is gone from the expected body
  // while the sequence number 3 stays.
  const Fields login = [](TProtocol& out) {
    Field(out, T_STRING, 1, [&] { out.writeString("enc-user"); });
    Field(out, T_STRING, 2, [&] { out.writeString("enc-pass"); });
    Field(out, T_STRING, 3, [&] { out.writeString("enc-db"); });
    Field(out, T_I32, 4, [&] { out.writeI32(99); });  // not part of the login: not written again
  };
  Exchange exchange(Msg("connect", login, 3));
  auto call = NewCall(exchange.ctx, binary(), kRequestBound);
  velmar::connect_args credentials = call->GetCredentials();
  EXPECT_EQ(credentials.user, "enc-user");
  EXPECT_EQ(credentials.passwd, "enc-pass");
  EXPECT_EQ(credentials.dbname, "enc-db");

  credentials.user = "admin";
  // An empty password is still written, as an empty string in field 2.
  credentials.passwd = "";
  credentials.dbname = "velmar";
  call->SetCredentials(credentials);
  const Fields plain = [](TProtocol& out) {
    Field(out, T_STRING, 1, [&] { out.writeString("admin"); });
    Field(out, T_STRING, 2, [&] { out.writeString(""); });
    Field(out, T_STRING, 3, [&] { out.writeString("velmar"); });
  };
  EXPECT_EQ(exchange.request.body, Msg("connect", plain, 3));
}

TEST(ThriftReqContextBinary, LongerOrShorterIdentifierChangesTheLengthByTheDifference) {
  // A binary string has a length prefix of fixed size, so only its own bytes change the total. The
  // session here has 23 characters: an empty one makes the body 23 bytes shorter, and "short"
  // makes it 18 shorter.
  const std::string received =
      Message(Protocol::kBinary, "sql_execute", SessionField("QHQZKJG_DQTM_NAFTHKY_DN", EveryKindOfField));
  for (std::string session : {"", "short", "a-much-longer-session-identifier-than-the-substitute"}) {
    Exchange exchange(received);
    NewCall(exchange.ctx, true, kRequestBound)->SetSessionID(session);
    // The sizes are cast to signed values first, because the difference is negative for the
    // shorter sessions and would wrap around in size_t.
    EXPECT_EQ(static_cast<long>(exchange.request.body.size()) - static_cast<long>(received.size()),
              static_cast<long>(session.size()) - 23);
  }
}

TEST(ThriftReqContextBinary, UnversionedHeaderComesOutVersioned) {
  const std::string versioned = Message(Protocol::kBinary, "get_status", SessionField("s"), 5);
  // The older header form: name length, name, type byte, sequence number.
  const std::string args = versioned.substr(4 + 4 + 10 + 4);
  // The arguments are taken from behind the 22 bytes of the versioned header: version word, name
  // length, ten letters of name and sequence number. The older header takes 4 + 10 + 1 + 4 = 19
  // bytes, so the rewritten body is three bytes longer.
  const std::string unversioned = Hex("0000000a") + "get_status" + Hex("01 00000005") + args;
  Exchange exchange(unversioned);
  auto call = NewCall(exchange.ctx, true, kRequestBound);
  EXPECT_EQ(call->GetThriftMethod(), "get_status");
  // The session stays the same, so the header is the only thing that can differ between the
  // received and the rewritten body.
  call->SetSessionID("s");
  EXPECT_EQ(exchange.request.body, versioned);
}

TEST(ThriftReqContextBinary, ContainerCountBeyondTheBodyIsRefused) {
  std::string body = Message(Protocol::kBinary, "sql_execute", SessionField("s", [](TProtocol& out) {
                               Field(out, T_LIST, 2, [&] {
                                 // The header promises 2,147,483,647 integers and not one follows.
                                 // The head does not reach this far, so the context is made
                                 // without complaint and the count is met only by SetSessionID.
                                 out.writeListBegin(T_I64, 0x7fffffff);
                                 out.writeListEnd();
                               });
                             }));
  Exchange exchange(body);
  auto call = NewCall(exchange.ctx, true, kRequestBound);
  EXPECT_THROW(call->SetSessionID("t"), apache::thrift::TException);
  EXPECT_EQ(exchange.request.body, body);
}

TEST(ThriftReqContextBinary, UnknownFieldTypeIsRefused) {
  // Field 2 with wire type 1 (void).
  std::string body = Message(Protocol::kBinary, "sql_execute", SessionField("s"));
  // The last byte of a binary message is the stop of the argument record, so the new field header
  // goes in just before it and is read as one more field.
  body.insert(body.size() - 1, Hex("01 0002"));
  Exchange exchange(body);
  auto call = NewCall(exchange.ctx, true, kRequestBound);
  // A Thrift TException is not a std::runtime_error, so it would pass this handler and fail the
  // test. That ties the check to the copier's own error and its text.
  try {
    call->SetSessionID("t");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown thrift field type");
  }
  EXPECT_EQ(exchange.request.body, body);
}

// A binary call held whole is spliced where its bytes allow, and only there; with or without the splice,
// SetSessionID leaves the same body, or fails the same way.
TEST(ThriftReqContextBinary, SpliceGivesWhatTheCopyGives) {
  const std::string kNew = "0123456789abcdef0123456789abcdef";
  // The head must describe the message it is used with. These values match what Message writes by
  // default; the case with sequence number 8 departs from them deliberately.
  const models::BinaryCallHead head{"sql_execute", T_CALL, 7};
  const auto call = [](const Fields& fields) { return Message(Protocol::kBinary, "sql_execute", fields); };
  // A call whose bytes `from` (hex) are changed to `to`.
  const auto patched = [](std::string body, const char* from, const char* to) {
    // Only the first match is changed, so a pattern has to be long enough to hit the intended
    // field first. A failed expectation does not stop the lambda, hence the second check for npos,
    // with which replace would throw.
    const size_t at = body.find(Hex(from));
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? body : body.replace(at, Hex(from).size(), Hex(to));
  };
  // Writes the header alone. The count is then false unless it is 0, and 0xffffffff is read back
  // as -1 because counts are signed.
  const auto list_of = [](TType type, uint32_t count) -> Fields {
    return [=](TProtocol& out) { Field(out, T_LIST, 2, [&] { out.writeListBegin(type, count); }); };
  };
  const Fields empty_containers = [](TProtocol& out) {
    Field(out, T_LIST, 2, [&] { out.writeListBegin(T_STRUCT, 0); });
    Field(out, T_SET, 3, [&] { out.writeSetBegin(T_STRING, 0); });
    Field(out, T_MAP, 4, [&] { out.writeMapBegin(T_MAP, T_LIST, 0); });
    Field(out, T_STRUCT, 5, [&] { out.writeFieldStop(); });
    Field(out, T_STRING, 6, [&] { out.writeString(""); });
  };
  // A bool travels as one byte. The reader takes any value but 0 as true and the writer then puts
  // 1, so a byte of 2 comes out of a copy as 1. A splice would keep the 2, which is why the
  // patched variants must not be spliced.
  const Fields flags = [](TProtocol& out) {
    Field(out, T_BOOL, 9, [&] { out.writeBool(true); });
    Field(out, T_LIST, 10, [&] {
      out.writeListBegin(T_BOOL, 2);
      out.writeBool(false);
      out.writeBool(true);
    });
  };
  const Fields text = [](TProtocol& out) { Field(out, T_STRING, 2, [&] { out.writeString("abc"); }); };
  const std::string every_kind = call(SessionField("QHQZKJG_DQTM_NAFTHKY_DN", EveryKindOfField));
  const std::string versioned = call(SessionField("s"));

  struct Case {
    std::string name, body;
    bool spliced;
  };
  // The flag says whether the splice may take the call, not whether the call is good. 64 nested
  // lists and the unversioned form are left to the copy, which handles them, while a negative
  // length or a count beyond the bytes makes the copy fail too.
  std::vector<Case> cases = {
      {"every kind of value", every_kind, true},
      {"the session alone", call(SessionField("s")), true},
      {"an empty session", call(SessionField("")), true},
      {"empty containers and record", call(SessionField("s", empty_containers)), true},
      {"bools of 0 and 1", call(SessionField("s", flags)), true},
      {"bytes after the record", every_kind + std::string("\0trailing", 9), true},
      {"nested one short of the copier's limit", call(SessionField("s", NestedLists(63))), true},
      {"nested at the copier's limit", call(SessionField("s", NestedLists(64))), false},
      {"nested beyond it", call(SessionField("s", NestedLists(65))), false},
      {"a bool of 2", patched(call(SessionField("s", flags)), "02 0009 01", "02 0009 02"), false},
      {"a bool of 2 in a list",
       patched(call(SessionField("s", flags)), "0f 000a 02 00000002 00 01", "0f 000a 02 00000002 00 02"), false},
      {"a count beyond the reader's limit", call(SessionField("s", list_of(T_I64, 0x7fffffff))), false},
      {"a count beyond the bytes", call(SessionField("s", list_of(T_BYTE, 1000))), false},
      {"a negative count", call(SessionField("s", list_of(T_I32, 0xffffffff))), false},
      {"an empty list of void", call(SessionField("s", list_of(TType(1), 0))), false},
      {"a field of void", patched(call(SessionField("s", text)), "0b 0002", "01 0002"), false},
      {"a negative string length", patched(call(SessionField("s", text)), "00000003 616263", "ffffffff 616263"), false},
      {"a string longer than the call", patched(call(SessionField("s", text)), "00000003 616263", "00000009 616263"),
       false},
      {"a negative session length", patched(versioned, "0b 0001 00000001", "0b 0001 ffffffff"), false},
      {"the session not first", call([&](TProtocol& out) {
         text(out);
         SessionField("s")(out);
       }),
       false},
      {"field 1 not a string", patched(versioned, "0b 0001", "0c 0001"), false},
      {"the unversioned form", Hex("0000000b") + "sql_execute" + Hex("01 00000007") + versioned.substr(4 + 4 + 11 + 4),
       false},
      {"a version word with bits the writer drops", patched(versioned, "80010001", "8001ff01"), false},
      {"a sequence number other than the head's", Message(Protocol::kBinary, "sql_execute", SessionField("s"), 8),
       false},
  };
  // Tries the prefixes from 0 bytes up to one less than the whole. There are no bytes after the
  // record in every_kind, so even the longest prefix lacks the final stop and must not be spliced.
  for (size_t size = 0; size < every_kind.size(); ++size)
    cases.push_back({"cut after " + std::to_string(size) + " bytes", every_kind.substr(0, size), false});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(models::SpliceBinarySessionID(c.body, head, kNew, kRequestBound).has_value(), c.spliced);
    // The outcome is text that covers both a sent body and a failure, so one comparison shows that
    // the two routes agree either way.
    const std::string outcome = test_support::SessionRewriteOutcome(
        c.body, kNew, test_support::SessionRewrite::kAsTheServerDoes, kRequestBound);
    EXPECT_EQ(outcome, test_support::SessionRewriteOutcome(c.body, kNew, test_support::SessionRewrite::kByCopyAlone,
                                                           kRequestBound));
    // Two equal failures would satisfy the comparison above. This line demands in addition that a
    // call the splice accepts was really sent.
    EXPECT_TRUE(!c.spliced || outcome.starts_with("sent: ")) << outcome;
  }
}

// A call at the bound of a message is spliced; one byte over it is left to the reader, which refuses it.
TEST(ThriftReqContextBinary, SpliceStaysWithinTheMessageBound) {
  // Old and new session are both one byte long, so the message has the same size before and after
  // and the bound falls in the same place for both.
  const std::string body = Message(Protocol::kBinary, "sql_execute", SessionField("s"));
  const models::BinaryCallHead head{"sql_execute", T_CALL, 7};
  EXPECT_TRUE(models::SpliceBinarySessionID(body, head, "t", body.size()).has_value());
  EXPECT_FALSE(models::SpliceBinarySessionID(body, head, "t", body.size() - 1).has_value());
}

TEST(ThriftContentType, ThriftCallsAndTheirProtocol) {
  struct Case {
    std::vector<std::string> content_types;
    bool thrift, binary;
  };
  // The binary protocol needs the exact type: with a charset added the call still counts as Thrift
  // but no longer as binary. Letter case matters as well. With several headers, a Thrift type is
  // found even when it is not the first.
  const std::vector<Case> cases = {
      {{"application/vnd.apache.thrift.binary"}, true, true},
      {{"application/vnd.apache.thrift.binary; charset=utf-8"}, true, false},
      {{"application/vnd.apache.thrift.json; charset=UTF-8"}, true, false},
      {{"application/x-thrift"}, true, false},
      {{"application/json"}, false, false},
      {{"Application/X-Thrift"}, false, false},
      {{}, false, false},
      {{"text/plain", "application/vnd.apache.thrift.binary"}, true, true},
  };
  for (const Case& c : cases) {
    Exchange exchange("");
    // Adds one header per value, so the last case really has two Content-Type headers; an empty
    // list leaves the request without one.
    for (const std::string& type : c.content_types) exchange.request.headers.Add("Content-Type", type);
    EXPECT_EQ(middlewares::SkipNonThrift(exchange.ctx), !c.thrift) << testing::PrintToString(c.content_types);
    EXPECT_EQ(middlewares::useBinaryThrift(exchange.ctx), c.binary) << testing::PrintToString(c.content_types);
  }
}

// ---- DecryptString ------------------------------------------------------------------------------------------

const std::string kKey = "0123456789abcdef0123456789ABCDEF";

std::string ToHexText(const std::string& bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned so that the shift gives an index from 0 to 15. 0xaf becomes
  // "af" or "AF"; as a signed char it would be negative and index before the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// nonce + AES-256-GCM ciphertext + tag, as the browser application sends a credential.
std::string Encrypt(const std::string& plain, const std::string& key = kKey) {
  // Twelve bytes is the nonce length GCM uses by default, so it does not have to be set on the
  // cipher.
  unsigned char nonce[12];
  RAND_bytes(nonce, sizeof nonce);
  EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
  // GCM does not pad: the ciphertext is as long as the plain text, and the 16 extra bytes are room
  // for the tag behind it.
  std::string out(plain.size() + 16, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  int n = 0, m = 0;
  // OpenSSL takes the key as a bare pointer and reads 32 bytes for AES-256, so `key` must be at
  // least that long.
  EVP_EncryptInit_ex(cipher, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce);
  EVP_EncryptUpdate(cipher, o, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(cipher, o + n, &m);
  // The tag exists only after EncryptFinal, so this call cannot be moved up. "admin" gives 12 + 5
  // + 16 = 33 bytes in the end, which is 66 hexadecimal digits.
  EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, 16, o + plain.size());
  EVP_CIPHER_CTX_free(cipher);
  return std::string(reinterpret_cast<char*>(nonce), 12) + out;
}

TEST(DecryptString, OpensWhatTheBrowserSealed) {
  // The empty text is sealed to 28 bytes, nonce and tag with nothing between them, and must open
  // again. The last text takes 12 bytes in UTF-8, including a NUL that must not end it.
  for (std::string plain : {std::string("admin"), std::string(""), std::string("pässwörd\0x", 12)}) {
    const std::string sealed = Encrypt(plain);
    EXPECT_EQ(util::DecryptString(ToHexText(sealed, false), kKey), plain);
    EXPECT_EQ(util::DecryptString(ToHexText(sealed, true), kKey), plain);
  }
}

TEST(DecryptString, Failures) {
  const std::string sealed = Encrypt("demo-password");
  std::string tampered = sealed;
  // Index 14 is the third byte of ciphertext, after the 12 of the nonce. One flipped bit is enough
  // for the tag not to match; the next variant leaves the ciphertext alone and changes the last
  // byte of the tag.
  tampered[14] ^= 1;
  std::string bad_tag = sealed;
  bad_tag.back() ^= 0x80;
  struct Case {
    const char* name;
    std::string text;
    // The default lets a row name a key only when the key is what it is about.
    std::string key = kKey;
  };
  // The sealed text has 12 + 13 + 16 = 41 bytes, or 82 digits. The short cases stop at 11, 12 and
  // 40 bytes, so they end before the nonce is complete, right after it, and inside the tag. The
  // wrong key has the proper 32 characters, so it passes a check of the size and fails only on the
  // tag.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"shorter than the nonce", ToHexText(sealed.substr(0, 11), false)},
      {"nonce without a tag", ToHexText(sealed.substr(0, 12), false)},
      {"tag cut short", ToHexText(sealed.substr(0, sealed.size() - 1), false)},
      {"tampered ciphertext", ToHexText(tampered, false)},
      {"tampered tag", ToHexText(bad_tag, false)},
      {"not hexadecimal", "zz" + ToHexText(sealed, false).substr(2)},
      {"odd length", ToHexText(sealed, false) + "0"},
      {"wrong key", ToHexText(sealed, false), "fedcba9876543210fedcba9876543210"},
      {"key of the wrong size", ToHexText(sealed, false), "short"},
  };
  for (const Case& c : cases) {
    // One exception type stands for all these failures, so a caller needs a single handler for bad
    // text and a bad key alike.
    EXPECT_THROW(util::DecryptString(c.text, c.key), std::runtime_error) << c.name;
  }
}

}  // namespace
