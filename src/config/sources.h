#pragma once
// Reads a configuration key from its sources in order: the command line (an option given there), the
// environment variable of the key, the configuration file, the key's built-in default, the option's default.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "config/flags.h"
#include "config/options.h"

namespace config {

class ConfigSources {
 public:
  // Returns the variable's value, or nothing when it is not in the environment.
  using Environment = std::function<std::optional<std::string>(const std::string& name)>;

  ConfigSources(const FlagSet& flags, Environment environment);

  void UseFile(toml::table file) { file_ = std::move(file); }
  const std::optional<toml::table>& File() const { return file_; }

  // Given on the command line, a non-empty environment variable, in the file, or a built-in default.
  bool IsSet(const std::string& key) const;

  Value Get(const std::string& key) const;
  bool GetBool(const std::string& key) const { return std::get<bool>(Get(key)); }
  int64_t GetInt(const std::string& key) const { return std::get<int64_t>(Get(key)); }
  Duration GetDuration(const std::string& key) const { return std::get<Duration>(Get(key)); }
  std::string GetString(const std::string& key) const { return std::get<std::string>(Get(key)); }
  std::vector<std::string> GetStringList(const std::string& key) const {
    return std::get<std::vector<std::string>>(Get(key));
  }

  // Every key with a kind: the options' keys and the built-in keys.
  std::vector<std::string> KnownKeys() const;

 private:
  const OptionSpec* OptionOf(const std::string& key) const;
  std::optional<std::string> EnvironmentValue(const std::string& key) const;
  const toml::node* FileNode(const std::string& key) const;

  const FlagSet& flags_;
  Environment environment_;
  std::optional<toml::table> file_;
};

// "VELMAR_" and the key in upper case with full stops turned into underscores: web.port -> VELMAR_WEB_PORT.
std::string EnvironmentName(const std::string& key);

// The environment's spellings of each kind (texts that do not read give false, 0 or a zero duration).
Value FromEnvironmentText(ValueKind kind, const std::string& text);
// The configuration file's spellings of each kind.
Value FromFileNode(ValueKind kind, const toml::node& node);

// Looks a key up in a table without regard to letter case.
const toml::node* FindIgnoringCase(const toml::table& table, const std::string& key);

// The process environment (getenv).
std::optional<std::string> ProcessEnvironment(const std::string& name);

}  // namespace config
