#pragma once
// Column-type detection: the copy parameters sent for a source, and the answer made of the
// database server's `TDetectResult`, every enumeration written as its value number.
#include <nlohmann/json.hpp>
#include <string>

#include "models/fsi_config.h"
#include "velmar_types.h"
#include "web/asio_common.h"

namespace util {

// Zero-valued copy parameters (not the declared defaults), geo_coords_type GEOMETRY and geo_coords_srid 4326;
// for a source type of exactly "ODBC" also the ODBC members.
velmar::TCopyParams DetectionCopyParams(const models::DetectColumnTypesConfig& config);

// The answer (`ModifiedTDetectResult`) of a detection result. Throws std::runtime_error when the result lacks
// its row set, its copy parameters, its column list or a column's type description.
nlohmann::ordered_json ModifiedDetectResult(const velmar::TDetectResult& result);

// Calls `detect_column_types` over a fresh client with the `Timeout` deadline and builds the answer. Throws the
// client's, the call's or the answer's failure; a reply without a result is a failure too.
web::Task<nlohmann::ordered_json> DetectColumnTypes(velmar::TSessionId session, models::DetectColumnTypesConfig config);

}  // namespace util
