#include "util/db_config_store.h"

namespace util {

// Placeholder until the store lands.
std::string GetDBConfigJSON() { return "[]"; }

}  // namespace util
