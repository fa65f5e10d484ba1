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

}  // namespace web
