#pragma once
// Writing an HTTP/1.1 head by hand: one string, sent with the body in one gathered write.
#include <cstdint>
#include <string>
#include <string_view>

namespace web {

// Appends "name: value\r\n"; a CR or LF inside either becomes a space, so that no text can end the field early.
void AppendField(std::string& head, std::string_view name, std::string_view value);
// Appends "name: number\r\n".
void AppendNumberField(std::string& head, std::string_view name, uint64_t number);

}  // namespace web
