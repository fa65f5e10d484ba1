#pragma once
// The form of a dashboards export (POST /dashboards/export): the key "ids", once per dashboard.
#include <cstdint>
#include <vector>

namespace models {

struct Dashboards {
  std::vector<int32_t> IDs;
};

}  // namespace models
