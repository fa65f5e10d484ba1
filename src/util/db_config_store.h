#pragma once
// The front-end settings store: one settings document per database, persisted to one JSON file.
#include <string>

namespace util {

// The whole store as the file holds it (an array of one-member objects); throws when a document is not an
// object. Takes the store's read lock.
std::string GetDBConfigJSON();

}  // namespace util
