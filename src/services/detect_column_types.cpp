/*
 * Prepares the copy parameters of a column-type detection, sends the call and turns the typed
 * reply into JSON. DetectColumnTypes joins the two halves: DetectionCopyParams shapes the request,
 * and ModifiedDetectResult tests the reply's required parts before it builds the answer from small
 * converters, one for each kind of record. The converters write into an ordered_json, so the order
 * of the assignments is the order of the keys in the output.
 */
#include "services/detect_column_types.h"

#include <stdexcept>

#include "services/thrift_client.h"

namespace util {
namespace {

using Json = nlohmann::ordered_json;

// The explicit cast also accepts scoped enumerations, which do not convert to integers by
// themselves; the 64-bit result is written as a plain JSON number.
template <class E>
int64_t Number(E value) {
  return static_cast<int64_t>(value);
}

Json ModifiedTypeInfo(const velmar::TTypeInfo& t) {
  Json j = Json::object();
  j["type"] = Number(t.type);
  j["nullable"] = t.nullable;
  j["is_array"] = t.is_array;
  j["encoding"] = Number(t.encoding);
  j["precision"] = t.precision;
  j["scale"] = t.scale;
  j["comp_param"] = t.comp_param;
  j["size"] = t.size;
  return j;
}

Json ModifiedColumnType(const velmar::TColumnType& c) {
  // Tested first because col_type is dereferenced below. Nothing here catches the exception, so
  // one column without a type fails the whole answer.
  if (!c.col_type) throw std::runtime_error("detected column " + c.col_name + " has no type description");
  Json j = Json::object();
  j["col_name"] = c.col_name;
  j["col_type"] = ModifiedTypeInfo(*c.col_type);
  j["is_reserved_keyword"] = c.is_reserved_keyword;
  j["src_name"] = c.src_name;
  j["is_system"] = c.is_system;
  j["is_physical"] = c.is_physical;
  j["col_id"] = c.col_id;
  // The key is absent when the column has no default, unlike a missing list, which ListJson writes
  // as null.
  if (c.default_value) j["default_value"] = *c.default_value;
  return j;
}

// Keeps a missing list (null) apart from an empty one ([]). The element type must offer ToJson().
template <class T>
Json ListJson(const std::optional<std::vector<T>>& list) {
  if (!list) return Json(nullptr);
  Json j = Json::array();
  for (const T& item : *list) j.push_back(item.ToJson());
  return j;
}

// Members 1 to 40 of the copy parameters; the four credentials always empty, trim_spaces left out.
Json ModifiedCopyParams(const velmar::TCopyParams& p) {
  Json j = Json::object();
  j["delimiter"] = p.delimiter;
  j["null_str"] = p.null_str;
  j["has_header"] = Number(p.has_header);
  j["quoted"] = p.quoted;
  j["quote"] = p.quote;
  j["escape"] = p.escape;
  j["line_delim"] = p.line_delim;
  j["array_delim"] = p.array_delim;
  j["array_begin"] = p.array_begin;
  j["array_end"] = p.array_end;
  j["threads"] = p.threads;
  j["source_type"] = Number(p.source_type);
  j["s3_access_key"] = p.s3_access_key;
  // Written as an empty string rather than left out, so the key stays in the answer but the
  // reply's value does not. The session token, the ODBC password and the ODBC credential string
  // are treated alike; DetectionCopyParams sends the last of these, and a reply that echoes its
  // parameters would otherwise carry it on to the caller.
  j["s3_secret_key"] = "";
  j["s3_region"] = p.s3_region;
  j["geo_coords_encoding"] = Number(p.geo_coords_encoding);
  j["geo_coords_comp_param"] = p.geo_coords_comp_param;
  j["geo_coords_type"] = Number(p.geo_coords_type);
  j["geo_coords_srid"] = p.geo_coords_srid;
  j["sanitize_column_names"] = p.sanitize_column_names;
  j["geo_layer_name"] = p.geo_layer_name;
  j["s3_endpoint"] = p.s3_endpoint;
  j["geo_assign_render_groups"] = p.geo_assign_render_groups;
  j["geo_explode_collections"] = p.geo_explode_collections;
  j["source_srid"] = p.source_srid;
  j["s3_session_token"] = "";
  j["raster_point_type"] = Number(p.raster_point_type);
  j["raster_import_bands"] = p.raster_import_bands;
  j["raster_scanlines_per_thread"] = p.raster_scanlines_per_thread;
  j["raster_point_transform"] = Number(p.raster_point_transform);
  j["raster_point_compute_angle"] = p.raster_point_compute_angle;
  j["raster_import_dimensions"] = p.raster_import_dimensions;
  j["odbc_dsn"] = p.odbc_dsn;
  j["odbc_connection_string"] = p.odbc_connection_string;
  j["odbc_sql_select"] = p.odbc_sql_select;
  j["odbc_sql_order_by"] = p.odbc_sql_order_by;
  j["odbc_username"] = p.odbc_username;
  j["odbc_password"] = "";
  j["odbc_credential_string"] = "";
  j["add_metadata_columns"] = p.add_metadata_columns;
  return j;
}

}  // namespace

velmar::TCopyParams DetectionCopyParams(const models::DetectColumnTypesConfig& config) {
  velmar::TCopyParams params{};  // zero values, not the declared defaults
  // The match is exact and case-sensitive: "odbc" skips this block, and the source type and the
  // ODBC members keep their initial values.
  if (config.SourceType == "ODBC") {
    params.source_type = velmar::TSourceTypeFromString(config.SourceType);
    params.odbc_credential_string = models::GetOdbcCredentialString(config.DBUserName, config.DBPassword);
    params.odbc_sql_select = config.SQLSelect;
    params.odbc_sql_order_by = config.SQLOrderBy;
    params.odbc_connection_string = models::GetOdbcConnectionString(config.Driver, config.DBName, config.DBHost,
                                                                    config.DBPort, config.DataWarehouse, config.Role);
  }
  // Set for every source, not just ODBC. As a spatial reference identifier, 4326 is WGS 84
  // longitude and latitude.
  params.geo_coords_type = velmar::TDatumType::GEOMETRY;
  params.geo_coords_srid = 4326;
  return params;
}

nlohmann::ordered_json ModifiedDetectResult(const velmar::TDetectResult& result) {
  // Both parts are tested before any JSON is built, since both are dereferenced below.
  if (!result.row_set) throw std::runtime_error("the detection result has no row set");
  if (!result.copy_params) throw std::runtime_error("the detection result has no copy parameters");
  const velmar::TRowSet& row_set = *result.row_set;
  Json row_desc = Json::array();
  // A missing column list gives an empty row_desc array, whereas missing rows or columns become
  // null through ListJson.
  if (row_set.row_desc) {
    for (const velmar::TColumnType& column : *row_set.row_desc) row_desc.push_back(ModifiedColumnType(column));
  }
  Json modified_row_set = Json::object();
  modified_row_set["row_desc"] = std::move(row_desc);
  modified_row_set["rows"] = ListJson(row_set.rows);
  modified_row_set["columns"] = ListJson(row_set.columns);
  modified_row_set["is_columnar"] = row_set.is_columnar;
  Json answer = Json::object();
  answer["row_set"] = std::move(modified_row_set);
  answer["copy_params"] = ModifiedCopyParams(*result.copy_params);
  return answer;
}

web::Task<nlohmann::ordered_json> DetectColumnTypes(velmar::TSessionId session,
                                                    models::DetectColumnTypesConfig config) {
  // The lambda may capture by reference because `session` and `config` live in this coroutine's
  // frame, which stays suspended until the call has finished.
  std::optional<velmar::TDetectResult> result = co_await services::WithTimedClient([&](auto& client, auto& ctx) {
    return client.detect_column_types(ctx, std::move(session), config.FileName, DetectionCopyParams(config));
  });
  if (!result) throw std::runtime_error("the reply carries no detection result");
  co_return ModifiedDetectResult(*result);
}

}  // namespace util
