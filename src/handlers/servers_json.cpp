/*
 * Produces the servers list for a request from the cached base list. Without custom integration
 * login the cached bytes go out unparsed; with it, the values of the request's session are written
 * into the first entry and the document is encoded again.
 */
#include "handlers/servers_json.h"

#include <stdexcept>

#include "common/bounded_json.h"
#include "config/settings.h"
#include "frontend/servers_json_cache.h"

namespace handlers {

std::string modifyServersJSON(const util::SessionValues& session, std::string_view list_bytes) {
  nlohmann::json document = util::ParseBoundedJSON(list_bytes);
  if (!document.is_array() && !document.is_object()) throw std::runtime_error("Could not parse JSON children");
  // The first entry: the first element of an array, or the first member value (by name) of an object.
  nlohmann::json* first = document.empty() ? nullptr : &*document.begin();
  for (const std::string& name : config::Get().QueryParamKeys) {
    // A key missing from the session leaves the entry's own member as it is; a key that is present
    // overwrites it.
    auto value = session.find(name);
    if (value == session.end() || first == nullptr) continue;
    if (!first->is_object())
      throw std::runtime_error("Could not set \"" + name + "\": the first entry of the servers list is not an object");
    (*first)[name] = value->second;
  }
  // Invalid UTF-8 in a value is replaced, since the default handler would make dump throw.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string GetServersJSON(web::Context& ctx) {
  util::FileCache list = util::getBaseServersJSON();
  if (!config::Get().CustomIntegrationAuth) return *list.Bytes;
  return modifyServersJSON(util::LoadServersJSONSession(ctx).values, *list.Bytes);
}

}  // namespace handlers
