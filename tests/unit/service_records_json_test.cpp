// The JSON forms of the catalog, privilege and import records, as the web API answers and reads them.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

#include "velmar_types.h"

namespace {

using namespace velmar;

// Creates just the database member of the union and sets one of its flags, so the JSON form can
// show that the other members are left out and the other flags are false.
TDBObjectPermissions SqlEditorOnDatabase() {
  TDBObjectPermissions permissions;
  permissions.database_permissions_.emplace().view_sql_editor_ = true;
  return permissions;
}

// ---- JSON forms -------------------------------------------------------------------------------------------

struct JsonCase {
  const char* what;
  // Called only inside the loop's try block, so an error from reading or writing becomes the
  // case's result instead of ending the test while the table is built.
  std::function<std::string()> form;  // a record's JSON form, after reading a body where there is one
  const char* want;                   // that form, or the text of the failure
};

TEST(ServiceRecordsJson, Forms) {
  // Reads `body` into `start` and shows the result.
  auto refresh = [](TTableRefreshInfo start, const char* body) {
    // Each case changes its own copy of the starting record, hence the mutable lambda; `filled`
    // itself stays as it was for its expected form.
    return [start, body]() mutable {
      start.FromJson(wire::JsonIn::parse(body));
      return start.ToJson().dump();
    };
  };
  // Shows two fields instead of the long form of the whole record: the source type by name, and a
  // number the bodies never mention, which stays 0.
  auto source_type = [](const char* body) {
    return [body] {
      TCopyParams params;
      params.FromJson(wire::JsonIn::parse(body));
      return std::string(ToString(params.source_type)) + " srid " + std::to_string(params.geo_coords_srid);
    };
  };
  // Takes any record with a ToJson and keeps a copy of it, for cases that only write and read no
  // body.
  auto written = [](auto record) { return [record] { return record.ToJson().dump(); }; };

  // Three fields differ from their defaults, so a null that reset one would show: the count has to
  // stay 3 and not fall back to 0.
  TTableRefreshInfo filled;
  filled.update_type = TTableRefreshUpdateType::APPEND;
  filled.start_date_time = "2024-01-01 00:00";
  filled.interval_count = 3;
  const char* filled_form =
      R"({"update_type":"APPEND","timing_type":"MANUAL","start_date_time":"2024-01-01 00:00",)"
      R"("interval_type":"NONE","interval_count":3,"last_refresh_time":"","next_refresh_time":""})";

  TTableDetails details;
  // A number without a name in the enumeration. Writing it does not fail but gives "<UNSET>".
  details.table_type = static_cast<TTableType>(7);
  TTableDetails with_children;
  // Present but empty, so it is written as [] where the absent one above gives null. The refresh
  // info below likewise becomes an object full of defaults.
  with_children.row_desc.emplace();
  with_children.refresh_info.emplace();
  with_children.partition_detail = TPartitionDetail::SHARDED;

  TDBObject object;
  // Again a value without a name, here together with privileges that are absent and so written as
  // null.
  object.objectType = static_cast<TDBObjectType>(9);
  TDBObject with_privs;
  // Privileges that are present with no entries are written as [], which keeps "none" apart from
  // "not given".
  with_privs.privs.emplace();

  // Forms are compared as text, so the order of the keys counts too. The reading cases show that
  // key names match in any letter case while enumeration names must match exactly.
  const JsonCase cases[] = {
      {"a body with three of the keys",
       refresh({}, R"({"timing_type":"SCHEDULED","interval_type":"HOUR","interval_count":6})"),
       R"({"update_type":"ALL","timing_type":"SCHEDULED","start_date_time":"","interval_type":"HOUR",)"
       R"("interval_count":6,"last_refresh_time":"","next_refresh_time":""})"},
      {"null and missing keys leave the fields",
       refresh(filled, R"({"interval_count":null,"start_date_time":null,"x":1})"), filled_form},
      {"keys in another letter case", refresh({}, R"({"INTERVAL_COUNT":6,"Timing_Type":"SCHEDULED"})"),
       R"({"update_type":"ALL","timing_type":"SCHEDULED","start_date_time":"","interval_type":"NONE",)"
       R"("interval_count":6,"last_refresh_time":"","next_refresh_time":""})"},
      {"a count given as text", refresh({}, R"({"interval_count":"6"})"),
       "cannot read interval_count of velmar.TTableRefreshInfo: expected an integer"},
      {"an interval name in lower case", refresh({}, R"({"interval_type":"day"})"),
       "not a valid TTableRefreshIntervalType string"},
      {"an enumeration given as a number", refresh({}, R"({"timing_type":1})"),
       "not a valid TTableRefreshTimingType string"},
      {"the name of no value", refresh({}, R"({"update_type":"<UNSET>"})"),
       "not a valid TTableRefreshUpdateType string"},
      {"an ODBC source", source_type(R"({"source_type":"ODBC"})"), "ODBC srid 0"},
      {"an ODBC source in lower case", source_type(R"({"source_type":"odbc"})"), "not a valid TSourceType string"},
      {"a source given as a number", source_type(R"({"source_type":4})"), "not a valid TSourceType string"},
      {"table details with absent children and an unnamed kind", written(details),
       R"({"row_desc":null,"fragment_size":0,"page_size":0,"max_rows":0,"view_sql":"","shard_count":0,)"
       R"("key_metainfo":"","is_temporary":false,"partition_detail":"DEFAULT","table_type":"<UNSET>",)"
       R"("refresh_info":null})"},
      {"table details with empty children", written(with_children),
       R"({"row_desc":[],"fragment_size":0,"page_size":0,"max_rows":0,"view_sql":"","shard_count":0,)"
       R"("key_metainfo":"","is_temporary":false,"partition_detail":"SHARDED","table_type":"DEFAULT",)"
       R"("refresh_info":{"update_type":"ALL","timing_type":"MANUAL","start_date_time":"","interval_type":"NONE",)"
       R"("interval_count":0,"last_refresh_time":"","next_refresh_time":""}})"},
      {"the union has only its present member", written(SqlEditorOnDatabase()),
       R"({"database_permissions_":{"create_":false,"delete_":false,"view_sql_editor_":true,"access_":false}})"},
      {"a database object without privileges", written(object),
       R"({"objectName":"","objectType":"<UNSET>","privs":null,"grantee":"",)"
       R"("privilegeObjectType":"AbstractDBObjectType","objectId":0})"},
      {"a database object with no privileges", written(with_privs),
       R"({"objectName":"","objectType":"AbstractDBObjectType","privs":[],"grantee":"",)"
       R"("privilegeObjectType":"AbstractDBObjectType","objectId":0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // A case that expects an error but yields a form fails here, since the form differs from the
      // error text.
      EXPECT_EQ(c.form(), c.want);
    } catch (const std::exception& e) {
      // The whole message has to match, not a part of it. A case that expects a form but throws
      // fails here and shows the message.
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
}

TEST(ServiceRecordsJson, CopyParametersShowTheirEnumerationsByName) {
  TCopyParams params;
  params.has_header = TImportHeaderRow::NO_HEADER;
  params.source_type = TSourceType::PARQUET_FILE;
  params.geo_coords_encoding = TEncodingType::GEOINT;
  params.geo_coords_type = TDatumType::GEOMETRY;
  // Deliberately unnamed, to show one "<UNSET>" among named values and to make the first reading
  // back fail.
  params.raster_point_type = static_cast<TRasterPointType>(9);
  params.raster_point_transform = TRasterPointTransform::WORLD;
  params.s3_secret_key = "key";
  auto j = params.ToJson();
  // A field added to or dropped from the JSON form changes this count, so the number has to move
  // with the record. Being an assertion, it ends the test before the lookups below.
  ASSERT_EQ(j.size(), 41u);
  // The first and last keys pin both ends of the order in which the fields are written.
  EXPECT_EQ(j.begin().key(), "delimiter");
  EXPECT_EQ(std::prev(j.end()).key(), "trim_spaces");
  EXPECT_EQ(j["has_header"], "NO_HEADER");
  EXPECT_EQ(j["source_type"], "PARQUET_FILE");
  EXPECT_EQ(j["geo_coords_encoding"], "GEOINT");
  EXPECT_EQ(j["geo_coords_type"], "GEOMETRY");
  EXPECT_EQ(j["raster_point_type"], "<UNSET>");
  EXPECT_EQ(j["raster_point_transform"], "WORLD");
  EXPECT_EQ(j["s3_secret_key"], "key");  // unlike the text form, the JSON form carries the credentials
  EXPECT_EQ(j["trim_spaces"], false);

  // The unnamed raster point type cannot be read back; with a name in its place the record returns whole.
  TCopyParams back;
  // "<UNSET>" is only ever written: reading takes it for an unknown name and throws, so a record
  // with an unnamed value does not survive the round trip.
  EXPECT_THROW(back.FromJson(wire::JsonIn::parse(j.dump())), wire::EnumNameError);
  j["raster_point_type"] = "POINT";
  // The original changes along with the JSON, because it is what the record read back is compared
  // with.
  params.raster_point_type = TRasterPointType::POINT;
  // Read into the same record as the failed attempt, so anything that attempt left behind must not
  // show in the comparison.
  back.FromJson(wire::JsonIn::parse(j.dump()));
  EXPECT_TRUE(back == params) << back.String();
}

}  // namespace
