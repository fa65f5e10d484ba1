// The encoding rules of the service records, byte for byte in both protocols, and their text and JSON forms.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include "codec_cases_types.h"
#include "db_thrift_client/json_protocol.h"
#include "fuzz_finding.h"
#include "models/thrift_copy.h"
#include "thrift_test_util.h"
#include "velmar_messages.h"

namespace {

using namespace velmar;
using thrift_test::Decode;
using thrift_test::Encode;
using thrift_test::ExpectBytes;
using thrift_test::Hex;
using thrift_test::Protocol;
using thrift_test::ToHex;
using thrift_test::WriteCase;
using thrift_test::Writing;

// ---- byte-exact writing -------------------------------------------------------------------------------

TEST(ThriftCodec, WritesExactBytesInBothProtocols) {
  // -1 is the mark for an unset size. Zero is an ordinary value and is written.
  TTypeInfo unset_size;
  unset_size.size = -1;
  TColumnType empty_default;
  // Assigning even an empty string makes the optional member present, which the expected bytes
  // show as field 4 with length zero.
  empty_default.default_value = "";
  get_databases_result empty_list;
  empty_list.success.emplace();
  connect_result with_error;
  with_error.e.emplace().error_msg = "x";
  TCaseContainers containers;
  containers.groups.emplace()["a"] = {"b"};
  // The explicit length keeps the NUL byte, at which a plain C string would end.
  containers.blob = std::string("\0\xff", 2);

  // In the binary form a field is a type byte, a two-byte id and the value, and a record ends with
  // 00; the spaces are for reading. 0b0001 00000000 is a string (0b) in field 1 of length zero.
  // The other types here are 02 bool, 08 i32, 0a i64, 0c record, 0d map and 0f list. In the JSON
  // form the id is the member name and the type a short tag, as in {"1":{"str":""}}.
  const WriteCase cases[] = {
      {"all four session fields, also when empty", Writing(TSessionInfo{}),
       "0b0001 00000000 0b0002 00000000 0a0003 0000000000000000 020004 00 00",
       R"({"1":{"str":""},"2":{"str":""},"3":{"i64":0},"4":{"tf":0}})"},
      {"connect arguments, empty ones as zero-length strings", Writing(connect_args{}),
       "0b0001 00000000 0b0002 00000000 0b0003 00000000 00", R"({"1":{"str":""},"2":{"str":""},"3":{"str":""}})"},
      {"a result with neither field", Writing(connect_result{}), "00", "{}"},
      {"a result with only e", Writing(with_error), "0c0001 0b0001 00000001 78 00 00",
       R"({"1":{"rec":{"1":{"str":"x"}}}})"},
      {"the empty argument record", Writing(get_version_args{}), "00", "{}"},
      {"a type made with zero values carries size 0", Writing(TTypeInfo{}),
       "080001 00000000 020002 00 020003 00 080004 00000000 080005 00000000 080006 00000000 080007 00000000 "
       "080008 00000000 00",
       R"({"1":{"i32":0},"2":{"tf":0},"3":{"tf":0},"4":{"i32":0},"5":{"i32":0},"6":{"i32":0},"7":{"i32":0},"8":{"i32":0}})"},
      {"an unset size is left off", Writing(unset_size),
       "080001 00000000 020002 00 020003 00 080004 00000000 080005 00000000 080006 00000000 080007 00000000 00",
       R"({"1":{"i32":0},"2":{"tf":0},"3":{"tf":0},"4":{"i32":0},"5":{"i32":0},"6":{"i32":0},"7":{"i32":0}})"},
      {"an absent nested record goes as an empty one", Writing(TDatum{}), "0c0001 00 020002 00 00",
       R"({"1":{"rec":{}},"2":{"tf":0}})"},
      {"an absent list goes as an empty one", Writing(TRow{}), "0f0001 0c 00000000 00", R"({"1":{"lst":["rec",0]}})"},
      {"a present empty default value is written", Writing(empty_default),
       "0b0001 00000000 0c0002 00 020003 00 0b0004 00000000 020005 00 020006 00 0a0007 0000000000000000 "
       "0b0008 00000000 00",
       R"({"1":{"str":""},"2":{"rec":{}},"3":{"tf":0},"4":{"str":""},"5":{"tf":0},"6":{"tf":0},"7":{"i64":0},"8":{"str":""}})"},
      {"a present empty result list is written", Writing(empty_list), "0f0000 0c 00000000 00",
       R"({"0":{"lst":["rec",0]}})"},
      {"a map of lists and a binary", Writing(containers),
       "0d0001 0b 0f 00000001 00000001 61 0b 00000001 00000001 62 0b0002 00000002 00ff 0f0003 0c 00000000 "
       "0d0004 08 0c 00000000 080007 00000000 00",
       R"({"1":{"map":["str","lst",1,{"a":["str",1,"b"]}]},"2":{"str":"AP8="},"3":{"lst":["rec",0]},"4":{"map":["i32","rec",0,{}]},"7":{"i32":0}})"},
  };
  ExpectBytes(cases);
}

// ---- reading ------------------------------------------------------------------------------------------

TEST(ThriftCodec, SkipsUnknownIdsAndFieldsOfAnotherWireType) {
  // user "a"; start_time as i32 (skipped); field 9 (skipped); is_super true.
  auto info = Decode<TSessionInfo>(Hex("0b0001 00000001 61 080003 00000005 0b0009 00000000 020004 01 00"));
  EXPECT_EQ(info.user, "a");
  // The field came with type 08 where 0a is expected. Its four bytes are stepped over and not
  // converted, which leaves the default and keeps the reader in step for the fields behind it.
  EXPECT_EQ(info.start_time, 0);
  EXPECT_TRUE(info.is_super);
  EXPECT_EQ(info.database, "");

  auto result = Decode<connect_result>(Hex("0c0000 00 00"));  // success as a record
  // Field 0 is there, but as a record, so the result counts as having no success instead of
  // failing.
  EXPECT_FALSE(result.IsSetSuccess());

  TServerStatus role_as_i64 = Decode<TServerStatus>(Hex("0a0008 0000000000000002 00"));
  // The wire says 2 in eight bytes; the type does not match, so the default role stays.
  EXPECT_EQ(role_as_i64.role, TRole::SERVER);

  // A list header announcing i32 elements is still read as records.
  auto row = Decode<TRow>(Hex("0f0001 08 00000001 00 00"));
  // After the count of 1, the first 00 ends an empty element record and the second ends the row.
  // Reading i32 elements instead would have asked for four bytes that are not there.
  ASSERT_TRUE(row.cols);
  EXPECT_EQ(row.cols->size(), 1u);

  // A field that arrives twice: the later value wins. A get_version argument record skips everything.
  EXPECT_EQ(Decode<TDBInfo>(Hex("0b0002 00000001 6f 0b0001 00000001 61 0b0001 00000001 62 00")).db_name, "b");
  // The skipped list holds one i32, 00000007, which has to be stepped over by its announced type
  // to reach the stop byte.
  EXPECT_NO_THROW(Decode<get_version_args>(Hex("0b0001 00000001 61 0f0002 08 00000001 00000007 00")));
}

TEST(ThriftCodec, TypeSizeIsPresetWhereTheWireIsRead) {
  const std::string descriptor_without_size =
      "0b0001 00000001 61 0c0002 080001 00000001 00 00";  // col_name "a", col_type {type INT}
  auto column = Decode<TColumnType>(Hex(descriptor_without_size));
  ASSERT_TRUE(column.col_type);
  // The preset belongs to reading a column type from the wire: a TTypeInfo made in code starts
  // with size 0, one read as col_type starts with -1, so a missing field 8 can be told from a size
  // of zero.
  EXPECT_EQ(column.col_type->size, -1);
  EXPECT_FALSE(column.col_type->IsSetSize());
  EXPECT_EQ(column.ToJson()["col_type"]["size"], -1);
  // 080008 would be the header of field 8. Writing the record back leaves it off, so an unset size
  // stays unset over a round trip.
  EXPECT_EQ(Encode(*column.col_type).find(Hex("080008")), std::string::npos);

  // Field 8 arriving as -1 counts as unset; arriving as i64 is skipped.
  EXPECT_FALSE(Decode<TColumnType>(Hex("0c0002 080008 ffffffff 00 00")).col_type->IsSetSize());
  EXPECT_EQ(Decode<TColumnType>(Hex("0c0002 0a0008 0000000000000004 00 00")).col_type->size, -1);

  // An empty record read through a reader: SMALLINT, NONE, size -1.
  auto empty = Decode<TColumnType>(Hex("0c0002 00 00"));
  // SMALLINT and NONE are the names of the value 0, which the fields hold when nothing arrives for
  // them.
  EXPECT_EQ(empty.col_type->type, TDatumType::SMALLINT);
  EXPECT_EQ(empty.col_type->encoding, TEncodingType::NONE);
  EXPECT_EQ(empty.col_type->size, -1);

  // A type read from JSON is not preset.
  TTypeInfo from_json;
  // A missing member leaves the constructed value, here 0, and a size of 0 counts as set when the
  // record is written.
  from_json.FromJson(wire::JsonIn::parse(R"({"type":"INT"})"));
  EXPECT_EQ(from_json.size, 0);
}

TEST(ThriftCodec, QueryResultReadForAReplyStartsSuccessfulAndUnknown) {
  // The first 00 ends an empty success record, the second ends the reply. The values checked below
  // therefore come from the preset made for reading, not from the wire.
  auto reply = Decode<sql_execute_result>(Hex("0c0000 00 00"));
  ASSERT_TRUE(reply.success);
  EXPECT_TRUE(reply.success->success);
  EXPECT_EQ(reply.success->query_type, TQueryType::UNKNOWN);
  EXPECT_FALSE(reply.success->row_set);

  // Field 6 is the success flag and field 7 the query type. Both override the preset, and 9 is a
  // number without a name.
  auto failed = Decode<sql_execute_result>(Hex("0c0000 020006 00 080007 00000009 00 00"));
  EXPECT_FALSE(failed.success->success);
  EXPECT_EQ(static_cast<int64_t>(failed.success->query_type), 9);
  EXPECT_EQ(failed.success->ToJson()["query_type"], "<UNSET>");
  // A number without a name reads as <UNSET> in JSON but goes out unchanged on the wire, so
  // passing a record on in binary does not lose it.
  EXPECT_NE(Encode(*failed.success).find(Hex("080007 00000009")), std::string::npos);
}

TEST(ThriftCodec, AbsenceDoesNotSurviveAWriteAndARead) {
  TDatum datum;
  EXPECT_FALSE(datum.IsSetVal());
  // The absent val is written as an empty record, and reading that makes it present. The two
  // datums then differ, as equality tells an absent nested record from an empty one.
  auto back = Decode<TDatum>(Encode(datum));
  ASSERT_TRUE(back.IsSetVal());
  EXPECT_EQ(back.val->str_val, "");
  EXPECT_FALSE(back.val->arr_val);
  EXPECT_FALSE(datum == back);

  TDatumVal value;
  value.str_val = "x";
  EXPECT_TRUE(value.ToJson()["arr_val"].is_null());
  // str_val is set but arr_val is not. The list is written as an empty one, so its JSON form
  // changes from null to [] over the round trip.
  auto value_back = Decode<TDatumVal>(Encode(value));
  EXPECT_TRUE(value_back.ToJson()["arr_val"].is_array());
  EXPECT_TRUE(value == value_back);  // an absent list equals an empty one
}

// ---- bounded reads ------------------------------------------------------------------------------------

std::string DatumNestedTo(int depth) {
  // TDatum{val: TDatumVal{arr_val: [TDatum{...}]}} repeated.
  std::string open, close;
  // One level is a TDatum whose field 1 is a TDatumVal whose field 4 is a list of one TDatum,
  // hence two records of nesting per level: 200 levels are 400 records deep, 20 are 40. The two
  // closing bytes end the TDatumVal and the TDatum around it.
  for (int i = 0; i < depth; ++i) {
    open += Hex("0c0001 0f0004 0c 00000001");
    close += Hex("00 00");
  }
  return open + Hex("00") + close + Hex("00");
}

TEST(ThriftCodec, ReadsAreBoundedByTheBytesPresentAndTheNestingLimit) {
  struct Case {
    const char* what;
    std::string bytes;
    const char* prefix;
  };
  // The prefix tells where the read stopped. A count that is negative or above the limit fails at
  // the list header. 00100000 is 1048576, which passes there, but the single 00 that follows is
  // one empty element, and the second element finds no bytes. 06000000 is 100663296 elements with
  // no byte behind them, so the first one fails.
  const Case cases[] = {
      {"a list announcing more elements than the limit", Hex("0f0001 0c 7fffffff 00"), "error reading list begin: "},
      {"a list announcing more elements than bytes", Hex("0f0001 0c 00100000 00"),
       "*velmar.TDatum error reading struct: "},
      {"a list with a negative count", Hex("0f0001 0c ffffffff 00"), "error reading list begin: "},
      {"a list of stop elements announcing a hundred million", Hex("0f0001 00 06000000"),
       "*velmar.TDatum error reading struct: "},
      {"a string longer than the message", Hex("0b0001 7fffff00"), ""},
      {"records nested beyond the limit", DatumNestedTo(200), "*velmar.TDatum error reading struct: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // The start of the description picks the record to decode, so rewording a row can change
      // what it tests.
      if (std::string_view(c.what).starts_with("a string")) {
        Decode<TSessionInfo>(c.bytes);
      } else if (std::string_view(c.what).starts_with("records")) {
        // The nested datum becomes the one element of a row, so the failure arises inside a list
        // element, as the prefix expects.
        Decode<TRow>(Hex("0f0001 0c 00000001") + c.bytes + Hex("00"));
      } else {
        Decode<TRow>(c.bytes);
      }
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no failure";
    } catch (const apache::thrift::TException& e) {
      // For the string case the prefix is empty, which asks for a Thrift exception but leaves its
      // text open.
      EXPECT_TRUE(std::string_view(e.what()).starts_with(c.prefix)) << e.what();
    }
  }
  // The counterpart to the case of 200 levels: moderate nesting must still be accepted.
  EXPECT_NO_THROW(Decode<TRow>(Hex("0f0001 0c 00000001") + DatumNestedTo(20) + Hex("00")));
}

TEST(ThriftCodec, NestedFailureCarriesOnePrefixPerLevel) {
  // success { hardware_info [ { gpu_info [ { num_sm: 2 of its 4 bytes ...
  const std::string bytes = Hex("0c0000 0f0001 0c 00000001 0f0006 0c 00000001 080001 0000");
  try {
    // The bytes end inside the i32 of field 1. Each record on the way out puts its own prefix in
    // front, so the outermost stands first, and the exception keeps its transport type through the
    // rewrapping.
    Decode<get_hardware_info_result>(bytes);
    FAIL() << "no failure";
  } catch (const apache::thrift::transport::TTransportException& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with(
        "*velmar.TClusterHardwareInfo error reading struct: *velmar.THardwareInfo error reading struct: "
        "*velmar.TGpuSpecification error reading struct: error reading field 1: "))
        << e.what();
  }
}

// ---- write failures -----------------------------------------------------------------------------------

TEST(ThriftCodec, UnionWithoutExactlyOneMemberWritesNothing) {
  TCaseUnion none, two;
  two.count = 1;
  two.name = "x";
  // Pairs each faulty union with the number of set members that its message has to report.
  for (auto [record, count] : {std::pair{&none, 0}, std::pair{&two, 2}}) {
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol protocol(buffer);
    try {
      record->Write(protocol);
      FAIL() << "no failure";
    } catch (const apache::thrift::protocol::TProtocolException& e) {
      EXPECT_EQ(std::string(e.what()), "*codec_cases.TCaseUnion write union: exactly one field must be set (" +
                                           std::to_string(count) + " set).");
    }
    // The members are counted before anything is written, so a refused union leaves no partial
    // record in the buffer.
    EXPECT_EQ(buffer->available_read(), 0u);
  }
  TCaseUnion one;
  one.item.emplace().number = 3;
  // Field 3 holds the record item, whose own field 1 is the number 3; the two stop bytes end the
  // item and the union.
  EXPECT_EQ(ToHex(Encode(one)), ToHex(Hex("0c0003 080001 00000003 00 00")));
}

TEST(ThriftCodec, SetWithEqualElementsFailsAfterItsHeaders) {
  TCaseSetHolder holder;
  holder.before = 1;
  // The set is kept as a vector, so the type does not rule out equal elements and the writer has
  // to check. Here 5 comes twice.
  holder.sparse_set = std::vector<int64_t>{5, 7, 5};
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
  apache::thrift::protocol::TBinaryProtocol protocol(buffer);
  try {
    holder.Write(protocol);
    FAIL() << "no failure";
  } catch (const apache::thrift::protocol::TProtocolException& e) {
    EXPECT_EQ(std::string(e.what()), "[]int64 error writing set field: slice is not unique");
  }
  // Unlike the union, the set is checked after output has begun: field 1 and the set header
  // (0e0002, element type 0a, count 3) are in the buffer, but no element. After such a failure the
  // buffer must not be sent as a message.
  EXPECT_EQ(ToHex(buffer->getBufferAsString()), ToHex(Hex("080001 00000001 0e0002 0a 00000003")));
  holder.sparse_set = std::vector<int64_t>{5, 7};
  // Without the repeated 5 the set passes and keeps the order of its elements.
  EXPECT_EQ(Decode<TCaseSetHolder>(Encode(holder)).sparse_set, holder.sparse_set);
}

TEST(ThriftCodec, WriteFailureNamesTheRecordAndTheField) {
  auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>(1);
  // A field header takes three bytes, one for the type and two for the id. The binary protocol
  // writes nothing at the start of a record, so this header is the first thing that can fail.
  buffer->setMaxBufferSize(2);  // too small for the first field header
  apache::thrift::protocol::TBinaryProtocol protocol(buffer);
  TDBException error;
  error.error_msg = "x";
  try {
    error.Write(protocol);
    FAIL() << "no failure";
  } catch (const apache::thrift::transport::TTransportException& e) {
    EXPECT_TRUE(std::string_view(e.what()).starts_with("*velmar.TDBException write field begin error 1:error_msg: "))
        << e.what();
  }
}

// ---- text forms, enumerations, comparison ---------------------------------------------------------------

TEST(ThriftCodec, TextForms) {
  TDBException error;
  error.error_msg = "Authentication failure";
  // The text form uses names of its own, ErrorMsg rather than the error_msg of the wire and JSON
  // forms.
  EXPECT_STREQ(error.what(), "TDBException({ErrorMsg:Authentication failure})");
  EXPECT_EQ(error.Error(), error.what());
  EXPECT_EQ(TDatum{}.String(), "TDatum({Val:<nil> IsNull:false})");
  EXPECT_TRUE(TQueryResult{}.String().starts_with("TQueryResult_({RowSet:<nil> "));
  connect_args args;
  args.user = "admin";
  args.passwd = "secret-password";
  // The password is replaced in the text, so a logged argument record does not give it away. The
  // empty database name is still shown.
  EXPECT_EQ(args.String(), "VelmarConnectArgs({User:admin Passwd:<redacted> Dbname:})");
  TServerStatus status;
  // 7 names no role, so the text shows <UNSET>, while the last check of this test finds the number
  // intact after a write and a read.
  status.role = static_cast<TRole>(7);
  EXPECT_NE(status.String().find("Role:<UNSET>"), std::string::npos);
  EXPECT_EQ(Decode<TServerStatus>(Encode(status)).role, static_cast<TRole>(7));
}

TEST(ThriftCodec, EnumerationNames) {
  EXPECT_EQ(TRoleFromString("LEAF"), TRole::LEAF);
  EXPECT_EQ(TDatumTypeFromString("TINYINT"), TDatumType::TINYINT);
  EXPECT_EQ(static_cast<int>(TDatumTypeFromString("INT")), 1);
  EXPECT_EQ(TEncodingTypeFromString("ARRAY_DICT"), TEncodingType::ARRAY_DICT);
  EXPECT_EQ(TDeviceTypeFromString("GPU"), TDeviceType::GPU);
  EXPECT_EQ(TExecuteModeFromString("CPU"), TExecuteMode::CPU);
  // Names must match exactly: other letter case or a trailing space is refused, and the message
  // names the enumeration but not the offending text.
  const thrift_test::EnumNameFailure failures[] = {
      {[] { TRoleFromString("leaf"); }, "not a valid TRole string"},
      {[] { TDatumTypeFromString("INT "); }, "not a valid TDatumType string"},
      {[] { TDeviceTypeFromString("gpu"); }, "not a valid TDeviceType string"},
      {[] { TExecuteModeFromString("gpu"); }, "not a valid TExecuteMode string"},
  };
  thrift_test::ExpectEnumNameErrors(failures);
  EXPECT_EQ(ToString(static_cast<TRole>(7)), "<UNSET>");
  EXPECT_EQ(ToString(static_cast<TDatumType>(-1)), "<UNSET>");
  // Zero has no name in this enumeration, so a value-initialised mode prints as <UNSET>.
  EXPECT_EQ(ToString(static_cast<TExecuteMode>(0)), "<UNSET>");
  EXPECT_EQ(ToString(TQueryType::SCHEMA_READ), "SCHEMA_READ");
}

TEST(ThriftCodec, Comparison) {
  TDatumVal nan_a, nan_b, zero, negative_zero;
  nan_a.real_val = nan_b.real_val = std::numeric_limits<double>::quiet_NaN();
  negative_zero.real_val = -0.0;
  // Doubles compare by value, so two records holding NaN differ and 0.0 equals -0.0. A record
  // still equals itself even with NaN in it, so comparing an object with itself does not come down
  // to its doubles.
  EXPECT_FALSE(nan_a == nan_b);
  EXPECT_TRUE(nan_a == nan_a);
  EXPECT_TRUE(zero == negative_zero);

  THardwareInfo a, b;
  a.gpu_info = std::vector<TGpuSpecification>(1);
  b.gpu_info = std::vector<TGpuSpecification>(1);
  (*a.gpu_info)[0].memory = (*b.gpu_info)[0].memory = 8;
  EXPECT_TRUE(a == b);
  // One more element is enough to differ, even one with default values.
  b.gpu_info->emplace_back();
  EXPECT_FALSE(a == b);

  // An absent list equals an empty one, because both are written alike. This does not extend to
  // nested records or to optional strings: the checks below find absent and empty to differ there.
  TRow absent, empty;
  empty.cols.emplace();
  EXPECT_TRUE(absent == empty);
  TColumn no_data, empty_data;
  empty_data.data.emplace();
  EXPECT_FALSE(no_data == empty_data);

  TColumnType without_default, empty_default;
  empty_default.default_value = "";
  EXPECT_FALSE(without_default == empty_default);
  EXPECT_TRUE(empty_default.IsSetDefaultValue());
  // The getter gives the same text for both, so code that cares about the difference has to ask
  // IsSetDefaultValue.
  EXPECT_EQ(without_default.GetDefaultValue(), empty_default.GetDefaultValue());

  TTypeInfo unset, zero_size;
  unset.size = -1;
  // Unset is -1 and zero is a value, so equality keeps them apart just as the writer does.
  EXPECT_FALSE(unset == zero_size);

  TRowSet rows, columns;
  columns.is_columnar = true;
  EXPECT_FALSE(rows == columns);
}

// ---- JSON form --------------------------------------------------------------------------------------------

TEST(ThriftCodec, JsonForm) {
  EXPECT_EQ(TSessionInfo{}.ToJson().dump(), R"({"user":"","database":"","start_time":0,"is_super":false})");
  EXPECT_EQ(
      TTypeInfo{}.ToJson().dump(),
      R"({"type":"SMALLINT","nullable":false,"is_array":false,"encoding":"NONE","precision":0,"scale":0,"comp_param":0,"size":0})");

  TColumnType column;
  // The two kinds of absence look different in JSON: a nested record without a value is null,
  // while an optional member without one is left out.
  EXPECT_TRUE(column.ToJson()["col_type"].is_null());
  EXPECT_FALSE(column.ToJson().contains("default_value"));
  column.default_value = "";
  EXPECT_EQ(column.ToJson()["default_value"], "");

  sql_validate_result validated;
  validated.success.emplace();
  // JSON leaves out a result list that is present but empty; the wire form below still carries it
  // as field 0 with a count of zero.
  EXPECT_FALSE(validated.ToJson().contains("success"));
  EXPECT_EQ(ToHex(Encode(validated)), ToHex(Hex("0f0000 0c 00000000 00")));

  TCaseContainers containers;
  containers.blob = std::string("\0\xff", 2);
  containers.by_number.emplace()[1].number = 2;
  auto j = containers.ToJson();
  // Binary members go into JSON as base64: the bytes 00 ff become AP8=.
  EXPECT_EQ(j["blob"], "AP8=");
  // JSON member names are strings, so the integer key 1 is written as "1" and has to be turned
  // back into a number when read.
  EXPECT_EQ(j["by_number"].dump(), R"({"1":{"number":2}})");
  EXPECT_EQ(j["color"], "RED");
  TCaseContainers back;
  back.FromJson(wire::JsonIn::parse(j.dump()));
  EXPECT_TRUE(back == containers);

  TColumnData reals;
  // JSON has no form for infinity, so writing fails rather than putting out something a reader
  // could not take.
  reals.real_col = std::vector<double>{std::numeric_limits<double>::infinity()};
  EXPECT_THROW(reals.ToJson(), wire::JsonError);
}

TEST(ThriftCodec, JsonReading) {
  TSessionInfo info;
  // Member names match without regard to case, and unknown members are passed over.
  info.FromJson(wire::JsonIn::parse(R"({"USER":"upper","Database":"d","unknown":1})"));
  EXPECT_EQ(info.user, "upper");
  EXPECT_EQ(info.database, "d");
  // With both spellings present the exact one wins, and a null for a plain number is accepted.
  info.FromJson(wire::JsonIn::parse(R"({"user":"exact","USER":"upper","start_time":null})"));
  EXPECT_EQ(info.user, "exact");

  TColumnType column;
  // Filled first, so that the null has something to clear.
  column.col_type.emplace();
  column.FromJson(wire::JsonIn::parse(R"({"col_type":null})"));
  EXPECT_FALSE(column.col_type);

  // Enumeration values are stricter than member names: "int" fails, and so does <UNSET>, which the
  // writer itself puts out for a number without a name. 4294967296 is 2^32, beyond a 32-bit field.
  const char* refused[] = {
      R"({"type":"<UNSET>"})",       R"({"type":1})", R"({"type":"int"})", R"({"precision":"7"})",
      R"({"precision":4294967296})", R"([])",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    TTypeInfo type;
    EXPECT_ANY_THROW(type.FromJson(wire::JsonIn::parse(text)));
  }
  try {
    TTypeInfo type;
    type.FromJson(wire::JsonIn::parse(R"({"type":"<UNSET>"})"));
  } catch (const wire::EnumNameError& e) {
    // The loop above shows that this text is refused; here the kind of error and its message are
    // pinned as well.
    EXPECT_STREQ(e.what(), "not a valid TDatumType string");
  }

  std::string deep = R"({"cols":[)";
  // Each turn adds a TDatum and a TDatumVal, so the text is 200 records deep and must run into the
  // nesting limit.
  for (int i = 0; i < 100; ++i) deep += R"({"val":{"arr_val":[)";
  for (int i = 0; i < 100; ++i) deep += "]}}";
  deep += "]}";
  TRow row;
  EXPECT_THROW(row.FromJson(wire::JsonIn::parse(deep)), wire::JsonError);
}

}  // namespace

namespace {

// A JSON bool is a number on the wire; a peer may send one that is neither 0 nor 1 (found by fuzzing).
TEST(ThriftCodec, JsonBoolOfAnyNumberReadsAsTrueOrFalse) {
  struct Case {
    const char* number;
    bool expected;
  };
  for (const Case& c : {Case{"0", false}, Case{"1", true}, Case{"96", true}, Case{"-1", true}}) {
    // Field 2 is nullable, a bool, given here as a bare JSON number.
    std::string json = std::string(R"({"2":{"tf":)") + c.number + "}}";
    auto info = Decode<velmar::TTypeInfo>(json, Protocol::kJson);
    EXPECT_EQ(info.nullable, c.expected) << c.number;
  }
}

// Found by fuzzing: the runtime's JSON byte reader aborts the process on a value out of range, also when it only
// skips an unknown field.
TEST(ThriftCodec, JsonByteOutOfRangeIsAnErrorNotAnAbort) {
  // A signed byte runs from -128 to 127, so 300 and -129 are both outside. The second stands
  // inside a list, which shows that the elements of a skipped list are checked too.
  for (const char* json : {R"({"2":{"tf":1},"9":{"i8":300}})", R"({"2":{"tf":1},"9":{"lst":["i8",2,1,-129]}})"}) {
    EXPECT_THROW(Decode<velmar::TTypeInfo>(json, Protocol::kJson), apache::thrift::protocol::TProtocolException)
        << json;
  }
  // -128 is the lowest valid value: the unknown field is skipped and field 2 is still read.
  EXPECT_TRUE(Decode<velmar::TTypeInfo>(R"({"2":{"tf":1},"9":{"i8":-128}})", Protocol::kJson).nullable);
}

// Found by fuzzing: the JSON runtime reads the escape of a NUL character back as nothing, so a copied call that
// held one reached the database server without it. Strings are read by our own code, which keeps the NUL, raw
// or escaped, and the writer writes it escaped. (The fuzzing input starts with the two bytes that chose the wire
// type and the protocols.)
TEST(ThriftCodec, JsonProtocolCarriesNulCharacter) {
  // The explicit lengths keep the NUL bytes, where a plain C string would end. In the last row the
  // doubled backslash is one literal backslash, so u0000 after it is ordinary text.
  const std::pair<std::string, std::string> read[] = {
      {R"({"1":{"str":"a\u0000b"}})", std::string("a\0b", 3)},
      {std::string("{\"1\":{\"str\":\"a\0b\"}}", 20), std::string("a\0b", 3)},
      // An escaped backslash before "u0000" is no NUL; other control characters pass.
      {R"({"1":{"str":"a\\u0000b\u0001"}})", "a\\u0000b\x01"},
  };
  for (const auto& [json, delimiter] : read) EXPECT_EQ(Decode<TCopyParams>(json, Protocol::kJson).delimiter, delimiter);

  // Copies a whole record from one JSON message to another, value by value and without knowing its
  // type.
  auto copy = [](std::string_view json) {
    db_thrift_client::MessageReader reader(Protocol::kJson, json);
    db_thrift_client::MessageWriter writer(Protocol::kJson);
    models::CopyField(apache::thrift::protocol::T_STRUCT, reader.Proto(), writer.Proto());
    writer.Proto().getTransport()->flush();
    return writer.Take();
  };
  const std::string copied = copy(test_support::FuzzFinding("thrift_copy_copy_of_copy_differs", 2));
  EXPECT_NE(copied.find(R"(\u0000)"), std::string::npos) << copied;
  // Copying the copy must change nothing. A character lost on the way would show up here as a
  // difference.
  EXPECT_EQ(copy(copied), copied);

  TCopyParams params;
  params.delimiter = std::string("a\0b", 3);
  const std::string json = Encode(params, Protocol::kJson);
  EXPECT_NE(json.find(R"("a\u0000b")"), std::string::npos) << json;
  EXPECT_EQ(Decode<TCopyParams>(json, Protocol::kJson).delimiter, params.delimiter);
  EXPECT_EQ(Decode<TCopyParams>(Encode(params)).delimiter, params.delimiter);  // the binary protocol carries it
}

// Found by fuzzing: the JSON runtime writes a negative field id that its own reader refuses, so a value copied
// from the binary protocol with one could not be read back. The writer refuses it instead.
TEST(ThriftCodec, JsonProtocolWritesNoNegativeFieldId) {
  const std::string finding = test_support::FuzzFinding("thrift_copy_negative_field_id_to_json", 2);
  for (Protocol to : {Protocol::kJson, Protocol::kBinary}) {
    // Reader and writer are made anew for each target, because a copy uses up the input and leaves
    // output behind.
    db_thrift_client::MessageReader reader(Protocol::kBinary, finding);
    db_thrift_client::MessageWriter writer(to);
    auto copy = [&] { models::CopyField(apache::thrift::protocol::T_STRUCT, reader.Proto(), writer.Proto()); };
    if (to == Protocol::kJson) {
      EXPECT_THROW(copy(), apache::thrift::protocol::TProtocolException);
    } else {
      // The binary protocol carries field ids as signed 16-bit numbers, so the same input passes
      // there.
      EXPECT_NO_THROW(copy());
    }
  }
}

// Found by fuzzing: the runtime's JSON reader of a binary value that is nothing but padding reads before its
// text and crashes the process, and skipping a text field of an unknown id reads it as a binary value. (The
// fuzzing input starts with the byte that chose the record and the protocol; it breaks off further on.)
TEST(ThriftCodec, JsonBinaryOfPaddingAloneReadsAsEmpty) {
  const std::string finding = test_support::FuzzFinding("thrift_records_json_binary_of_padding_alone", 1);
  EXPECT_THROW(Decode<TRawPixelData>(finding, Protocol::kJson), apache::thrift::protocol::TProtocolException);
  // Padding is optional and adds no bytes: YWI= and YWI both give "ab", and padding alone gives an
  // empty value.
  const std::pair<const char*, std::string> cases[] = {
      {"==", ""}, {"=", ""}, {"", ""}, {"YQ==", "a"}, {"YWI=", "ab"}, {"YWI", "ab"}, {"YWJj", "abc"},
  };
  for (const auto& [text, bytes] : cases) {
    // The same text stands in field 1, which is read as binary, and in the unknown field 9, which
    // is skipped, so both ways through the reader meet it.
    const std::string json = std::string(R"({"1":{"str":")") + text + R"("},"9":{"str":")" + text + R"("}})";
    EXPECT_EQ(Decode<TRenderResult>(json, Protocol::kJson).image, bytes) << text;
  }
}

}  // namespace
