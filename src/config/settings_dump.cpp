/*
 * Builds a tree of tables from the configuration file, lays the effective value of every known key
 * over it and prints the tree on one line. Keys that only the file has therefore still appear,
 * while known keys show the value that wins among all sources. Masking goes by key name when a
 * text is stored, so Print writes texts as they stand.
 */
#include "config/settings_dump.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <sstream>

#include "common/text.h"

namespace config {
namespace {

constexpr const char* kMasked = "REDACTED";

// A key's text, or a nested table.
struct Node {
  std::string text;
  std::map<std::string, std::unique_ptr<Node>> children;
  bool is_table = false;
};

using util::AsciiLower;

std::string TomlText(const toml::node& node) {
  if (auto s = node.as_string()) return s->get();
  if (auto i = node.as_integer()) return std::to_string(i->get());
  if (auto b = node.as_boolean()) return b->get() ? "true" : "false";
  if (auto f = node.as_floating_point()) {
    char buffer[64];
    // to_chars gives the shortest text that reads back as the same number and writes no
    // terminator, hence the explicit end.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, f->get());
    return std::string(buffer, result.ptr);
  }
  if (auto array = node.as_array()) {
    std::string text = "[";
    for (const auto& item : *array) text += (text.size() > 1 ? " " : "") + TomlText(item);
    return text + "]";
  }
  std::ostringstream out;
  node.visit([&](const auto& value) { out << value; });
  return out.str();
}

// Turns the parent into a table even if it held a text; Print then ignores that text.
Node& Child(Node& parent, const std::string& name) {
  parent.is_table = true;
  auto& child = parent.children[name];
  if (!child) child = std::make_unique<Node>();
  return *child;
}

void AddFileTable(Node& parent, const toml::table& table, const std::string& prefix) {
  for (const auto& [raw_name, node] : table) {
    std::string name = AsciiLower(std::string(raw_name.str()));
    std::string key = prefix.empty() ? name : prefix + "." + name;
    Node& child = Child(parent, name);
    // Names that differ only in letter case share a node. A non-empty table under one spelling
    // wins over a scalar under another, whichever comes first.
    if (auto nested = node.as_table()) {
      AddFileTable(child, *nested, key);
    } else if (!child.is_table) {
      child.text = IsSecretKey(key) ? kMasked : TomlText(node);
    }
  }
}

std::string Print(const Node& node) {
  if (!node.is_table) return node.text;
  std::string text = "map[";
  bool first = true;
  for (const auto& [name, child] : node.children) {
    if (!first) text += " ";
    first = false;
    text += name + ":" + Print(*child);
  }
  return text + "]";
}

}  // namespace

bool IsSecretKey(const std::string& key) {
  // Only the part after the last full stop is judged: "web.jwt-key-file" is tested as
  // "jwt-key-file".
  std::string name = AsciiLower(key.substr(key.rfind('.') == std::string::npos ? 0 : key.rfind('.') + 1));
  // Paths to key files are not secrets themselves.
  static const char* const kPathKeys[] = {"ssl-private-key", "key", "jwt-key-file", "encryption-key-file-path"};
  // Has to run before the word search, because each of these names contains "key" and would be
  // masked.
  for (const char* path_key : kPathKeys)
    if (name == path_key) return false;
  for (const char* word : {"password", "passwd", "secret", "token", "key"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

std::string DumpSettings(const ConfigSources& sources) {
  Node root;
  root.is_table = true;
  if (sources.File()) AddFileTable(root, *sources.File(), "");
  for (const auto& key : sources.KnownKeys()) {
    Node* node = &root;
    std::string rest = key;
    for (size_t dot; (dot = rest.find('.')) != std::string::npos; rest = rest.substr(dot + 1))
      node = &Child(*node, rest.substr(0, dot));
    Node& leaf = Child(*node, rest);
    // A known key is printed as a single value, so a table the file has under that name is
    // dropped.
    leaf.is_table = false;
    leaf.children.clear();
    leaf.text = IsSecretKey(key) ? kMasked : ValueText(sources.Get(key));
  }
  return Print(root);
}

}  // namespace config
