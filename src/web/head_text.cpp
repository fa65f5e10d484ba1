#include "web/head_text.h"

#include <charconv>

namespace web {
namespace {

void AppendClean(std::string& out, std::string_view text) {
  const size_t start = out.size();
  out.append(text);
  // The usual case has nothing to clean; two scans for one character each are far quicker than one for a set.
  if (text.find('\r') == std::string_view::npos && text.find('\n') == std::string_view::npos) return;
  for (size_t i = start; i < out.size(); ++i)
    if (out[i] == '\r' || out[i] == '\n') out[i] = ' ';
}

}  // namespace

void AppendField(std::string& head, std::string_view name, std::string_view value) {
  AppendClean(head, name);
  head += ": ";
  AppendClean(head, value);
  head += "\r\n";
}

void AppendNumberField(std::string& head, std::string_view name, uint64_t number) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  head.append(name).append(": ").append(digits, end).append("\r\n");
}

}  // namespace web
