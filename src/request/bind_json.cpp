#include "request/bind_json.h"

namespace util {
namespace {

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A parser's message without the excerpt of the input that it quotes ("; last read: '...'").
std::string WithoutExcerpt(const std::string& message) {
  const size_t at = message.find("; last read:");
  return at == std::string::npos ? message : message.substr(0, at);
}

}  // namespace

std::optional<nlohmann::json> DecodeFirstJSONValue(const std::string& body, std::string* error) {
  size_t start = 0;
  while (start < body.size() && IsJSONSpace(body[start])) ++start;
  if (start == body.size()) {
    *error = "EOF";
    return std::nullopt;
  }
  nlohmann::json value;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> sax(value, true);
  try {
    nlohmann::json::sax_parse(body.begin() + static_cast<std::ptrdiff_t>(start), body.end(), &sax,
                              nlohmann::json::input_format_t::json, /*strict=*/false);
  } catch (const nlohmann::json::exception& e) {
    *error = WithoutExcerpt(e.what());
    return std::nullopt;
  }
  // A scalar ends only where white space or the input ends ("nullx" is no value). Other scalars fail as records
  // and lists anyway; null alone stands for a zero record or an empty list, so it is checked here.
  const size_t after = start + 4;
  if (value.is_null() && after < body.size() && !IsJSONSpace(body[after])) {
    *error = "invalid character after top-level value";
    return std::nullopt;
  }
  return value;
}

std::optional<nlohmann::json> JSONBody(const web::Request& request, std::string* error) {
  const std::string type(request.headers.Get("Content-Type").value_or(""));
  if (type.rfind("application/json", 0) != 0) {
    *error = "Unsupported Media Type";
    return std::nullopt;
  }
  return DecodeFirstJSONValue(request.body, error);
}

}  // namespace util
