#pragma once
// The database sessions of one login, keyed by database name (at most one per database).
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "models/db_session_info.h"

namespace models {

// An entry found by a lookup, or the reason there is none.
struct SessionLookup {
  const DBSessionInfo* entry = nullptr;
  std::string error;
  explicit operator bool() const { return entry != nullptr; }
};

class SessionsInfoMap {
 public:
  // An empty name takes any one entry (GetSingleSessionInfo).
  SessionLookup GetDBSessionInfo(const std::string& db_name) const;
  // The entry of the smallest database name: the same entry for the same map. Null for an empty map.
  const DBSessionInfo* GetSingleSessionInfo() const;
  // The entry of `db_name` when it is live, else the live entry of the smallest name; null when none is live.
  const DBSessionInfo* GetLiveSessionInfo(const std::string& db_name) const;
  void DeleteSessionInfo(const std::string& db_name);
  // Copies every entry of `other` in, replacing entries of the same name.
  void MergeMap(const SessionsInfoMap& other);
  void Set(const std::string& db_name, DBSessionInfo info);

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  const std::map<std::string, DBSessionInfo>& Entries() const { return entries_; }

 private:
  std::map<std::string, DBSessionInfo> entries_;
};

void to_json(nlohmann::json& json, const SessionsInfoMap& map);
void from_json(const nlohmann::json& json, SessionsInfoMap& map);

}  // namespace models
