/*
 * Turns a request body into a map from each asked name to its text, whether the body is JSON, a
 * URL-encoded form or multipart. The Content-Type, reduced to its bare media type, picks the
 * decoder. An asked name that the body lacks maps to an empty string, so a caller cannot tell
 * absent from empty; a result of nullopt means that no fields were bound.
 */
#include "util/bind.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "web/multipart_reader.h"

namespace util {
namespace {

std::string MediaType(const web::Request& request) {
  std::string type(request.headers.Get("Content-Type").value_or(""));
  // Without a ';', find gives npos and substr keeps the whole text. "Application/JSON;
  // charset=utf-8" ends up as "application/json".
  type = type.substr(0, type.find(';'));
  type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }), type.end());
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type;
}

std::optional<BoundFields> FromJson(const std::string& body, std::initializer_list<const char*> names,
                                    std::string* error) {
  // The false turns parse exceptions off; malformed text comes back as a discarded value instead.
  nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
  if (document.is_discarded() || !(document.is_object() || document.is_null())) {
    *error = "request body is not a JSON object";
    return std::nullopt;
  }
  BoundFields fields;
  for (const char* name : names) {
    auto it = document.is_object() ? document.find(name) : document.end();
    // A null document or a null member counts as absent, while a number or a nested object is
    // refused.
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
  // Tested before the media type, so an empty body needs no Content-Type.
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
    for (const char* name : names) fields[name] = "";
    // Walking backwards lets the earliest value overwrite later ones: for a=1, a=2 it stores 2,
    // then 1.
    for (auto it = values->rbegin(); it != values->rend(); ++it) {  // the first value of a name wins
      if (fields.contains(it->first)) fields[it->first] = it->second;
    }
    return fields;
  }
  *error = "Unsupported Media Type";
  return std::nullopt;
}

}  // namespace util
