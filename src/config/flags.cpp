/*
 * Turns command-line arguments into typed values and prints the usage listing, both driven by one
 * table of option rows. Parse recognises the form of an argument, looks its row up and passes the
 * text to SetValue, which converts it by the row's kind and stores it in given_ under the long
 * name; bare switches are stored directly. Get and Changed read that map, so Parse has to run
 * before them. The table in options_ keeps the defaults and does not change after construction,
 * and Usage needs nothing else.
 */
#include "config/flags.h"

#include <algorithm>

#include "config/value_spellings.h"

namespace config {
namespace {

std::string KindWord(ValueKind kind) {
  switch (kind) {
    case ValueKind::Switch: return "";
    case ValueKind::WholeNumber: return "int";
    case ValueKind::Duration: return "duration";
    case ValueKind::Text: return "string";
    case ValueKind::TextList: return "strings";
  }
  return "";
}

// Decides whether Usage leaves the default out: false, 0, a zero duration, an empty text and an
// empty list are not shown.
bool IsZero(const Value& value) {
  if (auto* b = std::get_if<bool>(&value)) return !*b;
  if (auto* i = std::get_if<int64_t>(&value)) return *i == 0;
  if (auto* d = std::get_if<Duration>(&value)) return d->count() == 0;
  if (auto* s = std::get_if<std::string>(&value)) return s->empty();
  return std::get<std::vector<std::string>>(value).empty();
}

std::string ShownName(const OptionSpec& option) {
  return option.shorthand ? "-" + std::string(1, option.shorthand) + ", --" + option.name : "--" + option.name;
}

}  // namespace

std::string ValueText(const Value& value) {
  if (auto* b = std::get_if<bool>(&value)) return *b ? "true" : "false";
  if (auto* i = std::get_if<int64_t>(&value)) return std::to_string(*i);
  if (auto* d = std::get_if<Duration>(&value)) return FormatDuration(*d);
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  std::string text = "[";
  for (const auto& item : std::get<std::vector<std::string>>(value)) text += (text.size() > 1 ? " " : "") + item;
  return text + "]";
}

FlagSet::FlagSet(std::vector<OptionSpec> options) : options_(std::move(options)) {}

const OptionSpec* FlagSet::Find(const std::string& name) const {
  for (const auto& option : options_)
    if (option.name == name) return &option;
  return nullptr;
}

// True even when the given value equals the default.
bool FlagSet::Changed(const std::string& name) const { return given_.count(name) > 0; }

// The name must be that of a declared option, because the default is read straight through Find's
// pointer.
const Value& FlagSet::Get(const std::string& name) const {
  if (auto it = given_.find(name); it != given_.end()) return it->second;
  return Find(name)->default_value;
}

// Nothing returned means success. Each parser runs before given_ is written, so a refused text
// leaves the earlier value in place. A repeated option overwrites, --port=1 --port=2 giving 2,
// except for lists, which grow.
std::optional<std::string> FlagSet::SetValue(const OptionSpec& option, const std::string& shown_name,
                                             const std::string& text) {
  std::string error;
  auto invalid = [&](const std::string& reason) {
    return "invalid argument \"" + text + "\" for \"" + shown_name + "\" flag: " + reason;
  };
  switch (option.kind) {
    case ValueKind::Switch: {
      auto value = ParseSwitch(text);
      if (!value) return invalid("not a switch value (true or false)");
      given_[option.name] = *value;
      return std::nullopt;
    }
    case ValueKind::WholeNumber: {
      auto value = ParseWholeNumber(text, &error);
      if (!value) return invalid(error);
      given_[option.name] = *value;
      return std::nullopt;
    }
    case ValueKind::Duration: {
      auto value = ParseDuration(text, &error);
      if (!value) return invalid(error);
      given_[option.name] = *value;
      return std::nullopt;
    }
    case ValueKind::Text: given_[option.name] = text; return std::nullopt;
    case ValueKind::TextList: {
      std::vector<std::string> values;
      // An empty text, as in --strip-x-headers=, skips the CSV split and stores an empty list,
      // which replaces a non-empty default.
      if (!text.empty()) {
        auto split = SplitCsv(text, &error);
        if (!split) return invalid(error);
        values = std::move(*split);
      }
      // The first occurrence replaces the default; later ones add to it.
      auto it = given_.find(option.name);
      if (it == given_.end()) {
        given_[option.name] = std::move(values);
      } else {
        auto& list = std::get<std::vector<std::string>>(it->second);
        list.insert(list.end(), values.begin(), values.end());
      }
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::string> FlagSet::Parse(const std::vector<std::string>& args, bool* asked_short_help) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is skipped here too.
    if (arg.size() < 2 || arg[0] != '-') continue;  // not an option: ignored
    if (arg == "--") break;
    if (arg[1] == '-') {
      std::string body = arg.substr(2);
      size_t equals = body.find('=');
      // The cut is at the first '=', so a value may hold more of them; without one, npos makes
      // substr take the whole body.
      std::string name = body.substr(0, equals);
      if (name.empty() || name[0] == '-' || name[0] == '=') return "bad flag syntax: " + arg;
      const OptionSpec* option = Find(name);
      if (option == nullptr) return "unknown flag: --" + name;
      std::string shown = ShownName(*option);
      if (equals != std::string::npos) {
        if (auto error = SetValue(*option, shown, body.substr(equals + 1))) return error;
      } else if (option->kind == ValueKind::Switch) {
        // A bare switch takes no following argument: in "--quiet false" the switch turns on and
        // "false" is ignored, so turning it off needs --quiet=false.
        given_[name] = true;
      } else if (i + 1 < args.size()) {
        // The next argument is taken whatever it looks like, a leading dash included; ++i keeps
        // the loop from reading it again.
        if (auto error = SetValue(*option, shown, args[++i])) return error;
      } else {
        return "flag needs an argument: --" + name;
      }
      continue;
    }
    // One-letter forms, possibly grouped.
    std::string letters = arg.substr(1);
    // In "-vp7000", v is a switch, so the loop goes on; p then finds "7000" in rest, stores it and
    // breaks.
    for (size_t j = 0; j < letters.size(); ++j) {
      char letter = letters[j];
      const OptionSpec* option = nullptr;
      for (const auto& candidate : options_)
        if (candidate.shorthand == letter) option = &candidate;
      if (option == nullptr) {
        // Reached only while no row claims the letter h.
        if (letter == 'h') {
          *asked_short_help = true;
          continue;
        }
        return "unknown shorthand flag: '" + std::string(1, letter) + "' in " + arg;
      }
      std::string shown = ShownName(*option);
      std::string rest = letters.substr(j + 1);
      // Tested before the kind, so that -v=false can turn a switch off.
      if (!rest.empty() && rest[0] == '=') {
        if (auto error = SetValue(*option, shown, rest.substr(1))) return error;
        break;
      }
      if (option->kind == ValueKind::Switch) {
        given_[option->name] = true;
        continue;
      }
      if (!rest.empty()) {
        if (auto error = SetValue(*option, shown, rest)) return error;
      } else if (i + 1 < args.size()) {
        if (auto error = SetValue(*option, shown, args[++i])) return error;
      } else {
        return "flag needs an argument: '" + std::string(1, letter) + "' in " + arg;
      }
      break;
    }
  }
  return std::nullopt;
}

std::string FlagSet::Usage() const {
  std::vector<const OptionSpec*> listed;
  for (const auto& option : options_)
    if (option.listed) listed.push_back(&option);
  std::sort(listed.begin(), listed.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::vector<std::string> lefts;
  size_t width = 0;
  for (const auto* option : listed) {
    // Both prefixes are eight characters wide, which lines the long names up.
    std::string left = option->shorthand ? "  -" + std::string(1, option->shorthand) + ", --" : "      --";
    left += option->name;
    if (std::string kind = KindWord(option->kind); !kind.empty()) left += " " + kind;
    width = std::max(width, left.size());
    lefts.push_back(std::move(left));
  }
  std::string usage;
  for (size_t i = 0; i < listed.size(); ++i) {
    const OptionSpec& option = *listed[i];
    // With width 20, a left part of 12 gets 11 blanks; the longest gets 3.
    usage += lefts[i] + std::string(width - lefts[i].size() + 3, ' ') + option.help;
    if (!IsZero(option.default_value)) {
      std::string text = ValueText(option.default_value);
      if (option.kind == ValueKind::Text) text = "\"" + text + "\"";
      if (option.kind == ValueKind::TextList) {
        // ValueText gives [a b]; the listing shows [a,b].
        std::replace(text.begin(), text.end(), ' ', ',');
      }
      usage += " (default " + text + ")";
    }
    usage += "\n";
  }
  return usage;
}

}  // namespace config
