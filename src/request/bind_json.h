#pragma once
// Binding of a JSON request body into a record of the web API, by the rules of the framework's binder: the
// body is taken as JSON when the Content-Type begins with "application/json"; its first JSON value is read
// (null leaves the record at its zero values); members are matched by key exactly, then without regard to
// case; absent or null members keep their zero values and unknown ones are ignored; a member of the wrong
// type (1.5 for an integer too) or an unknown enumeration name fails. Error texts never quote the input.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "web/context.h"

namespace util {

// The first JSON value of `body`, or nothing with the reason in `*error` ("EOF" for a body with no value).
// Anything after a complete array or object is not read; a scalar must be followed by white space or the end.
std::optional<nlohmann::json> DecodeFirstJSONValue(const std::string& body, std::string* error);

// The body's first JSON value when the request carries a JSON body, else nothing with the reason.
std::optional<nlohmann::json> JSONBody(const web::Request& request, std::string* error);

// Binds the request's JSON body into `record` (a fresh, zero-valued record with FromJson). Gives the binder's
// error, or nothing when the body bound.
template <class Record>
std::optional<std::string> BindJSON(const web::Request& request, Record& record) {
  std::string error;
  std::optional<nlohmann::json> body = JSONBody(request, &error);
  if (!body) return error;
  if (body->is_null()) return std::nullopt;
  try {
    record.FromJson(*body);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace util
