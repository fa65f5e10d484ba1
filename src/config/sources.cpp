/*
 * Answers which value a configuration key has: Get and IsSet ask the sources in the same order,
 * and the first one that holds the key wins. Environment texts and file nodes are converted to the
 * kind of the key's option, so the typed getters work whichever of the two supplied the value.
 * These conversions report no errors; what cannot be read becomes the kind's zero or empty value.
 * File values take part only after UseFile has been called.
 */
#include "config/sources.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/text.h"
#include "config/value_spellings.h"

namespace config {
namespace {

using util::AsciiLower;

// A key without an option is taken for a built-in key, and those hold whole numbers.
ValueKind KindOf(const OptionSpec* option) { return option ? option->kind : ValueKind::WholeNumber; }

// A scalar of the file as text: strings unchanged, other scalars in their usual spelling.
std::optional<std::string> NodeText(const toml::node& node) {
  if (auto s = node.as_string()) return s->get();
  if (auto i = node.as_integer()) return std::to_string(i->get());
  if (auto b = node.as_boolean()) return b->get() ? "true" : "false";
  if (auto f = node.as_floating_point()) {
    std::string text = std::to_string(f->get());
    return text;
  }
  return std::nullopt;
}

// A file's real number where a whole number belongs: its whole part, held at the int64 bounds (NaN is 0)
// instead of a conversion the language leaves undefined.
int64_t SaturatingWholeNumber(double value) {
  if (std::isnan(value)) return 0;
  // The int64 maximum has no exact double, so the test is against 2^63 itself, the first value
  // that no longer fits.
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();  // 2^63
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace

std::string EnvironmentName(const std::string& key) {
  std::string name = "VELMAR_";
  for (char c : key) name += c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::optional<std::string> ProcessEnvironment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Value FromEnvironmentText(ValueKind kind, const std::string& text) {
  std::string ignored;
  switch (kind) {
    case ValueKind::Switch: return ParseSwitch(text).value_or(false);
    case ValueKind::WholeNumber: return ParseWholeNumber(text, &ignored).value_or(0);
    case ValueKind::Duration: {
      // A bare number counts nanoseconds.
      bool has_unit = text.find_first_of("nsuµmh") != std::string::npos;
      // "1500" is read as "1500ns", while "2s" goes through as it is.
      return ParseDuration(has_unit ? text : text + "ns", &ignored).value_or(Duration::zero());
    }
    case ValueKind::Text: return text;
    case ValueKind::TextList: return SplitFields(text);
  }
  return text;
}

Value FromFileNode(ValueKind kind, const toml::node& node) {
  switch (kind) {
    case ValueKind::Switch:
      if (auto b = node.as_boolean()) return b->get();
      // Any integer other than 0 switches the option on.
      if (auto i = node.as_integer()) return i->get() != 0;
      break;
    case ValueKind::WholeNumber:
      if (auto i = node.as_integer()) return i->get();
      if (auto f = node.as_floating_point()) return SaturatingWholeNumber(f->get());
      break;
    case ValueKind::Duration:
      // As in the environment, a bare integer counts nanoseconds.
      if (auto i = node.as_integer()) return Duration(i->get());
      break;
    case ValueKind::Text: break;
    case ValueKind::TextList:
      if (auto array = node.as_array()) {
        std::vector<std::string> items;
        for (const auto& item : *array)
          if (auto text = NodeText(item)) items.push_back(*text);
        return items;
      }
      break;
  }
  // Nodes without a direct reading fall back to the environment's rules for their text: a quoted
  // "8080" still gives the number 8080, and a duration of 1.5 becomes "1.500000ns", which is 1 ns.
  // A table has no text and ends as false, 0 or empty.
  auto text = NodeText(node);
  if (kind == ValueKind::Text) return text.value_or("");
  return FromEnvironmentText(kind, text.value_or(""));
}

// If several names differ only in letter case, the first in the table's order is returned.
const toml::node* FindIgnoringCase(const toml::table& table, const std::string& key) {
  std::string wanted = AsciiLower(key);
  for (const auto& [name, node] : table)
    if (AsciiLower(std::string(name.str())) == wanted) return &node;
  return nullptr;
}

// The flag set is held by reference and must outlive this object.
ConfigSources::ConfigSources(const FlagSet& flags, Environment environment)
    : flags_(flags), environment_(std::move(environment)) {}

// Finds the option's name by its key, then returns the flag set's entry of that name; null for the
// keys that have no option.
const OptionSpec* ConfigSources::OptionOf(const std::string& key) const {
  for (const auto& option : Options())
    if (option.key == key) return flags_.Find(option.name);
  return nullptr;
}

std::optional<std::string> ConfigSources::EnvironmentValue(const std::string& key) const {
  auto value = environment_(EnvironmentName(key));
  // An empty variable counts as absent, so it cannot blank out a value from the file.
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The result points into file_ and is valid only until UseFile replaces the table.
const toml::node* ConfigSources::FileNode(const std::string& key) const {
  if (!file_) return nullptr;
  const toml::table* table = &*file_;
  std::string rest = key;
  // Only the web server's own keys are nested (web.*); the shared keys stand at the top level.
  if (rest.rfind("web.", 0) == 0) {
    const toml::node* web = FindIgnoringCase(*table, "web");
    if (web == nullptr || !web->is_table()) return nullptr;
    table = web->as_table();
    // Only the first segment selects a table: "web.port" is looked up as "port" inside it, and
    // further full stops would be part of the name.
    rest = rest.substr(4);
  }
  return FindIgnoringCase(*table, rest);
}

// An option's own default does not count, so a key can be unset here and still have a value in
// Get.
bool ConfigSources::IsSet(const std::string& key) const {
  const OptionSpec* option = OptionOf(key);
  if (option && flags_.Changed(option->name)) return true;
  if (EnvironmentValue(key)) return true;
  if (FileNode(key)) return true;
  for (const auto& builtin : BuiltinKeys())
    if (builtin.key == key) return true;
  return false;
}

Value ConfigSources::Get(const std::string& key) const {
  const OptionSpec* option = OptionOf(key);
  ValueKind kind = KindOf(option);
  if (option && flags_.Changed(option->name)) return flags_.Get(option->name);
  if (auto text = EnvironmentValue(key)) return FromEnvironmentText(kind, *text);
  if (const toml::node* node = FileNode(key)) return FromFileNode(kind, *node);
  for (const auto& builtin : BuiltinKeys())
    if (builtin.key == key) return builtin.value;
  if (option) return option->default_value;
  // An unknown key gives a whole number, so GetInt returns 0 for it while the other typed getters
  // throw std::bad_variant_access.
  return int64_t{0};
}

std::vector<std::string> ConfigSources::KnownKeys() const {
  std::vector<std::string> keys;
  for (const auto& option : Options())
    if (!option.key.empty()) keys.push_back(option.key);
  for (const auto& builtin : BuiltinKeys()) keys.push_back(builtin.key);
  return keys;
}

}  // namespace config
