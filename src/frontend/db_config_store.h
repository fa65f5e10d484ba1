#pragma once
// The front-end settings store: one settings document per database, persisted to one JSON file.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Database name -> settings document as JSON text.
using DBConfigDocuments = std::map<std::string, std::string>;

inline constexpr const char* kDBConfigFileName = "sorvane_db_config.json";

// The loading rules: every member of every object element is one entry (a later one of the same name wins),
// other elements add nothing, and an object at the top level stands for the array of its member values.
// Each document is kept as compact JSON with its numbers as doubles. Nothing when the text is not JSON or
// is neither array nor object.
std::optional<DBConfigDocuments> ParseDBConfigStore(std::string_view text);

// The file's format: an array of one-member objects, members sorted, two-blank indentation, numbers as
// doubles. Throws when a document is not a JSON object.
std::string DBConfigStoreJSON(const DBConfigDocuments& documents);

// The start-up step: reads the file in `data_dir` (when it exists) into the process-wide store, which reads
// and writes that one file from then on. An unreadable file is logged and leaves the store empty. The
// temporary files of earlier writes cut short by a kill are removed first.
void LoadDBConfigStore(const std::string& data_dir);

// The whole store as the file holds it (an array of one-member objects); throws when a document is not an
// object. Takes the store's read lock.
std::string GetDBConfigJSON();

// The document stored for `db_name`, byte for byte. Takes the read lock.
std::optional<std::string> ReadDBConfig(const std::string& db_name);

// Under the write lock: stores `document` for `db_name` and persists the store. When persisting fails the
// store is put back as it was and the error is thrown (its text, already logged, is the cause).
void StoreDBConfig(const std::string& db_name, std::string document);

}  // namespace util
