/*
 * Reads named text members out of a request body, choosing the reader by the media type in
 * Content-Type. Both entry points take an empty body as bound before they look at the type, and
 * both send JSON through the same parse. One gives an entry for each requested name, the other the
 * list of values for a single name. A body that does not bind gives an empty optional, with the
 * reason left in the caller's `error`.
 */
#include "request/bind.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "web/multipart_reader.h"

namespace util {
namespace {

// Reduces "Application/JSON; charset=utf-8" to "application/json", so callers can compare exactly.
// The unsigned char parameter keeps std::isspace defined for bytes above 127.
std::string MediaType(const web::Request& request) {
  std::string type(request.headers.Get("Content-Type").value_or(""));
  type = type.substr(0, type.find(';'));
  type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }), type.end());
  return util::AsciiLower(type);
}

// A JSON body that binds: an object, or null (nothing to bind).
std::optional<nlohmann::json> ParseJsonBody(const std::string& body, std::string* error) {
  // The false turns exceptions off: malformed text gives a discarded value, tested on the next
  // line.
  nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
  if (document.is_discarded() || !(document.is_object() || document.is_null())) {
    *error = "request body is not a JSON object";
    return std::nullopt;
  }
  return document;
}

std::optional<BoundFields> FromJson(const std::string& body, std::initializer_list<const char*> names,
                                    std::string* error) {
  std::optional<nlohmann::json> parsed = ParseJsonBody(body, error);
  if (!parsed) return std::nullopt;
  const nlohmann::json& document = *parsed;
  BoundFields fields;
  // Null and absent members both become empty text, so the caller cannot tell them from "". With
  // names a, b and c, {"a":"x","b":null} gives "x", "" and "", while {"a":5} fails the whole
  // binding.
  for (const char* name : names) {
    auto it = document.is_object() ? document.find(name) : document.end();
    if (document.is_null() || it == document.end() || it->is_null()) {
      fields[name] = "";
    } else if (it->is_string()) {
      fields[name] = it->get<std::string>();
    } else {
      *error = std::string("member \"") + name + "\" is not text";
      return std::nullopt;
    }
  }
  return fields;
}

}  // namespace

std::optional<BoundFields> BindTextFields(const web::Request& request, std::initializer_list<const char*> names,
                                          std::string* error) {
  BoundFields fields;
  if (request.body.empty()) {
    for (const char* name : names) fields[name] = "";
    return fields;
  }
  const std::string type = MediaType(request);
  if (type == "application/json") return FromJson(request.body, names, error);
  if (type == "application/x-www-form-urlencoded") {
    for (const char* name : names) fields[name] = request.FormValue(name).value_or("");
    return fields;
  }
  if (type == "multipart/form-data") {
    auto values = web::ParseMultipartValues(request.body, request.headers.Get("Content-Type").value_or(""), error);
    if (!values) return std::nullopt;
    // Seeding the names gives absent ones an empty text and lets the contains() test below drop
    // fields that were not asked for.
    for (const char* name : names) fields[name] = "";
    // Going backwards writes the earliest value last: for a=1 then a=2, it stores 2 and then
    // overwrites it with 1.
    for (auto it = values->rbegin(); it != values->rend(); ++it) {  // the first value of a name wins
      if (fields.contains(it->first)) fields[it->first] = it->second;
    }
    return fields;
  }
  *error = "Unsupported Media Type";
  return std::nullopt;
}

std::optional<std::vector<std::string>> BindRepeatedField(const web::Request& request, const char* name,
                                                          std::string* error) {
  if (request.body.empty()) return std::vector<std::string>{};
  const std::string type = MediaType(request);
  if (type == "application/x-www-form-urlencoded") return request.FormValues(name);
  if (type == "multipart/form-data") {
    // Parsed here only to refuse a malformed body with its reason; the values returned come from
    // FormValues.
    if (!web::ParseMultipartValues(request.body, request.headers.Get("Content-Type").value_or(""), error))
      return std::nullopt;
    return request.FormValues(name);
  }
  if (type != "application/json") {
    *error = "Unsupported Media Type";
    return std::nullopt;
  }
  std::optional<nlohmann::json> parsed = ParseJsonBody(request.body, error);
  if (!parsed) return std::nullopt;
  const nlohmann::json& document = *parsed;
  std::vector<std::string> values;
  auto it = document.is_object() ? document.find(name) : document.end();
  // A null body or an absent or null member is an empty list, not a failure; a lone text such as
  // "a":"x" does fail.
  if (document.is_null() || it == document.end() || it->is_null()) return values;
  if (!it->is_array()) {
    *error = std::string("member \"") + name + "\" is not a list";
    return std::nullopt;
  }
  for (const auto& element : *it) {
    if (!element.is_string() && !element.is_number()) {
      *error = std::string("member \"") + name + "\" holds an element that is neither text nor a number";
      return std::nullopt;
    }
    // dump() writes a number as JSON text, so [7,"x",1.5] gives "7", "x" and "1.5". One boolean,
    // null or nested element refuses the whole list.
    values.push_back(element.is_string() ? element.get<std::string>() : element.dump());
  }
  return values;
}

}  // namespace util
