/*
 * Keeps one JSON settings text per database in a process-wide map and mirrors the whole map to one
 * file. LoadDBConfigStore sets the path and replaces the map, so it has to run before the first
 * StoreDBConfig. A store changes one entry and rewrites the complete file under the exclusive
 * lock, while readers share the lock. Numbers are normalized when the file is loaded and when it
 * is written; a newly stored text stays as given in the map.
 */
#include "frontend/db_config_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <stdexcept>

#include "common/atomic_file.h"
#include "common/bounded_json.h"
#include "common/files.h"
#include "common/log.h"

namespace util {
namespace {

using Json = nlohmann::json;

// The process-wide store and the one file it persists to.
std::shared_mutex store_mutex;
DBConfigDocuments store;  // guarded by store_mutex
// Relative to the working directory until LoadDBConfigStore sets the path; also guarded by
// store_mutex.
std::string store_path = kDBConfigFileName;

// Numbers are doubles: an integral value is written without fraction, like an integer.
void NumbersAsDoubles(Json& value) {
  if (value.is_structured()) {
    for (Json& child : value) NumbersAsDoubles(child);
    return;
  }
  if (!value.is_number()) return;
  double number = value.get<double>();
  constexpr double kInt64Bound = 9223372036854775808.0;  // 2^63
  // 5.0 becomes 5 and 2.5 stays, while 9007199254740993 has no exact double and becomes
  // 9007199254740992. The bound is tested before the cast because converting a double of 2^63 or
  // more to int64_t is undefined.
  if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < kInt64Bound) {
    value = static_cast<int64_t>(number);
  } else {
    value = number;
  }
}

Json ParseDocument(std::string_view text) {
  Json document = ParseBoundedJSON(text);
  NumbersAsDoubles(document);
  return document;
}

std::string Dump(const Json& value, int indent) {
  // Invalid UTF-8 is written as replacement characters; the default handler would throw.
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Called with store_mutex held (either way).
std::string SerializeStore() {
  try {
    return DBConfigStoreJSON(store);
  } catch (const std::exception& e) {
    log::Error(std::string("Failed to create DB Config JSON") + e.what());
    throw;
  }
}

// Called with store_mutex held for writing.
void UpdateDBConfigJSON() {
  std::string bytes;
  try {
    // The full text exists before the file is touched, so a document that cannot be serialized
    // leaves the file as it was.
    bytes = SerializeStore();
  } catch (const std::exception& e) {
    log::Error(std::string("Failed to create DB Config JSON") + e.what());
    throw;
  }
  if (auto error = WriteFileAtomically(store_path, bytes, 0666)) {
    log::Error("Failed to update DB Config JSON file" + *error);
    throw std::runtime_error(*error);
  }
}

}  // namespace

std::optional<DBConfigDocuments> ParseDBConfigStore(std::string_view text) {
  Json document;
  try {
    document = ParseDocument(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!document.is_array() && !document.is_object()) return std::nullopt;
  DBConfigDocuments documents;
  // Iterating an object yields its member values, so {"x": {"sales": {}}} loads the same entry as
  // [{"sales": {}}].
  for (const Json& element : document) {
    if (!element.is_object()) continue;
    for (const auto& [name, value] : element.items()) documents[name] = Dump(value, -1);
  }
  return documents;
}

std::string DBConfigStoreJSON(const DBConfigDocuments& documents) {
  Json list = Json::array();
  for (const auto& [name, text] : documents) {
    Json document = ParseDocument(text);
    // StoreDBConfig relies on this check for its input: a text such as [1] throws here, and broken
    // JSON throws in ParseDocument above.
    if (!document.is_object()) throw std::runtime_error("json: the settings of \"" + name + "\" are not an object");
    // nlohmann reads a list holding one pair of string and value as an object with one member.
    list.push_back(Json{{name, std::move(document)}});
  }
  return Dump(list, 2);
}

void LoadDBConfigStore(const std::string& data_dir) {
  std::string path = data_dir.empty() ? kDBConfigFileName : data_dir + "/" + kDBConfigFileName;
  RemoveLeftoverTemporaryFiles(path);
  std::optional<DBConfigDocuments> documents = DBConfigDocuments{};
  struct stat status {};
  // Only ENOENT counts as a normal start without a file; other stat failures go on to the read, so
  // that they get logged.
  if (::stat(path.c_str(), &status) == 0 || errno != ENOENT) {
    std::string read_error;
    std::optional<std::string> content = util::ReadWholeFile(path, &read_error);
    documents = content ? ParseDBConfigStore(*content) : std::nullopt;
    if (!documents)
      log::Error("Error reading Sorvane DB configuration persistence, only temporal persistence available");
  }
  // File reading is done by now, so the lock covers only the switch of path and contents together.
  std::unique_lock lock(store_mutex);
  store_path = std::move(path);
  store = documents.value_or(DBConfigDocuments{});
}

std::string GetDBConfigJSON() {
  std::shared_lock lock(store_mutex);
  return SerializeStore();
}

std::optional<std::string> ReadDBConfig(const std::string& db_name) {
  std::shared_lock lock(store_mutex);
  auto found = store.find(db_name);
  if (found == store.end()) return std::nullopt;
  return found->second;
}

void StoreDBConfig(const std::string& db_name, std::string document) {
  std::unique_lock lock(store_mutex);
  // Stays empty when the name is new, which tells the rollback to erase the entry instead of
  // restoring a text.
  std::optional<std::string> former;
  if (auto found = store.find(db_name); found != store.end()) former = found->second;
  // The map changes first because serialization works from it. The lock is held to the end, so no
  // reader sees a value that is rolled back.
  store[db_name] = std::move(document);
  try {
    UpdateDBConfigJSON();
  } catch (...) {
    if (former) {
      store[db_name] = std::move(*former);
    } else {
      store.erase(db_name);
    }
    throw;
  }
}

}  // namespace util
