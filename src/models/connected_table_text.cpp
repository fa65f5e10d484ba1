/*
 * Turns column descriptions and refresh settings into the pieces of SQL that connected-table
 * statements are put together from. A row descriptor is walked column by column, and each column
 * becomes its name, its type text and, where the type and encoding call for one, an encoding
 * clause. Option values go through QuoteLiteral, but names are inserted bare, so a caller must
 * have passed them through NameRefusal or CheckName before it builds a statement. The builders do
 * not repeat that check.
 */
#include "models/connected_table_text.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace models {
namespace {

using velmar::TDatumType;
using velmar::TEncodingType;

// Filled before the first request (static initialisation) and only read afterwards.
const std::map<TDatumType, std::string> kHackedDatumTypeNames = {
    {TDatumType::BOOL, "BOOLEAN"},
    {TDatumType::STR, "TEXT"},
};
// These entries are overrides. An encoding that is not listed is no error: the lookup falls back
// to velmar::ToString.
const std::map<TEncodingType, std::string> kHackedEncodingTypeNames = {
    {TEncodingType::GEOINT, "COMPRESSED"},
    {TEncodingType::DATE_IN_DAYS, "DAYS"},
};

// Plain range comparisons keep the answer independent of the locale, and they are well defined for
// negative char values, which std::isalpha is not.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsPlainIdentifier(std::string_view name) {
  // The empty test has to come first, because front() on an empty view is undefined. "t_1" passes,
  // "1t" does not.
  if (name.empty() || IsDigit(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return IsLetter(c) || IsDigit(c) || c == '_'; });
}

std::optional<std::string> NameRefusal(std::string_view what, std::string_view name) {
  if (IsPlainIdentifier(name)) return std::nullopt;
  return std::string(what) + " \"" + std::string(name) +
         "\" is not a plain identifier (letters, digits and underscores, not beginning with a digit)";
}

void CheckName(std::string_view what, std::string_view name) {
  if (auto refusal = NameRefusal(what, name)) throw std::invalid_argument(*refusal);
}

std::string QuoteLiteral(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    // O'Neil becomes 'O''Neil'. Only the single quote is treated; a backslash is copied as it
    // stands.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string GetHackedDatumTypeString(TDatumType type) {
  auto it = kHackedDatumTypeNames.find(type);
  return it != kHackedDatumTypeNames.end() ? it->second : std::string(velmar::ToString(type));
}

std::string GetHackedEncodingTypeString(TEncodingType encoding) {
  auto it = kHackedEncodingTypeNames.find(encoding);
  return it != kHackedEncodingTypeNames.end() ? it->second : std::string(velmar::ToString(encoding));
}

const std::vector<TDatumType>& SkipEncodingDatumTypes() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const std::vector<TDatumType> types = {TDatumType::GEOMETRY, TDatumType::POINT, TDatumType::POLYGON,
                                                TDatumType::MULTIPOLYGON, TDatumType::LINESTRING};
  return types;
}

bool SkipEncodingDatumTypesContains(TDatumType type, const std::vector<TDatumType>& types) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

std::string BuildColTypeString(velmar::TTypeInfo type_info) {
  std::string text = GetHackedDatumTypeString(type_info.type);
  // Precision and scale are read for DECIMAL alone, and the array brackets follow them: precision
  // 7 and scale 3 give DECIMAL(7,3), or DECIMAL(7,3)[] for an array.
  if (type_info.type == TDatumType::DECIMAL) {
    text += "(" + std::to_string(type_info.precision) + "," + std::to_string(type_info.scale) + ")";
  }
  if (type_info.is_array) text += "[]";
  return text;
}

std::string BuildEncodingString(velmar::TTypeInfo type_info) {
  const std::string size = std::to_string(type_info.size);
  switch (type_info.encoding) {
    // These three write the size as given: GEOINT with size 32 gives " ENCODING COMPRESSED(32)".
    // The leading blank lets the caller append the clause directly to the type.
    case TEncodingType::FIXED:
    case TEncodingType::GEOINT:
    case TEncodingType::DATE_IN_DAYS:
      return " ENCODING " + GetHackedEncodingTypeString(type_info.encoding) + "(" + size + ")";
    case TEncodingType::DICT: {
      // A dictionary size outside 8, 16 and 32 is replaced by 32 instead of being refused: 16
      // gives DICT(16), while 0 or 64 gives DICT(32).
      const bool allowed = type_info.size == 8 || type_info.size == 16 || type_info.size == 32;
      return " ENCODING DICT(" + (allowed ? size : std::string("32")) + ")";
    }
    default: return "";
  }
}

std::string BuildColumnDefinitionString(const std::string& column_name, velmar::TTypeInfo type_info) {
  std::string text = column_name + " " + BuildColTypeString(type_info);
  // The type outranks the encoding: a POINT column marked GEOINT still gets no clause.
  if (!SkipEncodingDatumTypesContains(type_info.type, SkipEncodingDatumTypes()) &&
      type_info.encoding != TEncodingType::NONE) {
    text += BuildEncodingString(type_info);
  }
  return text;
}

std::string BuildColumnsDefinitionsString(const velmar::TRowDescriptor& row_descriptor) {
  std::string text;
  for (size_t i = 0; i < row_descriptor.size(); ++i) {
    if (i > 0) text += ",";
    const velmar::TColumnType& column = row_descriptor[i];
    // value_or does not throw on a missing description but would give the column the default type,
    // so ForeignTableRefusal has to turn such a descriptor away beforehand.
    text += BuildColumnDefinitionString(column.col_name, column.col_type.value_or(velmar::TTypeInfo{}));
  }
  return text;
}

std::string BuildForeignTableRefreshScheduleQueryArguments(velmar::TTableRefreshInfo refresh_info) {
  // Timing and update type are written in every case; the start time and the interval follow only
  // when they are set.
  std::string text = "REFRESH_TIMING_TYPE=" + QuoteLiteral(velmar::ToString(refresh_info.timing_type)) +
                     ",REFRESH_UPDATE_TYPE=" + QuoteLiteral(velmar::ToString(refresh_info.update_type));
  if (!refresh_info.start_date_time.empty()) {
    text += ",REFRESH_START_DATE_TIME=" + QuoteLiteral(refresh_info.start_date_time);
  }
  if (refresh_info.interval_type != velmar::TTableRefreshIntervalType::NONE) {
    const std::string_view unit = velmar::ToString(refresh_info.interval_type);
    // Only the first letter of the unit's name is used, so a count of 6 with a unit beginning with
    // H gives '6H'.
    text += ",REFRESH_INTERVAL=" +
            QuoteLiteral(std::to_string(refresh_info.interval_count) + std::string(unit.substr(0, 1)));
  }
  return text;
}

std::string BuildUpdateForeignTableRefreshScheduleQuery(const std::string& table_name,
                                                        velmar::TTableRefreshInfo refresh_info) {
  return "ALTER FOREIGN TABLE " + table_name + " SET(" +
         BuildForeignTableRefreshScheduleQueryArguments(std::move(refresh_info)) + ")";
}

}  // namespace models
