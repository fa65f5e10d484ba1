/*
 * Decides when a session entry has expired and converts it to and from JSON. Deadlines are held as
 * time points, travel as RFC 3339 text and are compared in whole seconds. The JSON library finds
 * to_json and from_json through the namespace of DBSessionInfo, so they must stay in it.
 */
#include "models/db_session_info.h"

namespace models {

util::TimePoint Now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

bool DBSessionInfo::IsExpired(util::TimePoint now) const {
  const int64_t current = util::UnixSeconds(now);
  // Reaching the deadline's second is enough: a deadline at second 100 has expired when the clock
  // reads 100.
  return current >= util::UnixSeconds(IdleTimeout) || current >= util::UnixSeconds(MaxTimeout);
}

bool DBSessionInfo::IsExpired() const { return IsExpired(Now()); }

void to_json(nlohmann::json& json, const DBSessionInfo& info) {
  json = nlohmann::json::object();
  json["Username"] = info.Username;
  // An empty ID is left out, and ReadText turns the absent member back into an empty string.
  if (!info.SessionID.empty()) json["sessionId"] = info.SessionID;
  json["IdleTimeout"] = util::FormatRFC3339Local(info.IdleTimeout);
  json["MaxTimeout"] = util::FormatRFC3339Local(info.MaxTimeout);
  json["DBName"] = info.DBName;
}

namespace {
util::TimePoint ReadTime(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  // A missing or null time becomes the epoch, so IsExpired treats an entry without either deadline
  // as expired.
  if (it == json.end() || it->is_null()) return {};
  auto time = util::ParseRFC3339(it->get_ref<const std::string&>());
  if (!time) throw nlohmann::json::other_error::create(501, std::string("bad time in ") + key, &json);
  return *time;
}

std::string ReadText(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return {};
  return it->get<std::string>();
}
}  // namespace

void from_json(const nlohmann::json& json, DBSessionInfo& info) {
  // find() on a non-object returns end(), so without this test an array or a number would read as
  // an entry with every member empty.
  if (!json.is_object()) throw nlohmann::json::type_error::create(302, "session entry is not an object", &json);
  info.Username = ReadText(json, "Username");
  info.SessionID = ReadText(json, "sessionId");
  info.IdleTimeout = ReadTime(json, "IdleTimeout");
  info.MaxTimeout = ReadTime(json, "MaxTimeout");
  info.DBName = ReadText(json, "DBName");
}

}  // namespace models
