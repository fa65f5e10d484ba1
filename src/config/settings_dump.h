#pragma once
// The development-mode dump of every configuration key: map[key:value ...] in sorted key order, nested
// tables the same way, every secret masked.
#include <string>

#include "config/sources.h"

namespace config {

std::string DumpSettings(const ConfigSources& sources);

// Whether a key's value is a secret (password, key, token) that no log line may show.
bool IsSecretKey(const std::string& key);

}  // namespace config
