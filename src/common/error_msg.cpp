/*
 * Strips a fixed prefix of 23 characters and the last two: "TDBException({ErrorMsg:abc})" gives
 * "abc"; other text passes unchanged.
 */
#include "common/error_msg.h"

namespace util {

std::string ErrorMsg(std::string_view error_text) {
  constexpr std::string_view kWrapper = "TDBException({ErrorMsg:";
  if (error_text.size() >= 25 && error_text.starts_with(kWrapper))
    return std::string(error_text.substr(kWrapper.size(), error_text.size() - kWrapper.size() - 2));
  return std::string(error_text);
}

}  // namespace util
