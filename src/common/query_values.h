#pragma once
// URL-encoded name/value lists ("a=1&b=x+y"): reading with the first error kept, and writing in name order.
#include <map>
#include <string>
#include <string_view>

namespace util {

// Names in ascending byte order; the values of one name in the order they were added.
using QueryValues = std::multimap<std::string, std::string>;

struct ParsedQuery {
  QueryValues values;  // every pair that decoded
  std::string error;   // the first pair that did not, empty when all did
};

// Reads "name=value" pairs split at "&" ("+" is a blank, "%XX" a byte). Empty pairs are skipped; a pair with
// an invalid escape is left out and its error kept when it is the first.
ParsedQuery ParseQuery(std::string_view raw);

// "name=value" pairs joined by "&", both form-encoded (a blank as "+"), in the map's order.
std::string EncodeQuery(const QueryValues& values);

}  // namespace util
