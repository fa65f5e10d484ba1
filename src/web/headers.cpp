/*
 * Keeps header fields as a flat list in the order they were added, where one name may occur
 * several times and names match without regard to case. Lookups scan from the front and return
 * views into the stored text, so changing the fields can leave earlier views dangling. Replacing a
 * field is a removal followed by an append, and merging list items relies on both the lookup and
 * that replacement.
 */
#include <algorithm>

#include <boost/beast/core/string.hpp>

#include "web/context.h"

namespace web {
namespace {
bool SameName(std::string_view a, std::string_view b) { return boost::beast::iequals(a, b); }
constexpr size_t kUsualFieldCount = 16;  // room enough for most heads in one allocation
}  // namespace

std::optional<std::string_view> Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_)
    if (SameName(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::vector<std::string_view> Headers::Values(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const auto& [key, value] : fields_)
    if (SameName(key, name)) values.emplace_back(value);
  return values;
}

bool Headers::Has(std::string_view name) const { return Get(name).has_value(); }

void Headers::Set(std::string_view name, std::string_view value) {
  // Every field of that name goes first, so `value` must not view one of them; the new field lands
  // at the end.
  Remove(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) {
  if (fields_.capacity() == 0) fields_.reserve(kUsualFieldCount);
  fields_.emplace_back(name, value);
}

void Headers::Remove(std::string_view name) {
  RemoveIf([&](std::string_view field) { return SameName(field, name); });
}

// Items compare without case and the first spelling stays: fields "gzip, br" and "GZIP" become one
// field "gzip, br". Without a duplicate the fields stay as they were, even if there are several.
void Headers::MergeRepeatedItems(std::string_view name) {
  std::vector<std::string_view> items;
  bool repeated = false;
  for (std::string_view value : Values(name)) {
    while (!value.empty()) {
      size_t comma = value.find(',');
      std::string_view item = value.substr(0, comma);
      value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (item.empty()) continue;
      auto same = [&](std::string_view seen) { return SameName(seen, item); };
      if (std::any_of(items.begin(), items.end(), same)) {
        repeated = true;
      } else {
        items.push_back(item);
      }
    }
  }
  if (!repeated) return;
  std::string merged;
  for (std::string_view item : items) merged.append(merged.empty() ? "" : ", ").append(item);
  Set(name, merged);  // `items` views the old fields: they go only once `merged` holds the text
}

}  // namespace web
