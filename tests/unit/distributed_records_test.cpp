// The records of distributed execution (serialized result sets, step results, pending queries, inserts) and
// the argument records of its operations: their bytes in both protocols, the union and set rules, what a
// reader keeps, comparison, text forms and the enumerations.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "db_thrift_client/thrift_call.h"
#include "db_thrift_client/wire_buffers.h"
#include "thrift_test_util.h"
#include "velmar_messages.h"

namespace {

using namespace velmar;
using thrift_test::Decode;
using thrift_test::Encode;
using thrift_test::ExpectBytes;
using thrift_test::FailedWrite;
using thrift_test::Hex;
using thrift_test::Protocol;
using thrift_test::ToHex;
using thrift_test::WriteCase;
using thrift_test::Writing;

// The encoder of a whole call message of `operation` with `args`, as the client posts it (sequence id 1).
template <class Args>
std::function<std::string(Protocol)> Calling(const char* operation, Args args) {
  // The closure owns the arguments and opens a new MessageWriter at each call, so one encoder can
  // serve both protocols without the bytes of one run reaching the next.
  return [operation, args = std::move(args)](Protocol p) {
    db_thrift_client::MessageWriter writer(p);
    writer.Proto().writeMessageBegin(operation, apache::thrift::protocol::T_CALL, 1);
    args.Write(writer.Proto());
    writer.Proto().writeMessageEnd();
    return writer.Take();
  };
}

// Only the type and the count vary: "*velmar.TChunkData" with 2 ends in "exactly one field must be
// set (2 set).".
std::string UnionCountError(const char* type, int count) {
  return std::string(type) + " write union: exactly one field must be set (" + std::to_string(count) + " set).";
}

TCountDistinctSetStorage SparseSet(std::vector<int64_t> values) {
  TCountDistinctSetStorage storage;
  storage.sparse_set = std::move(values);
  return storage;
}

// An empty string still sets the member: FixedLength("") counts as one field set, while a default
// TDataBlockPtr counts none.
TDataBlockPtr FixedLength(std::string bytes) {
  TDataBlockPtr block;
  block.fixed_len_data = std::move(bytes);
  return block;
}

TUserDefinedFunction Abs() {
  TUserDefinedFunction abs;
  abs.name = "abs";
  abs.argTypes = std::vector{TExtArgumentType::Int32, TExtArgumentType::Double};
  abs.retType = TExtArgumentType::Double;
  return abs;
}

// ---- bytes in both protocols --------------------------------------------------------------------------------

TEST(DistributedRecords, WritesExactBytesInBothProtocols) {
  // The outer index is the column, the inner list its slots. Column 0 has none and still takes an
  // entry, a list header with count 0, so that column 1 keeps its place.
  TColSlotContext slots;
  slots.col_to_slot_map = std::vector<std::vector<int32_t>>{{}, {4, 5, 6}};

  // Presence and content are separate in these members. Assigning "" or calling emplace() makes an
  // empty value present, so the union has its one member and can be written; with both members
  // absent it would fail.
  TCountDistinctSetStorage empty_bitmap;
  empty_bitmap.bitmap = "";
  TDataBlockPtr empty_var_len;
  empty_var_len.var_len_data.emplace();
  TChunkData empty_index;
  empty_index.index_buffer = "";

  TTargetInfo without_type;
  // A size of -1 counts as unset and is left out: the record in field 4 ends after its field 7.
  // The type in field 3 is absent altogether and goes out as an empty record, 0c0003 00.
  without_type.arg_type.emplace().size = -1;

  set_leaf_info_args leaf_info;
  leaf_info.session = "s";

  start_query_args start;
  start.leaf_session = "l";
  start.parent_session = "p";
  start.outer_fragment_indices = std::vector<int64_t>{3, 1, 2};

  get_function_details_args details;
  details.session = "S";

  TUserDefinedTableFunction one_empty_map;
  one_empty_map.name = "f";
  // The count constructor makes one empty map, which differs from an empty list: the list count is
  // 1, and the map follows with its key type, value type and count 0.
  one_empty_map.annotations = std::vector<std::map<std::string, std::string>>(1);

  // Each row holds a description, an encoder, the expected binary bytes in hex and the expected
  // JSON. A binary field is a type byte, a two-byte id and the value, and 00 ends a record: 0b0001
  // 00000001 73 is field 1, a string of one byte, "s". JSON keys the value by the same id and a
  // type name, "1":{"str":"s"}.
  const WriteCase cases[] = {
      {"a buffer descriptor read from a lone stop writes all 13 fields",
       Writing(Decode<TResultSetBufferDescriptor>(Hex("00"))),
       "080001 00000000 020002 00 080003 00000000 080004 00000000 0a0005 0000000000000000 "
       "0a0006 0000000000000000 0a0007 0000000000000000 0f0008 06 00000000 060009 0000 0c000a 00 "
       "0f000b 08 00000000 0f000c 0c 00000000 02000d 00 00",
       R"({"1":{"i32":0},"2":{"tf":0},"3":{"i32":0},"4":{"i32":0},"5":{"i64":0},"6":{"i64":0},"7":{"i64":0},)"
       R"("8":{"lst":["i16",0]},"9":{"i16":0},"10":{"rec":{}},"11":{"lst":["i32",0]},"12":{"lst":["rec",0]},)"
       R"("13":{"tf":0}})"},
      {"a column without slots, then one with slots 4, 5 and 6", Writing(slots),
       "0f0001 0c 00000000 0f0002 0f 00000002 08 00000000 08 00000003 00000004 00000005 00000006 00",
       R"({"1":{"lst":["rec",0]},"2":{"lst":["lst",2,["i32",0],["i32",3,4,5,6]]}})"},
      {"a storage holding only an empty bitmap", Writing(empty_bitmap), "0b0001 00000000 00", R"({"1":{"str":""}})"},
      {"a block holding only an empty list of values", Writing(empty_var_len), "0f0002 0c 00000000 00",
       R"({"2":{"lst":["rec",0]}})"},
      {"a chunk holding only an empty index buffer", Writing(empty_index), "0b0002 00000000 00", R"({"2":{"str":""}})"},
      {"a target without its type", Writing(without_type),
       "020001 00 080002 00000000 0c0003 00 0c0004 080001 00000000 020002 00 020003 00 080004 00000000 "
       "080005 00000000 080006 00000000 080007 00000000 00 020005 00 020006 00 00",
       R"({"1":{"tf":0},"2":{"i32":0},"3":{"rec":{}},"4":{"rec":{"1":{"i32":0},"2":{"tf":0},"3":{"tf":0},)"
       R"("4":{"i32":0},"5":{"i32":0},"6":{"i32":0},"7":{"i32":0}}},"5":{"tf":0},"6":{"tf":0}})"},
      {"empty serialized rows", Writing(TSerializedRows{}),
       "0f0001 0b 00000000 0f0002 0a 00000000 0a0003 0000000000000000 080004 00000000 0c0005 00 "
       "0f0006 0c 00000000 0f0007 0a 00000000 0f0008 0b 00000000 0f0009 0c 00000000 0b000a 00000000 00",
       R"({"1":{"lst":["str",0]},"2":{"lst":["i64",0]},"3":{"i64":0},"4":{"i32":0},"5":{"rec":{}},)"
       R"("6":{"lst":["rec",0]},"7":{"lst":["i64",0]},"8":{"lst":["str",0]},"9":{"lst":["rec",0]},"10":{"str":""}})"},
      {"an empty step result", Writing(TStepResult{}),
       "0c0001 00 020002 00 080003 00000000 020004 00 0f0005 0c 00000000 080006 00000000 00",
       R"({"1":{"rec":{}},"2":{"tf":0},"3":{"i32":0},"4":{"tf":0},"5":{"lst":["rec",0]},"6":{"i32":0}})"},
      {"an empty pending query", Writing(TPendingQuery{}),
       "0a0001 0000000000000000 0f0002 0c 00000000 0f0003 0c 00000000 0f0004 0c 00000000 0b0005 00000000 00",
       R"({"1":{"i64":0},"2":{"lst":["rec",0]},"3":{"lst":["rec",0]},"4":{"lst":["rec",0]},"5":{"str":""}})"},
      {"empty insert data", Writing(TInsertData{}),
       "080001 00000000 080002 00000000 0f0003 08 00000000 0f0004 0c 00000000 0a0005 0000000000000000 "
       "0f0006 02 00000000 00",
       R"({"1":{"i32":0},"2":{"i32":0},"3":{"lst":["i32",0]},"4":{"lst":["rec",0]},"5":{"i64":0},)"
       R"("6":{"lst":["tf",0]}})"},
      {"set_leaf_info without leaf information", Writing(leaf_info), "0b0001 00000001 73 0c0002 00 00",
       R"({"1":{"str":"s"},"2":{"rec":{}}})"},
      {"start_query with the outer fragments 3, 1 and 2", Writing(start),
       "0b0001 00000001 6c 0b0002 00000001 70 0b0003 00000000 0b0004 00000000 020005 00 "
       "0f0006 0a 00000003 0000000000000003 0000000000000001 0000000000000002 00",
       R"({"1":{"str":"l"},"2":{"str":"p"},"3":{"str":""},"4":{"str":""},"5":{"tf":0},"6":{"lst":["i64",3,3,1,2]}})"},
      {"the whole checkpoint call of table 0 without a session", Calling("checkpoint", checkpoint_args{}),
       "80010001 0000000a 636865636b706f696e74 00000001 0b0001 00000000 080002 00000000 00",
       R"([1,"checkpoint",1,1,{"1":{"str":""},"2":{"i32":0}}])"},
      {"get_function_details without names", Writing(details), "0b0001 00000001 53 0f0002 0b 00000000 00",
       R"({"1":{"str":"S"},"2":{"lst":["str",0]}})"},
      {"abs of an Int32 and a Double, giving a Double", Writing(Abs()),
       "0b0001 00000003 616273 0f0002 08 00000002 00000002 00000005 080003 00000005 00",
       R"({"1":{"str":"abs"},"2":{"lst":["i32",2,2,5]},"3":{"i32":5}})"},
      {"a table function with one empty map of annotations", Writing(one_empty_map),
       "0b0001 00000001 66 080002 00000000 080003 00000000 0f0004 08 00000000 0f0005 08 00000000 "
       "0f0006 08 00000000 0f0007 0d 00000001 0b 0b 00000000 00",
       R"({"1":{"str":"f"},"2":{"i32":0},"3":{"i32":0},"4":{"lst":["i32",0]},"5":{"lst":["i32",0]},)"
       R"("6":{"lst":["i32",0]},"7":{"lst":["map",1,["str","str",0,{}]]}})"},
  };
  ExpectBytes(cases);
  // Version and type take 4 bytes, the name's length 4, the name 10 and the sequence id 4, which
  // makes 22. The empty session takes 7, the table id 7 and the stop 1, so the sum is 37; the end
  // of the message adds none.
  EXPECT_EQ(Calling("checkpoint", checkpoint_args{})(Protocol::kBinary).size(), 37u);
}

// ---- unions and the set ---------------------------------------------------------------------------------------

TEST(DistributedRecords, UnionWithoutExactlyOneMemberWritesNothing) {
  TCountDistinctSetStorage both_storages = SparseSet({1});
  both_storages.bitmap = "";
  TDataBlockPtr both_blocks = FixedLength("");
  both_blocks.var_len_data.emplace();
  TChunkData both_chunks;
  both_chunks.data_buffer = "";
  both_chunks.index_buffer = "";
  struct Case {
    std::function<std::pair<std::string, std::string>(Protocol)> write;
    std::string error;
  };
  const Case cases[] = {
      {[](Protocol p) { return FailedWrite(TCountDistinctSetStorage{}, p); },
       UnionCountError("*serialized_result_set.TCountDistinctSetStorage", 0)},
      {[&](Protocol p) { return FailedWrite(both_storages, p); },
       UnionCountError("*serialized_result_set.TCountDistinctSetStorage", 2)},
      {[](Protocol p) { return FailedWrite(TDataBlockPtr{}, p); }, UnionCountError("*velmar.TDataBlockPtr", 0)},
      {[&](Protocol p) { return FailedWrite(both_blocks, p); }, UnionCountError("*velmar.TDataBlockPtr", 2)},
      {[](Protocol p) { return FailedWrite(TChunkData{}, p); }, UnionCountError("*velmar.TChunkData", 0)},
      {[&](Protocol p) { return FailedWrite(both_chunks, p); }, UnionCountError("*velmar.TChunkData", 2)},
  };
  for (const auto& c : cases) {
    for (auto protocol : {Protocol::kBinary, Protocol::kJson}) {
      SCOPED_TRACE(c.error);
      auto [error, written] = c.write(protocol);
      EXPECT_EQ(error, c.error);
      // The count is checked before anything is put out, so the binary output has no field header
      // and the JSON output not even an opening brace.
      EXPECT_EQ(written, "");
    }
  }
}

// A union can refuse only when the writer reaches it, and by then the enclosing record has put out
// its earlier fields. A failed write of this kind leaves a partial message behind.
TEST(DistributedRecords, UnionInsideARecordFailsAfterWhatCameBefore) {
  // A count-distinct set without storage: field 1 and the header of field 2 are out.
  auto [error, written] = FailedWrite(TCountDistinctSet{});
  // The record that holds the failing field puts that field's type in front of the error; the
  // outermost record, TCountDistinctSet, isn't named.
  EXPECT_EQ(error, "*serialized_result_set.TCountDistinctSetStorage error writing struct: " +
                       UnionCountError("*serialized_result_set.TCountDistinctSetStorage", 0));
  EXPECT_EQ(ToHex(written), ToHex(Hex("080001 00000000 0c0002")));
  // JSON stops within the field too: the id and the type name are out, but the colon and the brace
  // would only come with the value itself.
  EXPECT_EQ(FailedWrite(TCountDistinctSet{}, Protocol::kJson).second, R"({"1":{"i32":0},"2":{"rec")");

  // Insert data whose second block holds no member (a null element of the list): the first block is out.
  insert_data_args args;
  args.session = "s";
  args.insert_data.emplace().data = std::vector<TDataBlockPtr>{FixedLength("a"), TDataBlockPtr{}};
  std::tie(error, written) = FailedWrite(args);
  // Two levels down, the prefixes stack from the outside in: the insert data, then the block, then
  // the union's own message. The list adds no index, so the text doesn't tell which block failed.
  EXPECT_EQ(error, "*velmar.TInsertData error writing struct: *velmar.TDataBlockPtr error writing struct: " +
                       UnionCountError("*velmar.TDataBlockPtr", 0));
  EXPECT_EQ(ToHex(written), ToHex(Hex("0b0001 00000001 73 0c0002 080001 00000000 080002 00000000 0f0003 08 00000000 "
                                      "0f0004 0c 00000002 0b0001 00000001 61 00")));
}

// Uniqueness is checked after the set's header and before its first value: for {5, 7, 5} the type
// and the count 3 are out, but not even the first 5.
TEST(DistributedRecords, SetWithARepeatedValueFailsAfterItsHeaders) {
  const std::string not_unique = "[]int64 error writing set field: slice is not unique";
  auto [error, written] = FailedWrite(SparseSet({5, 7, 5}));
  EXPECT_EQ(error, not_unique);
  EXPECT_EQ(ToHex(written), ToHex(Hex("0e0002 0a 00000003")));
  std::tie(error, written) = FailedWrite(SparseSet({5, 7, 5}), Protocol::kJson);
  EXPECT_EQ(error, not_unique);
  EXPECT_EQ(written, R"({"2":{"set":["i64",3)");

  // A received set keeps a repeated value, in the order of arrival, and cannot be written back.
  const std::string twice = "0e0002 0a 00000003 0000000000000005 0000000000000007 0000000000000005 00";
  auto read = Decode<TCountDistinctSetStorage>(Hex(twice));
  ASSERT_TRUE(read.IsSetSparseSet());
  EXPECT_EQ(*read.GetSparseSet(), (std::vector<int64_t>{5, 7, 5}));
  EXPECT_EQ(FailedWrite(read).first, not_unique);

  // Without a repeated value the set goes in its own order; an empty set is present.
  EXPECT_EQ(ToHex(Encode(SparseSet({7, 5}))), ToHex(Hex("0e0002 0a 00000002 0000000000000007 0000000000000005 00")));
  auto empty = Decode<TCountDistinctSetStorage>(Hex("0e0002 0a 00000000 00"));
  // A set announced with count 0 still makes the member present, so the union counts 1. Asking for
  // the absent bitmap gives an empty string, not a failure.
  EXPECT_EQ(empty.CountSetFields(), 1);
  EXPECT_EQ(empty.GetBitmap(), "");
}

// The one-member rule holds for writing only. The first message carries an empty byte string in
// field 1 and a list of one record in field 2, and the reader keeps both without an error, so code
// that takes a received union must look at CountSetFields() before relying on a single member.
TEST(DistributedRecords, UnionReadKeepsEveryMemberThatArrives) {
  auto both = Decode<TDataBlockPtr>(Hex("0b0001 00000000 0f0002 0c 00000001 00 00"));
  EXPECT_EQ(both.CountSetFields(), 2);
  ASSERT_NE(both.GetVarLenData(), nullptr);
  ASSERT_EQ(both.GetVarLenData()->size(), 1u);
  EXPECT_TRUE((*both.var_len_data)[0] == TVarLen{});
  EXPECT_EQ(FailedWrite(both).first, UnionCountError("*velmar.TDataBlockPtr", 2));

  // Neither member, and a member of the wrong wire type, leave a union that counts 0.
  auto none = Decode<TChunkData>(Hex("080001 00000007 00"));
  // Field 1 comes as an i32 where a byte string belongs, so its 4 bytes are skipped. The read
  // succeeds, although a union that counts 0 can't be written back.
  EXPECT_EQ(none.CountSetFields(), 0);
  EXPECT_FALSE(none.IsSetDataBuffer());
}

// ---- what a reader keeps --------------------------------------------------------------------------------------

TEST(DistributedRecords, ReadersKeepWhatArrivesAndSkipTheRest) {
  // layout 9 (no name), key_bytewidth as an i32 (skipped), group widths announced as i32 (read as i16),
  // a field 14 record and a field 0 (skipped), force_4byte_float.
  auto descriptor = Decode<TResultSetBufferDescriptor>(
      Hex("080001 00000009 080009 00000004 0f0008 08 00000002 0003 fffe 0c000e 0b0001 00000001 78 00 "
          "020000 01 02000d 01 00"));
  // The number is kept as it came even without a name, so the cast compares numbers. String()
  // shows it as <UNSET> below, and Encode still writes 9.
  EXPECT_EQ(static_cast<int64_t>(descriptor.GetLayout()), 9);
  EXPECT_EQ(descriptor.GetKeyBytewidth(), 0);
  // Unlike a field's type, the announced element type doesn't decide how the list is read: each
  // element takes two bytes, 0003 and fffe, giving 3 and -2. Read as i32, the two would need 8
  // bytes and run into the next field.
  EXPECT_EQ(*descriptor.GetGroupColWidths(), (std::vector<int16_t>{3, -2}));
  // This field comes last, after the unknown ones, so a true value also shows that each skip ended
  // at the right byte.
  EXPECT_TRUE(descriptor.GetForce_4byteFloat());
  EXPECT_FALSE(descriptor.IsSetColSlotContext());
  EXPECT_NE(descriptor.String().find("Layout:<UNSET>"), std::string::npos);
  EXPECT_EQ(ToHex(Encode(descriptor)).substr(0, 20), ToHex(Hex("080001 00000009")));

  // An absent slot context goes as an empty record and comes back present: the two differ.
  auto again = Decode<TResultSetBufferDescriptor>(Encode(descriptor));
  // One trip over the wire thus changes the answer of IsSetColSlotContext(), and code that
  // branches on it must allow for that.
  ASSERT_TRUE(again.IsSetColSlotContext());
  EXPECT_TRUE(*again.GetColSlotContext() == TColSlotContext{});
  EXPECT_FALSE(again == descriptor);

  // A target without its type reads back with a type whose size is unset.
  auto target = Decode<TTargetInfo>(Encode(TTargetInfo{}));
  // The absent type was written as an empty record, so the reader makes one with default values,
  // among them the -1 that IsSetSize() takes as unset.
  ASSERT_TRUE(target.IsSetType());
  EXPECT_EQ(target.GetType()->size, -1);
  EXPECT_FALSE(target.GetType()->IsSetSize());

  // An unnamed merge type stays; a second column_ranges list replaces the first.
  auto step = Decode<TStepResult>(Hex("080003 00000007 020002 00000001 00"));
  EXPECT_EQ(static_cast<int64_t>(step.GetMergeType()), 7);
  EXPECT_FALSE(step.GetExecutionFinished());  // an i32 where a bool belongs is skipped
  EXPECT_FALSE(step.IsSetSerializedRows());
  auto pending = Decode<TPendingQuery>(
      Hex("0f0002 0c 00000002 00 00 0f0002 0c 00000001 080001 00000003 00 0a0006 0000000000000001 00"));
  // The first list brings two empty records and the second brings one record, so appending would
  // give 3 here.
  ASSERT_EQ(pending.GetColumnRanges()->size(), 1u);
  EXPECT_EQ(static_cast<int64_t>((*pending.GetColumnRanges())[0].GetType()), 3);

  // start_query's list of fragments announced as i32 is still read as i64 values.
  auto start = Decode<start_query_args>(Hex("0f0006 08 00000001 0000000000000009 00"));
  // Eight bytes make the 9. Taken as i32, the element would be 0 and the other four bytes would be
  // read as further fields.
  EXPECT_EQ(*start.GetOuterFragmentIndices(), std::vector<int64_t>{9});
}

// Reads `bytes` into a T, which must fail; gives the room that the list `member` had by then.
template <class T, class List>
std::function<size_t(const std::string&)> RoomAfterFailedRead(List T::*member) {
  return [member](const std::string& bytes) -> size_t {
    // Declared outside the try so that it survives the throw: what the failed read left in it is
    // what gets measured.
    T record;
    try {
      db_thrift_client::MessageReader reader(Protocol::kBinary, bytes);
      record.Read(reader.Proto());
      ADD_FAILURE() << "no failure";
    } catch (const apache::thrift::TException&) {}
    const auto& list = record.*member;
    // Capacity, not size, shows a reservation: a reserve for the announced count followed by a
    // failure could leave a size of 0 or 1. A list that is still absent counts as no room.
    return list ? list->capacity() : 0;
  };
}

TEST(DistributedRecords, ShortMessagesAnnouncingManyElementsFailWithoutReserving) {
  // A hundred million elements announced, with the declared element type and with one that claims no bytes.
  const auto buffers = RoomAfterFailedRead(&TSerializedRows::buffers);
  const auto slots = RoomAfterFailedRead(&TColSlotContext::col_to_slot_map);
  const auto annotations = RoomAfterFailedRead(&TUserDefinedTableFunction::annotations);
  // 05f5e100 is 100000000. The first row announces that many byte strings, brings one of a single
  // byte, "a", and ends, so the read fails at the second. Comparing the announced count with the
  // bytes left could stop such a row, but not one announced as records, whose elements claim none;
  // there the reader must not reserve by the count either.
  const std::tuple<const char*, std::string, std::function<size_t(const std::string&)>> cases[] = {
      {"byte strings", Hex("0f0001 0b 05f5e100 00000001 61"), buffers},
      {"byte strings announced as records", Hex("0f0001 0c 05f5e100 00000001 61"), buffers},
      {"lists of numbers", Hex("0f0002 0f 05f5e100 08 00000001 00000004"), slots},
      {"lists of numbers announced as records", Hex("0f0002 0c 05f5e100 08 00000001 00000004"), slots},
      {"maps", Hex("0f0007 0d 05f5e100 0b 0b 00000000"), annotations},
      {"maps announced as records", Hex("0f0007 0c 05f5e100 0b 0b 00000000"), annotations},
  };
  for (const auto& [what, bytes, room] : cases) {
    SCOPED_TRACE(what);
    // The bound is the message's own length, 13 bytes in the first row. A vector that grows as
    // elements arrive stays below it, while one sized by the announced count would be far above.
    EXPECT_LE(room(bytes), bytes.size());
  }
}

// ---- comparison -----------------------------------------------------------------------------------------------

TEST(DistributedRecords, UnionMembersCompareByValueAndRecordsByPresence) {
  // Byte strings and lists compare by value, where absent and empty are the same; record members
  // compare by presence first, so absent differs from present and empty. Equality therefore
  // doesn't mean equal bytes: absent equals empty_bitmap, but the first can't be written and the
  // second can.
  TCountDistinctSetStorage absent, empty_bitmap, one_two = SparseSet({1, 2}), two_one = SparseSet({2, 1});
  empty_bitmap.bitmap = "";
  TDataBlockPtr empty_fixed = FixedLength(""), empty_var_len;
  empty_var_len.var_len_data.emplace();
  TChunkData empty_data, empty_index;
  empty_data.data_buffer = "";
  empty_index.index_buffer = "";
  TCountDistinctSet no_storage, empty_storage;
  empty_storage.storage.emplace();
  TResultSetBufferDescriptor no_context, empty_context;
  empty_context.col_slot_context.emplace();
  TColSlotContext one_column, one_and_empty, slots_12, slots_21;
  one_column.col_to_slot_map = std::vector<std::vector<int32_t>>{{1}};
  one_and_empty.col_to_slot_map = std::vector<std::vector<int32_t>>{{1}, {}};
  slots_12.col_to_slot_map = std::vector<std::vector<int32_t>>{{1, 2}};
  slots_21.col_to_slot_map = std::vector<std::vector<int32_t>>{{2, 1}};
  TPendingQuery no_lists, empty_lists;
  empty_lists.table_generations.emplace();
  TUserDefinedTableFunction a_x, b_x;
  // Both maps hold the single value "x" and differ only in the key, which a comparison of sizes
  // and values alone would miss.
  a_x.annotations = std::vector<std::map<std::string, std::string>>{{{"a", "x"}}};
  b_x.annotations = std::vector<std::map<std::string, std::string>>{{{"b", "x"}}};

  struct Case {
    const char* what;
    bool equal, expected;
  };
  const Case cases[] = {
      {"an absent bitmap and an empty one", absent == empty_bitmap, true},
      {"sets of the same values in another order", one_two == two_one, false},
      {"an empty byte block and an empty list of values", empty_fixed == empty_var_len, true},
      {"an empty data buffer and an empty index buffer", empty_data == empty_index, true},
      {"no storage and an empty one", no_storage == empty_storage, false},
      {"no slot context and an empty one", no_context == empty_context, false},
      {"a column map and the same with an empty column more", one_column == one_and_empty, false},
      {"slots of a column in another order", slots_12 == slots_21, false},
      {"an absent list and an empty one", no_lists == empty_lists, true},
      {"annotations with another key", a_x == b_x, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.equal, c.expected) << c.what;
}

// ---- text forms and enumerations ------------------------------------------------------------------------------

TEST(DistributedRecords, TextForms) {
  // Absent lists print as [], the same as empty ones, while an absent record prints as <nil>, as
  // SerializedRows does in the step result below.
  TPendingQuery pending;
  pending.id = 42;
  pending.dictionary_generations = std::vector<TDictionaryGeneration>{{3, 120}};
  EXPECT_EQ(pending.String(),
            "TPendingQuery({ID:42 ColumnRanges:[] DictionaryGenerations:[TDictionaryGeneration({DictID:3 "
            "EntryCount:120})] TableGenerations:[] ParentSessionID:})");
  EXPECT_EQ((TLeafInfo{2, 4}).String(), "TLeafInfo({LeafID:2 NumLeaves:4})");
  EXPECT_EQ(set_leaf_info_result{}.String(), "VelmarSetLeafInfoResult({E:<nil>})");

  // The printed names are separate from the C++ ones: TStepResult prints as TStepResult_, and the
  // broadcast flag below as IsFinalSubqueryResult_.
  TStepResult step;
  step.merge_type = TMergeType::REDUCE;
  step.node_id = 3;
  EXPECT_EQ(step.String(),
            "TStepResult_({SerializedRows:<nil> ExecutionFinished:false MergeType:REDUCE "
            "Sharded:false RowDesc:[] NodeID:3})");
  EXPECT_EQ(step.GetNodeID(), 3);

  EXPECT_NE(TResultSetBufferDescriptor{}.String().find(" Force_4byteFloat:false})"), std::string::npos);
  broadcast_serialized_rows_args broadcast;
  broadcast.is_final_subquery_result = true;
  EXPECT_TRUE(broadcast.GetIsFinalSubqueryResult_());
  EXPECT_EQ(broadcast.String(),
            "VelmarBroadcastSerializedRowsArgs({SerializedRows:<nil> RowDesc:[] QueryID:0 "
            "SubqueryID:0 IsFinalSubqueryResult_:true})");

  TCountDistinctSet bitmap;
  bitmap.type = TCountDistinctImplType::Bitmap;
  // Bytes print as unsigned decimals, so \xff shows as 255 and not as -1.
  bitmap.storage.emplace().bitmap = std::string("\x01\xff", 2);
  EXPECT_EQ(bitmap.String(),
            "TCountDistinctSet({Type:Bitmap Storage:TCountDistinctSetStorage({Bitmap:[1 255] "
            "SparseSet:[]}) RemotePtr:0})");

  EXPECT_EQ(Abs().String(), "TUserDefinedFunction({Name:abs ArgTypes:[Int32 Double] RetType:Double})");
  TUserDefinedTableFunction f;
  f.name = "f";
  EXPECT_EQ(f.String(),
            "TUserDefinedTableFunction({Name:f SizerType:kConstant SizerArgPos:0 InputArgTypes:[] "
            "OutputArgTypes:[] SqlArgTypes:[] Annotations:[]})");
  // Given as b then a, the map still prints a first, since std::map holds its entries by key.
  f.annotations = std::vector<std::map<std::string, std::string>>{{{"b", "y"}, {"a", "x"}}};
  EXPECT_TRUE(f.String().ends_with(" Annotations:[map[a:x b:y]]})")) << f.String();

  TColumnRange range;
  range.type = static_cast<TExpressionRangeType>(7);
  // 1234567 has the decimal exponent 6 and prints in scientific form with all seven digits; 123456
  // below, with exponent 5, prints plain. At the small end 0.00001, with exponent -5, turns
  // scientific too.
  range.fp_min = 1234567;
  range.fp_max = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(range.String(),
            "TColumnRange({Type:<UNSET> ColID:0 TableID:0 HasNulls:false IntMin:0 IntMax:0 "
            "Bucket:0 FpMin:1.234567e+06 FpMax:-Inf})");
  range.fp_min = 123456;
  range.fp_max = 0.00001;
  EXPECT_TRUE(range.String().ends_with(" FpMin:123456 FpMax:1e-05})")) << range.String();
}

TEST(DistributedRecords, EnumerationNames) {
  struct Named {
    std::string_view name, expected;
  };
  // Several rows sit at the edge of an enumeration: 70 is GeoMultiPoint and 71 is <UNSET>, 4 is
  // kPreFlightParameter and 5 is <UNSET>, and -1 falls out below. ToString thus has an answer for
  // numbers that a reader kept without knowing them.
  const Named names[] = {
      {ToString(static_cast<TAggKind>(5)), "APPROX_COUNT_DISTINCT"},
      {ToString(static_cast<TAggKind>(8)), "<UNSET>"},
      {ToString(static_cast<TAggKind>(-1)), "<UNSET>"},
      {ToString(static_cast<TMergeType>(2)), "<UNSET>"},
      {ToString(TResultSetLayout::NonGroupedAggregate), "NonGroupedAggregate"},
      {ToString(TCountDistinctImplType::UnorderedSet), "UnorderedSet"},
      {ToString(TExpressionRangeType::INVALID), "INVALID"},
      {ToString(static_cast<TExtArgumentType>(24)), "Cursor"},
      {ToString(static_cast<TExtArgumentType>(46)), "Timestamp"},
      {ToString(static_cast<TExtArgumentType>(70)), "GeoMultiPoint"},
      {ToString(static_cast<TExtArgumentType>(71)), "<UNSET>"},
      {ToString(static_cast<TOutputBufferSizeType>(4)), "kPreFlightParameter"},
      {ToString(static_cast<TOutputBufferSizeType>(5)), "<UNSET>"},
  };
  for (const auto& n : names) EXPECT_EQ(n.name, n.expected);

  EXPECT_EQ(TResultSetLayoutFromString("Projection"), TResultSetLayout::Projection);
  EXPECT_EQ(TCountDistinctImplTypeFromString("Bitmap"), TCountDistinctImplType::Bitmap);
  EXPECT_EQ(TAggKindFromString("SINGLE_VALUE"), TAggKind::SINGLE_VALUE);
  EXPECT_EQ(TMergeTypeFromString("REDUCE"), TMergeType::REDUCE);
  // The casts to int pin the numbers that go over the wire. An enumerator put in the middle could
  // shift the later ones while their names still parse.
  EXPECT_EQ(static_cast<int>(TExpressionRangeTypeFromString("INVALID")), 0);
  EXPECT_EQ(static_cast<int>(TExtArgumentTypeFromString("GeoMultiPoint")), 70);
  EXPECT_EQ(static_cast<int>(TExtArgumentTypeFromString("Bool")), 14);
  EXPECT_EQ(TOutputBufferSizeTypeFromString("kUserSpecifiedRowMultiplier"),
            TOutputBufferSizeType::kUserSpecifiedRowMultiplier);

  // Parsing takes the exact name: case matters ("bitmap" fails) and so do spaces (" Int8" fails).
  // "<UNSET>" is refused as well, so the text of an unnamed number can't be turned back into that
  // number.
  const thrift_test::EnumNameFailure failures[] = {
      {[] { TCountDistinctImplTypeFromString("bitmap"); }, "not a valid TCountDistinctImplType string"},
      {[] { TResultSetLayoutFromString("projection"); }, "not a valid TResultSetLayout string"},
      {[] { TAggKindFromString("<UNSET>"); }, "not a valid TAggKind string"},
      {[] { TMergeTypeFromString("INTEGER"); }, "not a valid TMergeType string"},
      {[] { TExpressionRangeTypeFromString("double"); }, "not a valid TExpressionRangeType string"},
      {[] { TExtArgumentTypeFromString(" Int8"); }, "not a valid TExtArgumentType string"},
      {[] { TExtArgumentTypeFromString("<UNSET>"); }, "not a valid TExtArgumentType string"},
      {[] { TExtArgumentTypeFromString("int8"); }, "not a valid TExtArgumentType string"},
      {[] { TOutputBufferSizeTypeFromString("constant"); }, "not a valid TOutputBufferSizeType string"},
  };
  thrift_test::ExpectEnumNameErrors(failures);
}

}  // namespace
