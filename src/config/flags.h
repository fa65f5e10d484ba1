#pragma once
// The command-line parser: long options (--name, --name=value, --name value), one-letter forms (-p 7000,
// -p7000, -p=7000), grouped one-letter switches (-vr), "--" ending the options, other arguments ignored.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/options.h"

namespace config {

class FlagSet {
 public:
  explicit FlagSet(std::vector<OptionSpec> options);

  // Parses every argument after the program's name. Returns the error text of the first argument that
  // does not parse. `-h` is not an option: it only sets *asked_short_help.
  std::optional<std::string> Parse(const std::vector<std::string>& args, bool* asked_short_help);

  // Whether the option was given on the command line.
  bool Changed(const std::string& name) const;
  // The option's value: the parsed one when given, else its default.
  const Value& Get(const std::string& name) const;
  const OptionSpec* Find(const std::string& name) const;

  // The listing of the options that are not hidden, sorted by long name, one per line.
  std::string Usage() const;

 private:
  std::optional<std::string> SetValue(const OptionSpec& option, const std::string& shown_name, const std::string& text);

  std::vector<OptionSpec> options_;
  std::map<std::string, Value> given_;
};

// The text of a value as the usage listing and the settings dump show it.
std::string ValueText(const Value& value);

}  // namespace config
