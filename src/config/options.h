#pragma once
// Every command-line option with its one-letter form, kind, default, configuration key and help text,
// and the configuration keys that have a built-in default but no option.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/settings.h"

namespace config {

enum class ValueKind { Switch, WholeNumber, Duration, Text, TextList };

using Value = std::variant<bool, int64_t, Duration, std::string, std::vector<std::string>>;

struct OptionSpec {
  std::string name;
  char shorthand = 0;  // 0: no one-letter form
  ValueKind kind = ValueKind::Text;
  Value default_value;
  std::string key;  // empty for help and version, which are not bound to a key
  bool listed = true;
  std::string help;
};

struct BuiltinKey {
  std::string key;
  int64_t value;
};

// All options, help and version included.
const std::vector<OptionSpec>& Options();
// The keys with a built-in default: http-port and http-binary-port.
const std::vector<BuiltinKey>& BuiltinKeys();

}  // namespace config
