// The data-frame, completion-hint, dashboard, custom-expression, rendering and administration records: their
// bytes in both protocols, the fields they read past, the four-level render maps, bounded reads and text forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db_thrift_client/wire_buffers.h"
#include "thrift_test_util.h"
#include "velmar_messages.h"

namespace {

using namespace velmar;
using thrift_test::Decode;
using thrift_test::ExpectBytes;
using thrift_test::Hex;
using thrift_test::Protocol;
using thrift_test::WriteCase;
using thrift_test::Writing;

TRenderDatum Datum(TDatumType type, int32_t cnt, std::string value) {
  TRenderDatum datum;
  datum.type = type;
  datum.cnt = cnt;
  datum.value = std::move(value);
  return datum;
}

// The path of keys a, b, c, d down to one list of datums.
TRenderAggDataMap Path(std::vector<TRenderDatum> datums) {
  return TRenderAggDataMap{{"a", {{"b", {{"c", {{"d", std::move(datums)}}}}}}}};
}

// Binary bytes of the path a, b, c, d: the maps down to key b, then on to the list header under key d.
const std::string kDownToB = "0b0d 00000001 00000001 61 0b0d 00000001 00000001 62";
// Each map header is key type, value type and entry count: 0b0d 00000001 is text to map with one
// entry, while level 4 has 0b0f, text to list. The constant stops after the element type 0c,
// before the list's count, so that its users append their own: 00000001 and a datum for a good
// list, 05f5e100 for one that cannot be read. It must stay below kDownToB, since these constants
// are set up in the order they stand in.
const std::string kPathToList = kDownToB + " 0b0d 00000001 00000001 63 0b0f 00000001 00000001 64 0c";
// The same below key a: the level-2 header to the list header.
const std::string kBelowA = kPathToList.substr(std::string("0b0d 00000001 00000001 61").size());

// Reads `bytes` into `record` and gives the failure's text ("no failure" when the read succeeds).
template <class T>
std::string FailedRead(T& record, const std::string& bytes, Protocol protocol = Protocol::kBinary) {
  // The record belongs to the caller, so whatever a failed read had stored before it threw can
  // still be examined afterwards.
  db_thrift_client::MessageReader reader(protocol, bytes);
  try {
    record.Read(reader.Proto());
  } catch (const apache::thrift::TException& e) {
    return e.what();
  }
  return "no failure";
}

// ---- bytes in both protocols --------------------------------------------------------------------------

TEST(RenderDashboardRecords, WritesExactBytesInBothProtocols) {
  TRenderStepResult step;
  step.merge_data = Path({Datum(TDatumType::INT, 2, "\x07")});

  // After the path come the list count 1 and the datum: type 1, count 2, one byte 07, then 00 to
  // end it. The string has a variable of its own because the table keeps a plain pointer into it,
  // which must stay valid until ExpectBytes has run.
  const std::string step_bytes = "0d0001 " + kPathToList +
                                 " 00000001 080001 00000001 080002 00000002 0b0003 00000001 07 00 "
                                 "0c0002 00 0a0003 0000000000000000 0a0004 0000000000000000 0a0005 0000000000000000 00";

  start_render_query_args start;
  start.session = "s";
  start.node_idx = 2;

  TDataFrame frame;
  // The length is given explicitly because the first byte is zero; a constructor taking just the
  // literal would stop there and leave the buffer empty.
  frame.df_buffer = std::string("\x00\xff", 2);

  sql_execute_df_args unnamed_transport;
  unnamed_transport.transport_method = static_cast<TArrowTransport>(2);

  TRawPixelData one_pass;
  one_pass.width = 1;
  one_pass.height = 2;
  // The i32 key type shows in both forms: binary has the header 08 0c, and JSON quotes the key as
  // "3" because object keys are text.
  one_pass.render_pass_map = TRenderPassMap{{3, TRawRenderPassDataResult{}}};

  // Each row holds a label, the record's writer, the binary bytes in hex and the JSON text. JSON
  // names the types, and a map is an array of key type, value type, count and entries. Bytes are
  // Base64, so 07 becomes Bw==. Several rows show what writing adds: an absent record goes out as
  // an empty one, such as 0c0002 00, and an absent list with count 0, while a heap profile reply
  // without a text writes just the field stop.
  const WriteCase cases[] = {
      {"render step: the datum 1, 2, 07 under the keys a, b, c, d; no raw pixel data", Writing(step),
       step_bytes.c_str(),
       R"({"1":{"map":["str","map",1,{"a":["str","map",1,{"b":["str","map",1,{"c":["str","lst",1,)"
       R"({"d":["rec",1,{"1":{"i32":1},"2":{"i32":2},"3":{"str":"Bw=="}}]}]}]}]}]},"2":{"rec":{}},)"
       R"("3":{"i64":0},"4":{"i64":0},"5":{"i64":0}})"},
      {"render step read from a field stop alone writes all five fields", Writing(Decode<TRenderStepResult>(Hex("00"))),
       "0d0001 0b0d 00000000 0c0002 00 0a0003 0000000000000000 0a0004 0000000000000000 0a0005 0000000000000000 00",
       R"({"1":{"map":["str","map",0,{}]},"2":{"rec":{}},"3":{"i64":0},"4":{"i64":0},"5":{"i64":0}})"},
      {"next render step with both arguments absent", Writing(execute_next_render_step_args{}),
       "0c0001 00 0d0002 0b0d 00000000 00", R"({"1":{"rec":{}},"2":{"map":["str","map",0,{}]}})"},
      {"start render query: the node index is an i16", Writing(start),
       "0b0001 00000001 73 0a0002 0000000000000000 060003 0002 0b0004 00000000 00",
       R"({"1":{"str":"s"},"2":{"i64":0},"3":{"i16":2},"4":{"str":""}})"},
      {"one render pass keyed by an i32", Writing(one_pass),
       "080001 00000001 080002 00000002 0d0003 08 0c 00000001 00000003 080001 00000000 080002 00000000 "
       "0b0003 00000000 0b0004 00000000 0b0005 00000000 0b0006 00000000 0b0007 00000000 080008 00000000 00 00",
       R"({"1":{"i32":1},"2":{"i32":2},"3":{"map":["i32","rec",1,{"3":{"1":{"i32":0},"2":{"i32":0},"3":{"str":""},)"
       R"("4":{"str":""},"5":{"str":""},"6":{"str":""},"7":{"str":""},"8":{"i32":0}}}]}})"},
      {"deallocate_df without a frame sends an empty record", Writing(deallocate_df_args{}),
       "0b0001 00000000 0c0002 00 080003 00000000 080004 00000000 00",
       R"({"1":{"str":""},"2":{"rec":{}},"3":{"i32":0},"4":{"i32":0}})"},
      {"frame bytes 00 FF as padded Base64", Writing(frame),
       "0b0001 00000000 0a0002 0000000000000000 0b0003 00000000 0a0004 0000000000000000 0a0005 0000000000000000 "
       "0a0006 0000000000000000 0b0007 00000002 00ff 00",
       R"({"1":{"str":""},"2":{"i64":0},"3":{"str":""},"4":{"i64":0},"5":{"i64":0},"6":{"i64":0},"7":{"str":"AP8="}})"},
      {"transport method 2 is kept", Writing(unnamed_transport),
       "0b0001 00000000 0b0002 00000000 080003 00000000 080004 00000000 080005 00000000 080006 00000002 00",
       R"({"1":{"str":""},"2":{"str":""},"3":{"i32":0},"4":{"i32":0},"5":{"i32":0},"6":{"i32":2}})"},
      {"datum type 99 is kept", Writing(Decode<TRenderDatum>(Hex("080001 00000063 00"))),
       "080001 00000063 080002 00000000 0b0003 00000000 00", R"({"1":{"i32":99},"2":{"i32":0},"3":{"str":""}})"},
      {"dashboard read without permissions writes an empty field 9",
       Writing(Decode<TDashboard>(Hex("0b0001 00000001 64 080006 00000007 00"))),
       "0b0001 00000001 64 0b0002 00000000 0b0003 00000000 0b0004 00000000 0b0005 00000000 080006 00000007 "
       "0b0007 00000000 020008 00 0c0009 00 00",
       R"({"1":{"str":"d"},"2":{"str":""},"3":{"str":""},"4":{"str":""},"5":{"str":""},"6":{"i32":7},)"
       R"("7":{"str":""},"8":{"tf":0},"9":{"rec":{}}})"},
      {"a grantee with nothing set", Writing(TDashboardGrantees{}), "0b0001 00000000 020002 00 0c0003 00 00",
       R"({"1":{"str":""},"2":{"tf":0},"3":{"rec":{}}})"},
      {"delete_dashboards with no ids", Writing(delete_dashboards_args{}), "0b0001 00000000 0f0002 08 00000000 00",
       R"({"1":{"str":""},"2":{"lst":["i32",0]}})"},
      {"share_dashboard sends grant_role false and absent permissions", Writing(share_dashboard_args{}),
       "0b0001 00000000 080002 00000000 0f0003 0b 00000000 0f0004 0b 00000000 0c0005 00 020006 00 00",
       R"({"1":{"str":""},"2":{"i32":0},"3":{"lst":["str",0]},"4":{"lst":["str",0]},"5":{"rec":{}},"6":{"tf":0}})"},
      {"custom expression read past a field 3, with data source type 5",
       Writing(Decode<TCustomExpression>(Hex("0b0003 00000001 78 080005 00000005 00"))),
       "080001 00000000 0b0002 00000000 0b0004 00000000 080005 00000005 080006 00000000 020007 00 0b0008 00000000 00",
       R"({"1":{"i32":0},"2":{"str":""},"4":{"str":""},"5":{"i32":5},"6":{"i32":0},"7":{"tf":0},"8":{"str":""}})"},
      {"create_custom_expression without a record", Writing(create_custom_expression_args{}),
       "0b0001 00000000 0c0002 00 00", R"({"1":{"str":""},"2":{"rec":{}}})"},
      {"completion hint read with only its hints",
       Writing(Decode<TCompletionHint>(Hex("0f0002 0b 00000001 00000001 78 00"))),
       "080001 00000000 0f0002 0b 00000001 00000001 78 0b0003 00000000 00",
       R"({"1":{"i32":0},"2":{"lst":["str",1,"x"]},"3":{"str":""}})"},
      {"heap profile reply with an empty text", Writing(Decode<get_heap_profile_result>(Hex("0b0000 00000000 00"))),
       "0b0000 00000000 00", R"({"0":{"str":""}})"},
      {"heap profile reply without a text", Writing(Decode<get_heap_profile_result>(Hex("00"))), "00", "{}"},
      {"memory reply with an empty list", Writing(Decode<get_memory_result>(Hex("0f0000 0c 00000000 00"))),
       "0f0000 0c 00000000 00", R"({"0":{"lst":["rec",0]}})"},
      {"memory run without a chunk key", Writing(TMemoryData{}),
       "0a0001 0000000000000000 080002 00000000 0a0003 0000000000000000 080004 00000000 0f0005 0a 00000000 "
       "080006 00000000 020007 00 00",
       R"({"1":{"i64":0},"2":{"i32":0},"3":{"i64":0},"4":{"i32":0},"5":{"lst":["i64",0]},"6":{"i32":0},"7":{"tf":0}})"},
      {"query information with nothing set", Writing(TQueryInfo{}),
       "0b0001 00000000 0b0002 00000000 0b0003 00000000 080004 00000000 0b0005 00000000 0b0006 00000000 "
       "0b0007 00000000 0b0008 00000000 0b0009 00000000 0b000a 00000000 00",
       R"({"1":{"str":""},"2":{"str":""},"3":{"str":""},"4":{"i32":0},"5":{"str":""},"6":{"str":""},"7":{"str":""},)"
       R"("8":{"str":""},"9":{"str":""},"10":{"str":""}})"},
      {"render result with nothing set", Writing(TRenderResult{}),
       "0b0001 00000000 0b0002 00000000 0a0003 0000000000000000 0a0004 0000000000000000 0a0005 0000000000000000 "
       "0b0006 00000000 00",
       R"({"1":{"str":""},"2":{"str":""},"3":{"i64":0},"4":{"i64":0},"5":{"i64":0},"6":{"str":""}})"},
  };
  ExpectBytes(cases);
}

// ---- fields read only with their own wire type -------------------------------------------------------------

struct ReadCase {
  const char* what;
  std::function<std::string()> read;  // the record's text form after reading
  const char* want;
};

template <class T>
std::function<std::string()> Reading(std::string hex) {
  // The hex is captured by value because the function outlives this call. Decoding waits until the
  // loop below calls the function, under the trace of its own case.
  return [hex] { return Decode<T>(Hex(hex)).String(); };
}

// A known field number with another wire type is passed over and leaves the member at its default.
// Where a proper field follows, its value proves that exactly the foreign bytes were passed: in
// the first case 080002 carries four bytes, sm_size stays 0, and 0a0005 after it still gives
// ExecutionTimeMs 3.
TEST(RenderDashboardRecords, ReadsAFieldOnlyWithItsOwnWireType) {
  // The chunk key row also covers a repeated field of the right type: the second list replaces the
  // first, giving [2] and not [1 2]. The render result row adds field number 7, which the record
  // does not have and which is passed over in the same way.
  const ReadCase cases[] = {
      {"a frame whose sm_size is an i32", Reading<TDataFrame>("080002 00000009 0a0005 0000000000000003 00"),
       "TDataFrame({SmHandle:[] SmSize:0 DfHandle:[] DfSize:0 ExecutionTimeMs:3 ArrowConversionTimeMs:0 DfBuffer:[]})"},
      {"a node index as an i32", Reading<start_render_query_args>("080003 00000002 0b0004 00000001 76 00"),
       "VelmarStartRenderQueryArgs({Session: WidgetID:0 NodeIdx:0 VegaJSON:v})"},
      {"a session identifier where the pending render goes",
       Reading<execute_next_render_step_args>("0b0001 00000001 73 00"),
       "VelmarExecuteNextRenderStepArgs({PendingRender:<nil> MergedData:map[]})"},
      {"merge data as a record and raw pixel data as a map",
       Reading<TRenderStepResult>("0c0001 00 0d0002 080c 00000000 0a0005 0000000000000004 00"),
       "TRenderStepResult_({MergeData:map[] RawPixelData:<nil> ExecutionTimeMs:0 RenderTimeMs:0 TotalTimeMs:4})"},
      {"a dashboard id as a string and permissions as an i32",
       Reading<TDashboard>("0b0006 00000001 37 080009 00000001 0b0007 00000001 6f 00"),
       "TDashboard({DashboardName: DashboardState: ImageHash: UpdateTime: DashboardMetadata: DashboardID:0 "
       "DashboardOwner:o IsDashShared:false DashboardPermissions:<nil>})"},
      {"grant_role as an i32", Reading<share_dashboard_args>("080006 00000001 00"),
       "VelmarShareDashboardArgs({Session: DashboardID:0 Groups:[] Objects:[] Permissions:<nil> GrantRole:false})"},
      {"fields of a custom expression with other wire types",
       Reading<TCustomExpression>("0b0005 00000001 78 080007 00000001 0b0008 00000001 74 00"),
       "TCustomExpression({ID:0 Name: ExpressionJSON: DataSourceType:TABLE DataSourceID:0 IsDeleted:false "
       "DataSourceName:t})"},
      {"an executor id as an i64", Reading<TQueryInfo>("0a0004 0000000000000005 0b0009 00000002 6462 00"),
       "TQueryInfo({QuerySessionID: QueryPublicSessionID: CurrentStatus: ExecutorID:0 Submitted: QueryStr: "
       "LoginName: ClientAddress: DbName:db ExecDeviceType:})"},
      {"a start page as an i64, a chunk key that arrives twice",
       Reading<TMemoryData>("0a0002 0000000000000005 0f0005 0a 00000001 0000000000000001 "
                            "0f0005 0a 00000001 0000000000000002 00"),
       "TMemoryData({Slab:0 StartPage:0 NumPages:0 Touch:0 ChunkKey:[2] BufferEpoch:0 IsFree:false})"},
      {"a heap profile that arrives as an i32", Reading<get_heap_profile_result>("080000 00000001 00"),
       "VelmarGetHeapProfileResult({Success:<nil> E:<nil>})"},
      {"a render result whose image is an i64, and a field 7",
       Reading<TRenderResult>("0a0001 0000000000000001 0b0002 00000001 6e 0b0007 00000001 78 00"),
       "TRenderResult_({Image:[] Nonce:n ExecutionTimeMs:0 RenderTimeMs:0 TotalTimeMs:0 VegaMetadata:})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.read(), c.want);
  }
}

// ---- the four-level render maps -------------------------------------------------------------------------

TEST(RenderDashboardRecords, RenderMapsKeepCompleteEntriesOnly) {
  // A render pass number that comes twice keeps the record of its second arrival.
  auto passes =
      Decode<TRawPixelData>(Hex("0d0003 08 0c 00000002 00000001 080001 00000005 00 00000001 080008 00000006 00 00"));
  ASSERT_NE(passes.GetRenderPassMap(), nullptr);
  ASSERT_EQ(passes.render_pass_map->size(), 1u);
  // The first arrival set field 1 to 5, the second only field 8 to 6. Zero here shows that the
  // second was read into a fresh record; reading it into the first would have kept the 5.
  EXPECT_EQ(passes.render_pass_map->at(1).num_pixel_channels, 0);
  EXPECT_EQ(passes.render_pass_map->at(1).accum_depth, 6);

  // Level 1 announces two entries: a is read whole; x fails inside its level-4 list after one datum.
  const std::string datum = "080001 00000001 080002 00000002 0b0003 00000001 07 00";
  // The list under w announces 2 datums. The first is whole, and the second ends in 0800, a type
  // byte followed by one of the two bytes of a field number. Key x thus fails three levels further
  // down, after a has been finished.
  const std::string broken = "0d0001 0b0d 00000002 00000001 61 " + kBelowA + " 00000001 " + datum +
                             " 00000001 78 0b0d 00000001 00000001 79 0b0d 00000001 00000001 7a 0b0f 00000001 "
                             "00000001 77 0c 00000002 " +
                             datum + " 0800";
  TRenderStepResult step;
  // With start position 0, rfind can match only at the front, so this is a starts-with test; the
  // text after the prefix comes from the failure underneath and is left open.
  EXPECT_EQ(FailedRead(step, Hex(broken)).rfind("*velmar.TRenderDatum error reading struct: ", 0), 0u);
  // The member is set although Read threw, and it holds a alone. Key x is missing altogether, even
  // though one of its datums had arrived whole: an entry enters its map only after its value has
  // been read to the end.
  ASSERT_TRUE(step.merge_data);
  EXPECT_TRUE(*step.merge_data == Path({Datum(TDatumType::INT, 2, "\x07")})) << step.String();

  // The same path read whole, and one level-1 key that comes twice keeping its second, fresh value.
  auto twice = Decode<TRenderStepResult>(
      Hex("0d0001 0b0d 00000002 00000001 61 " + kBelowA + " 00000001 " + datum + " 00000001 61 0b0d 00000000 00"));
  ASSERT_TRUE(twice.merge_data);
  // The second a carries a level-2 map without entries. That empty map is the result, so the path
  // read under the first a is replaced and not merged.
  EXPECT_TRUE(*twice.merge_data == (TRenderAggDataMap{{"a", {}}})) << twice.String();
}

// Equality has to look at the keys, the order of the datums and the raw type numbers. Absence
// counts differently by kind: an absent map equals an empty one, but an absent record differs from
// a present one with nothing set.
TEST(RenderDashboardRecords, RenderMapEquality) {
  auto with_merge = [](TRenderAggDataMap data) {
    TRenderStepResult step;
    step.merge_data = std::move(data);
    return step;
  };
  auto with_passes = [](TRenderPassMap passes) {
    TRawPixelData pixels;
    pixels.render_pass_map = std::move(passes);
    return pixels;
  };
  const TRenderDatum one = Datum(TDatumType::INT, 1, "x"), two = Datum(TDatumType::BIGINT, 1, "x");
  const TRenderDatum unnamed = Datum(static_cast<TDatumType>(99), 1, "x");
  TRenderStepResult with_pixels;
  with_pixels.raw_pixel_data.emplace();

  struct Case {
    const char* what;
    TRenderStepResult left, right;
    bool equal;
  };
  // In the rows with different keys the values below are empty, so both sides have equally many
  // entries. A comparison that treated a missing key as an empty value would find no difference
  // there.
  const Case step_cases[] = {
      {"keys a and b at level 1", with_merge({{"a", {}}}), with_merge({{"b", {}}}), false},
      {"keys d and e at level 4 over empty lists", with_merge({{"a", {{"b", {{"c", {{"d", {}}}}}}}}}),
       with_merge({{"a", {{"b", {{"c", {{"e", {}}}}}}}}}), false},
      {"two datums in opposite orders", with_merge(Path({one, two})), with_merge(Path({two, one})), false},
      {"datum types 1 and 99", with_merge(Path({one})), with_merge(Path({unnamed})), false},
      {"the same path", with_merge(Path({one, two})), with_merge(Path({one, two})), true},
      {"absent and empty merge data", TRenderStepResult{}, with_merge({}), true},
      {"absent and empty raw pixel data", TRenderStepResult{}, with_pixels, false},
  };
  for (const auto& c : step_cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.left == c.right, c.equal);
    // Asked in both directions because a comparison that walks the keys of one side can answer
    // differently when the sides are swapped.
    EXPECT_EQ(c.right == c.left, c.equal);
  }
  EXPECT_FALSE(with_passes({{1, {}}}) == with_passes({{2, {}}}));
  EXPECT_FALSE(with_passes({{2, {}}}) == with_passes({{1, {}}}));
  EXPECT_TRUE(with_passes({}) == TRawPixelData{});
}

// ---- bounded reads --------------------------------------------------------------------------------------

TEST(RenderDashboardRecords, HugeAnnouncedCountsFailCleanly) {
  // 05f5e100 is 100,000,000 entries or elements, announced by a reply of a few bytes.
  struct Case {
    const char* what;
    std::function<std::string()> read;
    const char* prefix;
  };
  // The first parameter has no name and its value is not used; it lets the compiler deduce the
  // record type T from an argument such as TRawPixelData{}. Each call of the returned function
  // reads into a new record. Binary input is hex and is decoded first, while JSON input is already
  // the message text.
  auto failing = []<class T>(T, std::string hex, Protocol protocol = Protocol::kBinary) {
    return [hex, protocol] {
      T record;
      return FailedRead(record, protocol == Protocol::kBinary ? Hex(hex) : hex, protocol);
    };
  };
  // The prefixes tell how far each read got. Where elements are text or maps, the count is refused
  // at the list or map header, as so many cannot fit into the bytes left. Binary records get past
  // the header, and the read ends at the first element, for which there is no data. The JSON list
  // of records is again refused at its header.
  const Case cases[] = {
      {"level 1 of string keys and map values", failing(TRenderStepResult{}, "0d0001 0b0d 05f5e100 00"),
       "error reading map begin: "},
      {"level 3 of record keys and values", failing(TRenderStepResult{}, "0d0001 " + kDownToB + " 0c0c 05f5e100"),
       "error reading field 0: "},
      {"the level-4 list", failing(TRenderStepResult{}, "0d0001 " + kPathToList + " 05f5e100"),
       "*velmar.TRenderDatum error reading struct: "},
      {"the merged data of the next render step",
       failing(execute_next_render_step_args{}, "0d0002 " + kPathToList + " 05f5e100"),
       "*velmar.TRenderDatum error reading struct: "},
      {"render passes", failing(TRawPixelData{}, "0d0003 0c0c 05f5e100"), "error reading field 0: "},
      {"completion hint texts", failing(TCompletionHint{}, "0f0002 0b 05f5e100"), "error reading list begin: "},
      {"dashboards", failing(get_dashboards_result{}, "0f0000 0c 05f5e100"),
       "*velmar.TDashboard error reading struct: "},
      {"memory runs in JSON", failing(TNodeMemoryInfo{}, R"({"6":{"lst":["rec",100000000]}})", Protocol::kJson),
       "error reading list begin: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error = c.read();
    EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << error;
  }

  // The list of a reply is stored before its elements are read, with no room made for what cannot arrive:
  // only the one element whose read failed took any.
  get_queries_info_result queries;
  EXPECT_EQ(FailedRead(queries, Hex("0f0000 0c 05f5e100")).rfind("*velmar.TQueryInfo error reading struct: ", 0), 0u);
  ASSERT_TRUE(queries.success);
  // The element whose read failed is not left in the list. Room reserved for the announced
  // 100,000,000 would still show in the capacity, which is why that is checked as well.
  EXPECT_TRUE(queries.success->empty());
  EXPECT_LE(queries.success->capacity(), 1u);
}

// ---- text forms, enumerations, JSON forms, equality ----------------------------------------------------

TEST(RenderDashboardRecords, TextForms) {
  TRenderStepResult step;
  step.merge_data = Path({Datum(TDatumType::INT, 2, "\x07")});
  // Bytes print as decimal numbers in brackets, so 07 is [7], and an absent record prints as
  // <nil>. The underscore at the end of TRenderStepResult_ belongs to the expected text.
  EXPECT_EQ(step.String(),
            "TRenderStepResult_({MergeData:map[a:map[b:map[c:map[d:[TRenderDatum({Type:INT Cnt:2 Value:[7]})]]]]] "
            "RawPixelData:<nil> ExecutionTimeMs:0 RenderTimeMs:0 TotalTimeMs:0})");
  EXPECT_EQ(TRawRenderPassDataResult{}.String(),
            "TRawRenderPassDataResult_({NumPixelChannels:0 NumPixelSamples:0 Pixels:[] RowIds_A:[] RowIds_B:[] "
            "TableIds:[] AccumData:[] AccumDepth:0})");
  TPendingRenderQuery pending;
  pending.id = 5;
  EXPECT_EQ(pending.String(), "TPendingRenderQuery({ID:5})");
  EXPECT_EQ(pending.GetID(), 5);
  // CPU is in capitals here while the next line has Gpu; both texts are matched letter for letter,
  // so the two spellings must not be made alike.
  EXPECT_EQ(clear_cpu_memory_args{}.String(), "VelmarClearCPUMemoryArgs({Session:})");
  EXPECT_EQ(clear_gpu_memory_result{}.String(), "VelmarClearGpuMemoryResult({E:<nil>})");
  TDashboardGrantees grantee;
  grantee.permissions.emplace().view_ = true;
  EXPECT_EQ(grantee.String(),
            "TDashboardGrantees({Name: IsUser:false Permissions:TDashboardPermissions("
            "{Create_:false Delete_:false View_:true Edit_:false})})");
  EXPECT_EQ(TFrontendView{}.String(), "TFrontendView({ViewName: ViewState: ImageHash: UpdateTime: ViewMetadata:})");
  TCompletionHint hint;
  hint.type = static_cast<TCompletionHintType>(8);
  EXPECT_EQ(hint.String(), "TCompletionHint({Type:<UNSET> Hints:[] Replaced:})");
}

// The way from number to name covers more than the way back: an unnamed number gives <UNSET>, but
// <UNSET> is refused as a name, so such a value cannot be restored from its text.
TEST(RenderDashboardRecords, EnumerationNames) {
  EXPECT_EQ(TArrowTransportFromString("WIRE"), TArrowTransport::WIRE);
  EXPECT_EQ(ToString(static_cast<TArrowTransport>(2)), "<UNSET>");
  EXPECT_EQ(static_cast<int>(TCompletionHintTypeFromString("KEYWORD")), 7);
  EXPECT_EQ(ToString(static_cast<TCompletionHintType>(-1)), "<UNSET>");
  EXPECT_EQ(TDataSourceTypeFromString("TABLE"), TDataSourceType::TABLE);
  EXPECT_EQ(ToString(static_cast<TDataSourceType>(5)), "<UNSET>");

  // Each entry pairs a call that has to throw with the message text to look for. Names match
  // exactly: another letter case, or a space before or after, is refused.
  const thrift_test::EnumNameFailure failures[] = {
      {[] { TArrowTransportFromString("wire"); }, "not a valid TArrowTransport string"},
      {[] { TCompletionHintTypeFromString("keyword"); }, "not a valid TCompletionHintType string"},
      {[] { TCompletionHintTypeFromString("<UNSET>"); }, "not a valid TCompletionHintType string"},
      {[] { TDataSourceTypeFromString("table"); }, "not a valid TDataSourceType string"},
      {[] { TDataSourceTypeFromString(" TABLE"); }, "not a valid TDataSourceType string"},
      {[] { TDataSourceTypeFromString("TABLE "); }, "not a valid TDataSourceType string"},
  };
  thrift_test::ExpectEnumNameErrors(failures);
}

TEST(RenderDashboardRecords, JsonForms) {
  TCompletionHint hint;
  hint.type = static_cast<TCompletionHintType>(8);
  // On the wire an absent list goes out with count 0, but this form writes null for it. The
  // unnamed type 8 becomes <UNSET>, so its number is lost here.
  EXPECT_EQ(hint.ToJson().dump(), R"({"type":"<UNSET>","hints":null,"replaced":""})");
  TCompletionHint named;
  named.FromJson(wire::JsonIn::parse(R"({"type":"KEYWORD","hints":["SELECT"]})"));
  EXPECT_EQ(named.ToJson().dump(), R"({"type":"KEYWORD","hints":["SELECT"],"replaced":""})");

  get_completion_hints_result no_hints;
  // The list is present but has no elements, and the reply leaves its key out all the same.
  no_hints.success.emplace();
  EXPECT_EQ(no_hints.ToJson().dump(), "{}");

  TDataFrame frame;
  frame.df_buffer = std::string("\x00\xff", 2);
  EXPECT_EQ(frame.ToJson().dump(), R"({"sm_handle":"","sm_size":0,"df_handle":"","df_size":0,"execution_time_ms":0,)"
                                   R"("arrow_conversion_time_ms":0,"df_buffer":"AP8="})");

  TRawPixelData pixels;
  // JSON object keys are text, so the pass number arrives as "-3" and must be turned back into an
  // i32. AP8= is Base64 for the bytes 00 FF, and the comparison below states the length because of
  // the leading zero byte.
  pixels.FromJson(wire::JsonIn::parse(R"({"render_pass_map":{"-3":{"row_ids_A":"AP8="}}})"));
  ASSERT_TRUE(pixels.render_pass_map);
  EXPECT_EQ(pixels.render_pass_map->at(-3).row_ids_A, std::string("\x00\xff", 2));
}

TEST(RenderDashboardRecords, Equality) {
  TDashboard monday, tuesday;
  monday.update_time = "monday";
  tuesday.update_time = "tuesday";
  EXPECT_FALSE(monday == tuesday);

  // A dashboard written without permissions comes back with an empty permissions record.
  auto back = Decode<TDashboard>(thrift_test::Encode(monday));
  ASSERT_TRUE(back.IsSetDashboardPermissions());
  // The round trip changes the record: writing turns the absent permissions into 0c0009 00, and
  // reading that marks them as present. Code that compares a dashboard with its decoded copy
  // cannot count on equality.
  EXPECT_FALSE(back == monday);
  EXPECT_FALSE(monday == back);

  TCompletionHint absent_hints, empty_hints;
  empty_hints.hints.emplace();
  EXPECT_TRUE(absent_hints == empty_hints);
  // For a list, absent and empty cannot be told apart on the wire either: both go out as 0f0002 0b
  // 00000000.
  EXPECT_EQ(thrift_test::Encode(absent_hints), thrift_test::Encode(empty_hints));

  TPendingRenderQuery zero, five;
  five.id = 5;
  EXPECT_FALSE(zero == five);
  EXPECT_TRUE(zero == TPendingRenderQuery{});
}

}  // namespace
