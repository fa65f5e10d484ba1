/*
 * Lookups hand out pointers into the name-ordered map, not copies, so a result lasts only until
 * its entry is erased or the map is reassigned or destroyed; storing under an existing name
 * overwrites the entry that earlier pointers still show.
 */
#include "models/sessions_info_map.h"

namespace models {

SessionLookup SessionsInfoMap::GetDBSessionInfo(const std::string& db_name) const {
  if (db_name.empty()) {
    if (const DBSessionInfo* entry = GetSingleSessionInfo()) return {entry, {}};
    return {nullptr, "Could not retrieve implicit SessionInfo"};
  }
  auto it = entries_.find(db_name);
  if (it == entries_.end())
    return {nullptr, "Could not find SessionInfo: No session for given DB context '" + db_name + "'"};
  return {&it->second, {}};
}

const DBSessionInfo* SessionsInfoMap::GetSingleSessionInfo() const {
  return entries_.empty() ? nullptr : &entries_.begin()->second;
}

const DBSessionInfo* SessionsInfoMap::GetLiveSessionInfo(const std::string& db_name) const {
  // Read once, so that both checks below judge expiry against the same instant.
  const util::TimePoint now = Now();
  auto it = entries_.find(db_name);
  if (it != entries_.end() && !it->second.IsExpired(now)) return &it->second;
  // With "a" expired and "b" and "c" live, asking for "a" or an absent name gives "b": the result
  // may belong to another database.
  for (const auto& [name, info] : entries_) {
    if (!info.IsExpired(now)) return &info;
  }
  return nullptr;
}

void SessionsInfoMap::DeleteSessionInfo(const std::string& db_name) { entries_.erase(db_name); }

void SessionsInfoMap::MergeMap(const SessionsInfoMap& other) {
  for (const auto& [name, info] : other.entries_) entries_.insert_or_assign(name, info);
}

void SessionsInfoMap::Set(const std::string& db_name, DBSessionInfo info) {
  entries_.insert_or_assign(db_name, std::move(info));
}

void to_json(nlohmann::json& json, const SessionsInfoMap& map) {
  json = nlohmann::json::object();
  for (const auto& [name, info] : map.Entries()) json[name] = info;
}

void from_json(const nlohmann::json& json, SessionsInfoMap& map) {
  // Emptied first, so null reads as no sessions; if a value fails to convert, the entries set
  // before it remain.
  map = SessionsInfoMap();
  if (json.is_null()) return;
  if (!json.is_object()) throw nlohmann::json::type_error::create(302, "sessions map is not an object", &json);
  for (const auto& [name, value] : json.items()) map.Set(name, value.get<DBSessionInfo>());
}

}  // namespace models
