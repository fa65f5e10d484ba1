#pragma once
// Every command-line option with its one-letter form, kind, default, configuration key, help text and the
// settings member it fills, and the configuration keys that have a built-in default but no option.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/settings.h"

namespace config {

enum class ValueKind { Switch, WholeNumber, Duration, Text, TextList };

using Value = std::variant<bool, int64_t, Duration, std::string, std::vector<std::string>>;

// The settings member that takes an option's value as it is: one per kind of value (none: the start-up derives
// the settings from the option's value itself).
using SettingsMember = std::variant<std::monostate, bool Settings::*, int64_t Settings::*, Duration Settings::*,
                                    std::string Settings::*, std::vector<std::string> Settings::*>;

struct OptionSpec {
  std::string name;
  char shorthand = 0;  // 0: no one-letter form
  ValueKind kind = ValueKind::Text;
  Value default_value;
  std::string key;  // empty for help and version, which are not bound to a key
  bool listed = true;
  std::string help;
  SettingsMember member;  // when set, the default is that member's in settings.h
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
