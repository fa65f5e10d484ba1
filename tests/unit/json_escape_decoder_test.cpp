// Strings of the Thrift JSON protocol are read by our own code: every escape that JSON defines, a NUL kept,
// surrogates that lack their other half refused as the runtime refuses them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>

#include "db_thrift_client/thrift_call.h"
#include "db_thrift_client/wire_buffers.h"
#include "models/thrift_req_context.h"
#include "test_context.h"
#include "thrift_test_util.h"

namespace {

using db_thrift_client::MessageReader;
using db_thrift_client::Protocol;
using namespace std::string_view_literals;

// The value of the JSON string `json` (quotes included) as the JSON protocol reads it.
std::string ReadString(std::string_view json) {
  MessageReader reader(Protocol::kJson, json);
  std::string value;
  reader.Proto().readString(value);
  return value;
}

// The call's context as the Thrift route makes it.
std::shared_ptr<models::ThriftReqContext> NewCall(web::Context& ctx, bool binary, uint64_t bound) {
  return test_support::RunToEnd(models::ThriftReqContext::New(ctx, binary, bound));
}

// A call in the JSON protocol as the Thrift route reads it.
struct JsonCall {
  web::Request request;
  web::Response response;
  test_support::NoStreamContext ctx{request, response};
  std::shared_ptr<models::ThriftReqContext> call;

  explicit JsonCall(std::string body) {
    request.body = std::move(body);
    ctx.Set(std::make_shared<models::SorvaneReqContext>());
    call = NewCall(ctx, false, uint64_t{1} << 30);
  }
};

TEST(JsonEscapeDecoder, EveryJsonEscapeReadsAsItsCharacter) {
  struct Case {
    std::string json;
    std::string value;
  };
  const Case cases[] = {
      {R"("\/")", "/"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u00E9\u00c9")", "\xc3\xa9\xc3\xa9\xc3\x89"},
      {R"("\uD83D\uDE00\ud83d\ude00\uD83d\uDe00")", "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
      // The first and the last character of each length in UTF-8 from two bytes on.
      {R"("\u007f\u0080\u07FF\u0800\uFFFF\uD800\uDC00\uDBFF\uDFFF")",
       "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf"},
      {R"("a\u0000b")", std::string("a\0b", 3)},
      {std::string("\"a\0b\"", 5), std::string("a\0b", 3)},
      // A quotation mark and a backslash written as "\u" escapes are characters of the string, not its syntax.
      {R"("\u0022\u005C\u005c")", "\"\\\\"},
      {R"("\\u0041\\")", "\\u0041\\"},
      // Raw bytes pass as they are, control characters and bytes that are not UTF-8 included.
      {"\"\xc3\xa9\x01\x1f\xff/\"", "\xc3\xa9\x01\x1f\xff/"},
      {R"("")", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrift_test::ToHex(ReadString(c.json)), thrift_test::ToHex(c.value)) << c.json;
  }
}

TEST(JsonEscapeDecoder, MalformedEscapesAndLoneSurrogatesAreRefused) {
  const std::string refused[] = {
      R"("\x")",
      R"("\'")",
      R"("\U00e9")",
      R"("\u12G4")",
      R"("\u12")",
      R"("\)",
      std::string("\"\\\0\"", 4),
      // A surrogate without its other half, as the runtime refuses it; also where the runtime would drop it
      // silently (a high surrogate followed by another escape that is not a low one).
      R"("\ud83d")",
      R"("\ud83dx")",
      R"("\ud83d\n")",
      R"("\ud83d\u0041")",
      R"("\ud83d\ud83d\ude00")",
      R"("\ude00")",
      R"("\ud83d\ude00\ude00")",
      R"("\ud83d\uDE0")",
  };
  for (const std::string& json : refused) {
    EXPECT_THROW(ReadString(json), apache::thrift::protocol::TProtocolException) << json;
  }
}

// Escapes in the message header and in field 1 are read the same way; the rewrite writes every value as the
// runtime's writer does ("/" and non-ASCII characters as such, a NUL escaped) and reads back exactly.
TEST(JsonEscapeDecoder, AJsonCallWithEscapesIsReadAndRewrittenExactly) {
  JsonCall json(R"([1,"sql\u005Fexecute",1,7,{"1":{"str":"s\/\u00E9"},"2":{"str":"a\u0000\/\uD83D\uDE00\"b"},)"
                R"("3":{"map":["str","str",1,{"k\/":"v\u0000"}]}}])");
  EXPECT_EQ(json.call->GetThriftMethod(), "sql_execute");
  EXPECT_EQ(json.call->GetSessionID(), "s/\xc3\xa9");

  json.call->SetSessionID("real/session");
  EXPECT_EQ(json.request.body, R"([1,"sql_execute",1,7,{"1":{"str":"real/session"},"2":{"str":"a\u0000/)"
                               "\xf0\x9f\x98\x80"
                               R"(\"b"},"3":{"map":["str","str",1,{"k/":"v\u0000"}]}}])");
  MessageReader reader(Protocol::kJson, json.request.body);
  std::string method, value;
  apache::thrift::protocol::TMessageType type;
  int32_t seq_id;
  reader.Proto().readMessageBegin(method, type, seq_id);
  reader.Proto().readStructBegin(value);
  int16_t id;
  apache::thrift::protocol::TType field_type;
  for (std::string_view expected : {"real/session"sv, "a\0/\xf0\x9f\x98\x80\"b"sv}) {
    reader.Proto().readFieldBegin(value, field_type, id);
    reader.Proto().readString(value);
    reader.Proto().readFieldEnd();
    EXPECT_EQ(value, expected);
  }
}

// A list that announces more elements than the rest of the message can hold is refused before it is read.
TEST(JsonEscapeDecoder, AnnouncedElementsBeyondTheMessageAreRefused) {
  JsonCall json(R"([1,"sql_execute",1,7,{"1":{"str":"s"},"2":{"lst":["i32",1000000000,1]}}])");
  EXPECT_THROW(json.call->SetSessionID("real"), apache::thrift::transport::TTransportException);
}

}  // namespace
