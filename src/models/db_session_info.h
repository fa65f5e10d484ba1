#pragma once
// One database session held inside the auth token.
#include <nlohmann/json.hpp>
#include <string>

#include "common/rfc3339.h"

namespace models {

struct DBSessionInfo {
  std::string Username;
  std::string SessionID;
  util::TimePoint IdleTimeout{};
  util::TimePoint MaxTimeout{};
  std::string DBName;

  // True once `now` (to the second) reaches either deadline.
  bool IsExpired(util::TimePoint now) const;
  bool IsExpired() const;
};

// JSON form; reading throws nlohmann::json::exception on a member of the wrong type or a bad time.
void to_json(nlohmann::json& json, const DBSessionInfo& info);
void from_json(const nlohmann::json& json, DBSessionInfo& info);

util::TimePoint Now();

}  // namespace models
