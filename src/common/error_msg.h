#pragma once
// The text of an error as a user should see it: a database exception loses its wrapper.
#include <string>
#include <string_view>

namespace util {

std::string ErrorMsg(std::string_view error_text);

}  // namespace util
