#pragma once
// Connected-table column and refresh-schedule text, and the statement text rules that every
// connected-table statement follows: names are bare plain identifiers, values single-quoted literals with
// embedded quotes doubled, numbers in decimal. Pure text functions: no input or output, no state.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmar_types.h"

namespace models {

// True for a plain identifier: ASCII letters, digits and "_", not empty, not beginning with a digit.
bool IsPlainIdentifier(std::string_view name);
// The refusal of a name that is not a plain identifier, or nothing when it is one.
std::optional<std::string> NameRefusal(std::string_view what, std::string_view name);
// Throws std::invalid_argument with the refusal when `name` is not a plain identifier.
void CheckName(std::string_view what, std::string_view name);

// A SQL string literal: single quotes around the value, each single quote inside it doubled.
std::string QuoteLiteral(std::string_view value);

std::string GetHackedDatumTypeString(velmar::TDatumType type);
std::string GetHackedEncodingTypeString(velmar::TEncodingType encoding);
// The column types that never get an ENCODING clause, in order: GEOMETRY, POINT, POLYGON, MULTIPOLYGON, LINESTRING.
const std::vector<velmar::TDatumType>& SkipEncodingDatumTypes();
bool SkipEncodingDatumTypesContains(velmar::TDatumType type, const std::vector<velmar::TDatumType>& types);

std::string BuildColTypeString(velmar::TTypeInfo type_info);   // DECIMAL(10,2)[]
std::string BuildEncodingString(velmar::TTypeInfo type_info);  // " ENCODING DICT(32)", or ""
std::string BuildColumnDefinitionString(const std::string& column_name, velmar::TTypeInfo type_info);
// The definitions joined by ","; every column must carry its type description (callers check that first).
std::string BuildColumnsDefinitionsString(const velmar::TRowDescriptor& row_descriptor);

// REFRESH_TIMING_TYPE='MANUAL',REFRESH_UPDATE_TYPE='ALL'[,REFRESH_START_DATE_TIME='...'][,REFRESH_INTERVAL='6H']
std::string BuildForeignTableRefreshScheduleQueryArguments(velmar::TTableRefreshInfo refresh_info);
// ALTER FOREIGN TABLE <table> SET(<refresh options>)
std::string BuildUpdateForeignTableRefreshScheduleQuery(const std::string& table_name,
                                                        velmar::TTableRefreshInfo refresh_info);

}  // namespace models
