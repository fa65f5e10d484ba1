// The catalog, privilege and import records of the database service: their bytes in both protocols, the
// read-site defaults of the copy parameters, the union of permission records, and their text forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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

// Calling emplace makes the database member present, and one flag is then set. The other three
// flags stay false but are still written, so the union becomes 0c0001, four bool fields with only
// id 3 equal to 01, then one 00 that ends the member and another that ends the union.
TDBObjectPermissions SqlEditorOnDatabase() {
  TDBObjectPermissions permissions;
  permissions.database_permissions_.emplace().view_sql_editor_ = true;
  return permissions;
}

// The copy parameters that a reader makes before it reads the arriving record.
TCopyParams ReadSiteDefaults() {
  // Seven fields are given values here and the rest stay as TCopyParams{} makes them. A default
  // added at the read sites has to be added here too, or the comparisons in
  // CopyParametersGetTheirDefaultsWhereTheyAreRead fail for each carrier.
  TCopyParams params;
  params.geo_coords_encoding = TEncodingType::GEOINT;
  params.geo_coords_comp_param = 32;
  params.geo_coords_type = TDatumType::GEOMETRY;
  params.geo_coords_srid = 4326;
  params.sanitize_column_names = true;
  params.raster_point_type = TRasterPointType::AUTO;
  params.raster_point_transform = TRasterPointTransform::AUTO;
  return params;
}

// ---- bytes in both protocols --------------------------------------------------------------------------

TEST(ServiceRecords, WritesExactBytesInBothProtocols) {
  // The list of columns and the refresh settings are left absent on purpose. The number 7 has no
  // name in TTableType, yet it has to reach the wire as it is, as 08000a 00000007.
  TTableDetails details;
  details.table_type = static_cast<TTableType>(7);

  // table "t", a field 3 as a record, one column type without its size; no column names.
  auto meta_with_field_3 =
      Decode<TTableMeta>(Hex("0b0001 00000001 74 0c0003 080001 00000001 00 0f000a 0c 00000001 080001 00000006 00 00"));
  // Only field 11 arrives, a list of strings (0b) with one element of length 1, "a". The column
  // types therefore stay absent in memory, and the expected bytes show field 10 written as a list
  // of zero records.
  auto meta_without_types = Decode<TTableMeta>(Hex("0f000b 0b 00000001 00000001 61 00"));

  // The four fields before the permissions are filled so that each has bytes of its own: "s" is
  // 73, "u" is 75, "db" is 6462, and the object type goes out as the number 1.
  has_object_privilege_args privilege;
  privilege.session = "s";
  privilege.granteeName = "u";
  privilege.ObjectName = "db";
  privilege.objectType = TDBObjectType::DatabaseDBObjectType;
  privilege.permissions = SqlEditorOnDatabase();

  // Anything at all in a reply of set_table_epochs is read past.
  auto epochs_reply = Decode<set_table_epochs_result>(
      Hex("080001 00000005 0c0000 0b0001 00000001 78 00 0f0007 08 00000002 00000001 00000002 0b0000 00000000 00"));

  // Only the name "t" and the kind 9 arrive. When the record is written again, the absent
  // privileges become a list of zero bools (0f0003 02 00000000) and the remaining fields are
  // written as zeros.
  auto object_without_privs = Decode<TDBObject>(Hex("0b0001 00000001 74 080002 00000009 00"));

  // The two bytes 61 62 go out raw after their length in the binary protocol. JSON carries them as
  // text: two bytes fill three Base64 characters, YWI, and one = completes the group of four.
  load_table_binary_arrow_args arrow;
  arrow.arrow_stream = "ab";

  // Each case holds a label, the write, the binary bytes in hex and the JSON text. In binary a
  // field is a type byte, a two-byte id and the value, and 00 ends the record. In JSON the id is
  // the key and the type a short tag, and a list starts with its element type and count, so
  // ["str",1,"a"] is one string. Absent lists and absent records are still written, as empty ones,
  // while absent members of the union are left out.
  const WriteCase cases[] = {
      {"table details: absent columns as an empty list, absent refresh settings as an empty record", Writing(details),
       "0f0001 0c 00000000 0a0002 0000000000000000 0a0003 0000000000000000 0a0004 0000000000000000 "
       "0b0005 00000000 0a0006 0000000000000000 0b0007 00000000 020008 00 080009 00000000 08000a 00000007 "
       "0c000b 00 00",
       R"({"1":{"lst":["rec",0]},"2":{"i64":0},"3":{"i64":0},"4":{"i64":0},"5":{"str":""},"6":{"i64":0},)"
       R"("7":{"str":""},"8":{"tf":0},"9":{"i32":0},"10":{"i32":7},"11":{"rec":{}}})"},
      {"table metadata read with a field 3 and a column type without size", Writing(meta_with_field_3),
       "0b0001 00000001 74 0a0002 0000000000000000 020004 00 020005 00 0a0006 0000000000000000 "
       "0a0007 0000000000000000 0a0008 0000000000000000 0a0009 0000000000000000 "
       "0f000a 0c 00000001 080001 00000006 020002 00 020003 00 080004 00000000 080005 00000000 080006 00000000 "
       "080007 00000000 00 "
       "0f000b 0b 00000000 00",
       R"({"1":{"str":"t"},"2":{"i64":0},"4":{"tf":0},"5":{"tf":0},"6":{"i64":0},"7":{"i64":0},"8":{"i64":0},)"
       R"("9":{"i64":0},"10":{"lst":["rec",1,{"1":{"i32":6},"2":{"tf":0},"3":{"tf":0},"4":{"i32":0},"5":{"i32":0},)"
       R"("6":{"i32":0},"7":{"i32":0}}]},"11":{"lst":["str",0]}})"},
      {"table metadata read without column types still writes field 10", Writing(meta_without_types),
       "0b0001 00000000 0a0002 0000000000000000 020004 00 020005 00 0a0006 0000000000000000 "
       "0a0007 0000000000000000 0a0008 0000000000000000 0a0009 0000000000000000 0f000a 0c 00000000 "
       "0f000b 0b 00000001 00000001 61 00",
       R"({"1":{"str":""},"2":{"i64":0},"4":{"tf":0},"5":{"tf":0},"6":{"i64":0},"7":{"i64":0},"8":{"i64":0},)"
       R"("9":{"i64":0},"10":{"lst":["rec",0]},"11":{"lst":["str",1,"a"]}})"},
      {"the union with only the database member", Writing(SqlEditorOnDatabase()),
       "0c0001 020001 00 020002 00 020003 01 020004 00 00 00",
       R"({"1":{"rec":{"1":{"tf":0},"2":{"tf":0},"3":{"tf":1},"4":{"tf":0}}}})"},
      {"the privilege question about the session's database", Writing(privilege),
       "0b0001 00000001 73 0b0002 00000001 75 0b0003 00000002 6462 080004 00000001 "
       "0c0005 0c0001 020001 00 020002 00 020003 01 020004 00 00 00 00",
       R"({"1":{"str":"s"},"2":{"str":"u"},"3":{"str":"db"},"4":{"i32":1},)"
       R"("5":{"rec":{"1":{"rec":{"1":{"tf":0},"2":{"tf":0},"3":{"tf":1},"4":{"tf":0}}}}}})"},
      {"set_table_epochs with an absent list", Writing(set_table_epochs_args{}),
       "0b0001 00000000 080002 00000000 0f0003 0c 00000000 00",
       R"({"1":{"str":""},"2":{"i32":0},"3":{"lst":["rec",0]}})"},
      {"the set_table_epochs reply after reading fields of every kind", Writing(epochs_reply), "00", "{}"},
      {"a database object read without privileges and with an unnamed kind", Writing(object_without_privs),
       "0b0001 00000001 74 080002 00000009 0f0003 02 00000000 0b0004 00000000 080005 00000000 080006 00000000 00",
       R"({"1":{"str":"t"},"2":{"i32":9},"3":{"lst":["tf",0]},"4":{"str":""},"5":{"i32":0},"6":{"i32":0}})"},
      {"a byte string as padded Base64", Writing(arrow),
       "0b0001 00000000 0b0002 00000000 0b0003 00000002 6162 020004 00 00",
       R"({"1":{"str":""},"2":{"str":""},"3":{"str":"YWI="},"4":{"tf":0}})"},
      {"detection arguments without copy parameters send an empty record", Writing(detect_column_types_args{}),
       "0b0001 00000000 0b0002 00000000 0c0003 00 00", R"({"1":{"str":""},"2":{"str":""},"3":{"rec":{}}})"},
      {"copy parameters made with zeros carry zeros, not the read-site defaults", Writing(TCopyParams{}),
       "0b0001 00000000 0b0002 00000000 080003 00000000 020004 00 0b0005 00000000 0b0006 00000000 "
       "0b0007 00000000 0b0008 00000000 0b0009 00000000 0b000a 00000000 08000b 00000000 08000c 00000000 "
       "0b000d 00000000 0b000e 00000000 0b000f 00000000 080010 00000000 080011 00000000 080012 00000000 "
       "080013 00000000 020014 00 0b0015 00000000 0b0016 00000000 020017 00 020018 00 080019 00000000 "
       "0b001a 00000000 08001b 00000000 0b001c 00000000 08001d 00000000 08001e 00000000 02001f 00 "
       "0b0020 00000000 0b0021 00000000 0b0022 00000000 0b0023 00000000 0b0024 00000000 0b0025 00000000 "
       "0b0026 00000000 0b0027 00000000 0b0028 00000000 020029 00 00",
       R"({"1":{"str":""},"2":{"str":""},"3":{"i32":0},"4":{"tf":0},"5":{"str":""},"6":{"str":""},)"
       R"("7":{"str":""},"8":{"str":""},"9":{"str":""},"10":{"str":""},"11":{"i32":0},"12":{"i32":0},)"
       R"("13":{"str":""},"14":{"str":""},"15":{"str":""},"16":{"i32":0},"17":{"i32":0},"18":{"i32":0},)"
       R"("19":{"i32":0},"20":{"tf":0},"21":{"str":""},"22":{"str":""},"23":{"tf":0},"24":{"tf":0},)"
       R"("25":{"i32":0},"26":{"str":""},"27":{"i32":0},"28":{"str":""},"29":{"i32":0},"30":{"i32":0},)"
       R"("31":{"tf":0},"32":{"str":""},"33":{"str":""},"34":{"str":""},"35":{"str":""},"36":{"str":""},)"
       R"("37":{"str":""},"38":{"str":""},"39":{"str":""},"40":{"str":""},"41":{"tf":0}})"},
  };
  ExpectBytes(cases);
}

TEST(ServiceRecords, ReadsPastFieldsTheRecordDoesNotHold) {
  // TTableMeta has no field 3: whatever its wire type, the record reads as if it were not there.
  const std::string rest = "0b0001 00000001 74 0a0002 0000000000000003";
  // This is the reference record, with table name "t" and num_cols 3. The loop below puts a field
  // 3 in front of the same bytes.
  const auto plain = Decode<TTableMeta>(Hex(rest + " 00"));
  // Field 3 stands first so that fields 1 and 2 can only be read correctly if the whole of its
  // value is consumed. The record and the list each hold a nested 00 that must not be taken for
  // the end of TTableMeta.
  for (const char* field_3 : {"080003 00000007", "0b0003 00000001 78", "0c0003 0b0001 00000001 78 00",
                              "0f0003 0c 00000001 00", "020003 01"}) {
    SCOPED_TRACE(field_3);
    auto meta = Decode<TTableMeta>(Hex(std::string(field_3) + " " + rest + " 00"));
    EXPECT_TRUE(meta == plain);
    EXPECT_EQ(meta.table_name, "t");
    EXPECT_EQ(meta.num_cols, 3);
  }

  // The epoch getters declare no exception: a field 1 record is skipped and the epoch is still read.
  auto epoch = Decode<get_table_epoch_result>(Hex("0c0001 0b0001 00000001 78 00 080000 00000007 00"));
  // The epoch is field 0 and follows the skipped record. Writing the result again gives only field
  // 0, so a skipped field is dropped and not passed on.
  EXPECT_EQ(epoch.GetSuccess(), 7);
  EXPECT_EQ(ToHex(Encode(epoch)), ToHex(Hex("080000 00000007 00")));
  auto no_epoch = Decode<get_table_epoch_result>(Hex("0c0001 0b0001 00000001 78 00 00"));
  // A missing epoch and an epoch of zero both give 0 from the getter. Only IsSetSuccess tells them
  // apart.
  EXPECT_FALSE(no_epoch.IsSetSuccess());
  EXPECT_EQ(no_epoch.GetSuccess(), 0);

  // The reply of set_table_epochs holds nothing, also in the JSON protocol.
  auto json_reply = Decode<set_table_epochs_result>(
      R"({"0":{"str":"x"},"1":{"rec":{"1":{"str":"m"}}},"9":{"lst":["i32",2,1,2]}})", Protocol::kJson);
  // The JSON reply holds a string, a nested record and a list under three ids. All of them are
  // read past, and the result is written as an empty object.
  EXPECT_EQ(Encode(json_reply, Protocol::kJson), "{}");

  // A byte string in the JSON protocol is read with or without its padding.
  for (const char* text : {"YWI=", "YWI"}) {
    // Without padding the text has three characters, which is not a whole Base64 group of four.
    // Both spellings must still decode to the two bytes "ab".
    SCOPED_TRACE(text);
    auto arrow =
        Decode<load_table_binary_arrow_args>(std::string(R"({"3":{"str":")") + text + R"("}})", Protocol::kJson);
    EXPECT_EQ(arrow.arrow_stream, "ab");
  }
}

TEST(ServiceRecords, TableRecordsKeepWhatArrives) {
  // Refresh settings that did not arrive stay absent until the record is written again.
  auto details = Decode<TTableDetails>(Hex("0a0002 0000000000000040 08000a 00000007 00"));
  // Field 11 is missing from the input, and the reader does not make one up: the optional stays
  // empty and the getter returns a null pointer. A caller has to check for null before using the
  // settings or the column list.
  EXPECT_FALSE(details.IsSetRefreshInfo());
  EXPECT_EQ(details.GetRefreshInfo(), nullptr);
  EXPECT_EQ(details.GetRowDesc(), nullptr);
  EXPECT_EQ(static_cast<int64_t>(details.table_type), 7);
  // The text form has no name for 7 and prints <UNSET>, while the number itself stays in the field
  // and is written out again below.
  EXPECT_EQ(details.ToJson()["table_type"], "<UNSET>");

  // A write followed by a read does not preserve absence. The writer sends an empty record for
  // field 11 and an empty list for field 1, so both are present afterwards, while the 7 and the 64
  // (hex 40) come back unchanged.
  auto again = Decode<TTableDetails>(Encode(details));
  ASSERT_TRUE(again.IsSetRefreshInfo());
  EXPECT_TRUE(*again.refresh_info == TTableRefreshInfo{});
  ASSERT_NE(again.GetRowDesc(), nullptr);
  EXPECT_TRUE(again.row_desc->empty());
  EXPECT_EQ(static_cast<int64_t>(again.table_type), 7);
  EXPECT_EQ(again.fragment_size, 64);

  // A second field 11 replaces the first record; an unnamed update type is kept.
  auto twice = Decode<TTableDetails>(Hex("0c000b 0b0003 00000001 61 00 0c000b 080001 00000007 00 00"));
  // The first record carries only its field 3, the string "a", and the second only its field 1,
  // the number 7. If the two were merged, the text from the first would still be there, so the
  // empty start_date_time shows that reading starts from a fresh record each time.
  ASSERT_TRUE(twice.refresh_info);
  EXPECT_EQ(twice.refresh_info->start_date_time, "");
  EXPECT_EQ(static_cast<int64_t>(twice.refresh_info->update_type), 7);
  EXPECT_NE(twice.refresh_info->String().find("UpdateType:<UNSET>"), std::string::npos);

  // Each column type of the metadata is read with its size unset.
  auto meta = Decode<TTableMeta>(Hex("0f000a 0c 00000002 00 080008 00000004 00 00"));
  // The list holds two records. The first is a lone 00, so nothing in it is set; the second
  // carries field 8 with the value 4. A size read for one element must not leak into another.
  ASSERT_NE(meta.GetColTypes(), nullptr);
  ASSERT_EQ(meta.col_types->size(), 2u);
  EXPECT_FALSE((*meta.col_types)[0].IsSetSize());
  EXPECT_EQ((*meta.col_types)[1].size, 4);
}

// ---- the permission union -----------------------------------------------------------------------------

TEST(ServiceRecords, UnionWithoutExactlyOneMemberWritesNothing) {
  // The helper already sets the database member. One more makes two, and the four added to the
  // last record make all five present.
  TDBObjectPermissions none, two = SqlEditorOnDatabase(), all = SqlEditorOnDatabase();
  two.server_permissions_.emplace();
  all.table_permissions_.emplace();
  all.dashboard_permissions_.emplace();
  all.view_permissions_.emplace();
  all.server_permissions_.emplace();
  // The pairs hold pointers, so the records are used in place and must outlive the loop. Both
  // protocols have to refuse each record with the same message, in which only the count changes.
  for (auto [record, count] : {std::pair{&none, 0}, std::pair{&two, 2}, std::pair{&all, 5}}) {
    for (auto protocol : {Protocol::kBinary, Protocol::kJson}) {
      SCOPED_TRACE(testing::Message() << count << " members, protocol " << int(protocol));
      auto [error, written] = FailedWrite(*record, protocol);
      EXPECT_EQ(error, "*velmar.TDBObjectPermissions write union: exactly one field must be set (" +
                           std::to_string(count) + " set).");
      // The members are counted before the first byte goes out, so nothing is written, not even an
      // opening brace in JSON.
      EXPECT_EQ(written, "");
    }
  }

  // A member with every flag false is still a member.
  TDBObjectPermissions all_false;
  // Presence of the member counts, not the values of its flags. An emplaced member with four false
  // flags gives a count of 1 and can be written.
  all_false.database_permissions_.emplace();
  EXPECT_EQ(all_false.CountSetFields(), 1);
  EXPECT_EQ(ToHex(Encode(all_false)), ToHex(Hex("0c0001 020001 00 020002 00 020003 00 020004 00 00 00")));
}

TEST(ServiceRecords, PrivilegeQuestionFailsInsideItsPermissionsField) {
  // These bytes are the four empty fields before the permissions and then the header of field 5.
  // They have already been written when the union refuses, so a failed write leaves the start of a
  // message behind, which a caller must not send as a whole one.
  const std::string before_permissions = "0b0001 00000000 0b0002 00000000 0b0003 00000000 080004 00000000 0c0005";
  // The first arguments have no permissions at all. The writer still opens field 5 and handles it
  // as a union with no members, so leaving the field out gives the error with 0 set and not a
  // shorter message.
  has_object_privilege_args absent, two_members;
  two_members.permissions = SqlEditorOnDatabase();
  two_members.permissions->table_permissions_.emplace();
  for (auto [args, count] : {std::pair{&absent, 0}, std::pair{&two_members, 2}}) {
    SCOPED_TRACE(count);
    auto [error, written] = FailedWrite(*args);
    // The union's own message follows a prefix that is added when a record inside another fails to
    // write. The same union written alone gives the message without that prefix.
    EXPECT_EQ(error,
              "*velmar.TDBObjectPermissions error writing struct: *velmar.TDBObjectPermissions write union: "
              "exactly one field must be set (" +
                  std::to_string(count) + " set).");
    EXPECT_EQ(ToHex(written), ToHex(Hex(before_permissions)));
  }
}

TEST(ServiceRecords, UnionReadKeepsEveryMemberThatArrives) {
  // Table and view members, and an id 3 of the wrong wire type.
  auto read = Decode<TDBObjectPermissions>(Hex("0c0002 020007 01 00 080003 00000001 0c0004 00 00"));
  // Ids 2 and 4 arrive as records and count. Id 3 arrives as an i32 (08) where a record (0c) is
  // expected, so its value is skipped and the dashboard member stays absent.
  EXPECT_EQ(read.CountSetFields(), 2);
  ASSERT_TRUE(read.IsSetTablePermissions_());
  EXPECT_TRUE(read.GetTablePermissions_()->GetTruncate_());
  EXPECT_FALSE(read.GetTablePermissions_()->GetAlter_());
  EXPECT_TRUE(read.IsSetViewPermissions_());
  EXPECT_FALSE(read.IsSetDashboardPermissions_());
  EXPECT_EQ(read.GetDashboardPermissions_(), nullptr);
  // Reading accepts two members but writing does not. A union taken from the wire can therefore be
  // one that cannot be sent again, and CountSetFields tells this beforehand.
  EXPECT_EQ(FailedWrite(read).first,
            "*velmar.TDBObjectPermissions write union: exactly one field must be set (2 set).");

  // The id 5 appears at two levels. The outer 0c0005 is the permissions field of the arguments,
  // and the inner one is the server member of the union. The last three 00 bytes end the server
  // member, the union and the arguments, in that order.
  auto args = Decode<has_object_privilege_args>(Hex("0c0005 0c0001 00 0c0005 00 00 00"));
  ASSERT_TRUE(args.IsSetPermissions());
  EXPECT_TRUE(args.permissions->IsSetDatabasePermissions_());
  EXPECT_TRUE(args.permissions->IsSetServerPermissions_());
  // Field 5 arrives here as an empty string instead of a record, so it is skipped and the
  // permissions stay unset.
  EXPECT_FALSE(Decode<has_object_privilege_args>(Hex("0b0005 00000000 00")).IsSetPermissions());
}

TEST(ServiceRecords, UnionEquality) {
  const TDBObjectPermissions editor = SqlEditorOnDatabase();
  // Each record differs from the editor in one way: a flag inside the same member, or a second
  // member beside it. The last two compare no member with an all-false member, in both orders,
  // because a comparison that looked at only one side could miss the difference.
  TDBObjectPermissions with_access = SqlEditorOnDatabase(), with_server = SqlEditorOnDatabase(), none, all_false;
  with_access.database_permissions_->access_ = true;
  with_server.server_permissions_.emplace();
  all_false.database_permissions_.emplace();
  EXPECT_TRUE(editor == SqlEditorOnDatabase());
  EXPECT_FALSE(editor == with_access);
  EXPECT_FALSE(editor == with_server);
  EXPECT_FALSE(none == all_false);
  EXPECT_FALSE(all_false == none);
}

// ---- read-site defaults of the copy parameters ---------------------------------------------------------

struct Carrier {
  // This name goes into the failure trace, since the same checks run for each carrier.
  const char* what;
  int16_t id;  // the field that holds the copy parameters
  // Decodes the bytes of a whole argument or result record and returns only its copy parameters,
  // or an empty optional when that field was not read.
  std::function<std::optional<TCopyParams>(const std::string&)> read;
};

// The record type is known only inside the lambda. This lets types that share nothing but a
// copy_params field sit in one array and go through the same loop.
template <class T>
Carrier CarrierOf(const char* what, int16_t id) {
  return {what, id, [](const std::string& bytes) { return Decode<T>(bytes).copy_params; }};
}

TEST(ServiceRecords, CopyParametersGetTheirDefaultsWhereTheyAreRead) {
  // The field id differs between carriers, 2, 3 or 4, and has to match the wire id in each record.
  // With a wrong id the field would be skipped and the check for present parameters would fail.
  const Carrier carriers[] = {
      CarrierOf<detect_column_types_args>("detect_column_types_args", 3),
      CarrierOf<import_table_args>("import_table_args", 4),
      CarrierOf<import_geo_table_args>("import_geo_table_args", 4),
      CarrierOf<get_first_geo_file_in_archive_args>("get_first_geo_file_in_archive_args", 3),
      CarrierOf<get_all_files_in_archive_args>("get_all_files_in_archive_args", 3),
      CarrierOf<get_layers_in_geo_file_args>("get_layers_in_geo_file_args", 3),
      CarrierOf<TDetectResult>("TDetectResult", 2),
  };
  // Two of the changes go from a non-zero default to a zero value: 4326 to 0 and true to false.
  // They show that a zero which arrives wins over the default and is not taken for a missing
  // value.
  TCopyParams overridden = ReadSiteDefaults();
  overridden.delimiter = "|";
  overridden.geo_coords_srid = 0;
  overridden.sanitize_column_names = false;

  for (const auto& c : carriers) {
    SCOPED_TRACE(c.what);
    // Builds a field header from a type and the carrier's id: "0c" with id 4 gives "0c0004". The
    // buffer has room for four hex digits and the terminating null.
    auto field = [&c](std::string type) {
      char id[5];
      std::snprintf(id, sizeof id, "%04x", c.id);
      return type + id;
    };
    // An empty record is enough to get the defaults. It is also what a writer sends when the copy
    // parameters are absent, so for detect_column_types_args absent parameters on one side become
    // the read-site defaults on the other.
    auto empty = c.read(Hex(field("0c") + " 00 00"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(*empty == ReadSiteDefaults()) << empty->String();

    // delimiter "|", geo_coords_srid 0, sanitize_column_names false
    auto carried = c.read(Hex(field("0c") + " 0b0001 00000001 7c 080013 00000000 020014 00 00 00"));
    ASSERT_TRUE(carried);
    EXPECT_TRUE(*carried == overridden) << carried->String();

    // The defaults are made only when a record starts to be read. A missing field, or one that
    // arrives as an i32, leaves the optional empty and not filled with defaults.
    EXPECT_FALSE(c.read(Hex("00")));
    EXPECT_FALSE(c.read(Hex(field("08") + " 00000001 00")));
  }

  // A record made with zeros survives a write and a read unchanged: no default fills a written field.
  import_table_args args;
  // The writer sends each field of the copy parameters, zeros included, so each default made at
  // the read site is overwritten. If zeros were left out when writing, the srid would come back as
  // 4326 and sanitize_column_names as true.
  args.copy_params.emplace().source_type = TSourceType::ODBC;
  auto back = Decode<import_table_args>(Encode(args));
  ASSERT_TRUE(back.copy_params);
  EXPECT_TRUE(*back.copy_params == *args.copy_params) << back.copy_params->String();
  EXPECT_EQ(back.copy_params->geo_coords_srid, 0);
  EXPECT_FALSE(back.copy_params->sanitize_column_names);

  // Nor does reading from JSON apply them.
  TCopyParams from_json;
  // This JSON uses field names as keys, unlike the wire protocol with its numeric ids. Fields
  // missing from it keep the zeros of TCopyParams{}.
  from_json.FromJson(wire::JsonIn::parse(R"({"delimiter":","})"));
  TCopyParams comma;
  comma.delimiter = ",";
  EXPECT_TRUE(from_json == comma) << from_json.String();

  // One differing bool must be enough to make two records unequal.
  TCopyParams trimmed;
  trimmed.trim_spaces = true;
  EXPECT_FALSE(trimmed == TCopyParams{});
}

// ---- other equalities -----------------------------------------------------------------------------------

TEST(ServiceRecords, CatalogEquality) {
  // Absence is compared in two ways. An absent record differs from a present one that holds only
  // zeros, but an absent list equals an empty one.
  TTableDetails absent, zero_settings, empty_columns;
  zero_settings.refresh_info.emplace();
  empty_columns.row_desc.emplace();
  EXPECT_FALSE(absent == zero_settings);
  EXPECT_TRUE(absent == empty_columns);

  TTableMeta ab, ba;
  TTypeInfo a, b;
  a.type = TDatumType::INT;
  b.type = TDatumType::STR;
  // Both lists hold the same two types, so only their order can make the records unequal.
  ab.col_types = std::vector{a, b};
  ba.col_types = std::vector{b, a};
  EXPECT_FALSE(ab == ba);

  TDBObject no_privs, empty_privs;
  empty_privs.privs.emplace();
  EXPECT_TRUE(no_privs == empty_privs);
  // A single false is still an element, so the list now has length 1 and no longer equals an
  // absent one.
  empty_privs.privs->push_back(false);
  EXPECT_FALSE(no_privs == empty_privs);
}

// ---- text forms and enumerations -------------------------------------------------------------------------

TEST(ServiceRecords, TextForms) {
  TCopyParams params;
  params.delimiter = "|";
  params.source_type = TSourceType::ODBC;
  params.s3_region = "eu-west";
  params.odbc_dsn = "dsn";
  params.geo_coords_srid = 4326;
  // The six values that must stay hidden all begin with "secret". One search for that word then
  // finds a leak from whichever field it comes; a new hidden field should be given such a value
  // here too.
  params.s3_access_key = "secret-access-key";
  params.s3_secret_key = "secret-secret-key";
  params.s3_session_token = "secret-session-token";
  params.odbc_username = "secret-user";
  params.odbc_password = "secret-password";
  params.odbc_credential_string = "secret-credentials";
  const std::string text = params.String();
  EXPECT_TRUE(text.starts_with("TCopyParams({Delimiter:| ")) << text;
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  // The names of the hidden fields stay in the text and only their values are replaced, so a
  // reader can still see which fields exist.
  for (const char* hidden : {"S3AccessKey:<redacted>", "S3SecretKey:<redacted>", "S3SessionToken:<redacted>",
                             "OdbcUsername:<redacted>", "OdbcPassword:<redacted>", "OdbcCredentialString:<redacted>"}) {
    EXPECT_NE(text.find(hidden), std::string::npos) << hidden;
  }
  // Enumerations appear by name, and those left at zero print NONE. The region and the DSN are not
  // hidden.
  for (const char* shown : {"SourceType:ODBC", "S3Region:eu-west", "OdbcDsn:dsn", "GeoCoordsSrid:4326",
                            "GeoCoordsEncoding:NONE", "RasterPointType:NONE"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
  }

  // A present member is printed in full inside the union, and each absent one as <nil>.
  EXPECT_EQ(SqlEditorOnDatabase().String(),
            "TDBObjectPermissions({DatabasePermissions_:TDatabasePermissions({Create_:false Delete_:false "
            "ViewSqlEditor_:true Access_:false}) TablePermissions_:<nil> DashboardPermissions_:<nil> "
            "ViewPermissions_:<nil> ServerPermissions_:<nil>})");
  EXPECT_TRUE(SqlEditorOnDatabase().GetDatabasePermissions_()->GetViewSqlEditor_());

  // The printed type name ends in an underscore although the C++ type has none.
  EXPECT_EQ(TDetectResult{}.String(), "TDetectResult_({RowSet:<nil> CopyParams:<nil>})");

  TDBObject object;
  object.objectName = "t";
  object.objectType = static_cast<TDBObjectType>(9);
  object.privs = std::vector<bool>{true, false};
  object.objectId = -2;
  // The unnamed kind 9 prints as <UNSET>, the empty grantee leaves nothing after its colon, and
  // the untouched privilege kind prints the name of the value 0.
  EXPECT_EQ(object.String(),
            "TDBObject({ObjectName:t ObjectType:<UNSET> Privs:[true false] Grantee: "
            "PrivilegeObjectType:AbstractDBObjectType ObjectId:-2})");
}

TEST(ServiceRecords, EnumerationNames) {
  EXPECT_EQ(TTableRefreshIntervalTypeFromString("DAY"), TTableRefreshIntervalType::DAY);
  EXPECT_EQ(TSourceTypeFromString("ODBC"), TSourceType::ODBC);
  EXPECT_EQ(static_cast<int>(TDBObjectTypeFromString("DashboardDBObjectType")), 3);
  EXPECT_EQ(static_cast<int>(TRasterPointTypeFromString("POINT")), 6);  // not the column type's 13
  EXPECT_EQ(static_cast<int>(TRasterPointTransformFromString("WORLD")), 3);
  EXPECT_EQ(TImportHeaderRowFromString("HAS_HEADER"), TImportHeaderRow::HAS_HEADER);
  // Numbers without a name, negative ones too, give <UNSET> instead of an error.
  EXPECT_EQ(ToString(static_cast<TSourceType>(5)), "<UNSET>");
  EXPECT_EQ(ToString(static_cast<TDBObjectType>(-1)), "<UNSET>");
  EXPECT_EQ(ToString(TDBObjectType::ServerDBObjectType), "ServerDBObjectType");
  EXPECT_EQ(ToString(TGeoFileLayerContents::UNSUPPORTED_GEO), "UNSUPPORTED_GEO");

  // Parsing needs the exact name. Another letter case, a trailing space, an empty string, a number
  // in digits or a name from a different enumeration is refused. The text <UNSET> is refused as
  // well, so what ToString gives for an unnamed number cannot be read back.
  const thrift_test::EnumNameFailure failures[] = {
      {[] { TPartitionDetailFromString("replicated"); }, "not a valid TPartitionDetail string"},
      {[] { TTableTypeFromString("<UNSET>"); }, "not a valid TTableType string"},
      {[] { TTableRefreshUpdateTypeFromString("ALL "); }, "not a valid TTableRefreshUpdateType string"},
      {[] { TTableRefreshTimingTypeFromString(""); }, "not a valid TTableRefreshTimingType string"},
      {[] { TTableRefreshIntervalTypeFromString("day"); }, "not a valid TTableRefreshIntervalType string"},
      {[] { TDBObjectTypeFromString("dashboardDBObjectType"); }, "not a valid TDBObjectType string"},
      {[] { TSourceTypeFromString("odbc"); }, "not a valid TSourceType string"},
      {[] { TImportHeaderRowFromString("HEADER"); }, "not a valid TImportHeaderRow string"},
      {[] { TRasterPointTypeFromString("4"); }, "not a valid TRasterPointType string"},
      {[] { TRasterPointTransformFromString("POINT"); }, "not a valid TRasterPointTransform string"},
      {[] { TGeoFileLayerContentsFromString("NON-GEO"); }, "not a valid TGeoFileLayerContents string"},
  };
  thrift_test::ExpectEnumNameErrors(failures);
}

}  // namespace
