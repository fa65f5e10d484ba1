#pragma once
// The database that a front-end page belongs to, read from the first segment of its path.
#include <string>
#include <string_view>

namespace util {

// "/sales/dashboards/4" names "sales"; "/", "" and the front end's own root paths name none.
std::string URLPathExtractDBContext(std::string_view path);

// False for the front end's own root segments ("login", "dashboards", ..., the notebook prefix).
bool isNotKnownRootSegment(std::string_view segment);

}  // namespace util
