/*
 * Tests the database config store, first as conversions between JSON text and a map from name to
 * document, then against a real folder. LoadDBConfigStore is given the folder; later reads and
 * writes pass only a name and work on what was loaded, so the load has to come first. The folder
 * tests build their own directory, named after the process id so that parallel runs do not
 * collide, and remove it at the end.
 */
#include "frontend/db_config_store.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace util {
namespace {

using Store = DBConfigDocuments;

// Documents are re-serialized, not copied: whitespace goes, keys are sorted, and numbers pass
// through double. So 1.0 becomes 1, 1e3 becomes 1000, and the 20-digit integer keeps only 17
// digits. With an object at the top level, the outer names "first" and "second" are dropped and
// the non-object 3 adds nothing.
TEST(DBConfigStoreLoading, MapsEveryMemberToItsCompactDocument) {
  struct Case {
    const char* what;
    const char* text;
    Store expected;
  } cases[] = {
      {"one database per element",
       R"([{"db1": {"a": 1, "b": [true, null]}}, {"db2": "x", "db3": 2.5}])",
       {{"db1", R"({"a":1,"b":[true,null]})"}, {"db2", R"("x")"}, {"db3", "2.5"}}},
      {"a later member of the same name wins; other elements add nothing",
       R"([{"db": {"v": 1}}, 7, "s", [], {"db": {"v": 2}}])",
       {{"db", R"({"v":2})"}}},
      {"an element with two members gives two entries",
       R"([{"db1": {"v": 1}, "db2": {"v": 2}}])",
       {{"db1", R"({"v":1})"}, {"db2", R"({"v":2})"}}},
      {"an object at the top level stands for its member values",
       R"({"first": {"db1": {"v": 1}}, "second": {"db2": {}}, "third": 3})",
       {{"db1", R"({"v":1})"}, {"db2", "{}"}}},
      {"numbers are doubles",
       R"([{"db": {"i": 1.0, "f": 0.5, "e": 1e3, "big": 12345678901234567890, "n": -2}}])",
       {{"db", R"({"big":1.2345678901234567e+19,"e":1000,"f":0.5,"i":1,"n":-2})"}}},
      {"empty array", "[]", {}},
      {"empty object", "{}", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDBConfigStore(c.text), c.expected) << c.what;
}

// Broken JSON and well-formed scalars both give nullopt, unlike "[]" and "{}", which give an empty
// store.
TEST(DBConfigStoreLoading, RefusesOtherDocuments) {
  for (const char* text : {"", "[", "not json", "null", "3", "\"text\""})
    EXPECT_EQ(ParseDBConfigStore(text), std::nullopt) << text;
}

TEST(DBConfigStoreWriting, WritesSortedOneMemberObjectsWithDoubles) {
  // Names and nested keys are given out of order to show the sorting; the array keeps its order,
  // and 2.50 is written as 2.5.
  Store store = {{"db2", R"({"z": 1.0, "a": [2.50, {"y": null, "b": "t"}]})"}, {"db1", "{}"}};
  EXPECT_EQ(DBConfigStoreJSON(store),
            "[\n  {\n    \"db1\": {}\n  },\n  {\n    \"db2\": {\n      \"a\": [\n        2.5,\n        {\n"
            "          \"b\": \"t\",\n          \"y\": null\n        }\n      ],\n      \"z\": 1\n    }\n  }\n]");
  EXPECT_EQ(DBConfigStoreJSON({}), "[]");
}

TEST(DBConfigStoreWriting, RefusesADocumentThatIsNotAnObject) {
  // Writing is stricter than parsing, which accepts "x" or 2.5 as a document. The valid db1 does
  // not help: one bad document fails the whole text.
  for (const char* document : {"[1, 2]", R"("text")", "3", "null", "not json", ""})
    EXPECT_ANY_THROW(DBConfigStoreJSON({{"db1", "{}"}, {"db2", document}})) << document;
}

// Gives an empty string when the file cannot be opened.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

TEST(DBConfigStore, AFailedWriteLeavesStoreAndFileAsTheyWere) {
  std::string dir = std::filesystem::temp_directory_path() / ("sorvane-store-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string file = dir + "/sorvane_db_config.json";
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the load reads it.
  std::ofstream(file) << R"([{"db1": {"v": 1}}])";
  LoadDBConfigStore(dir);
  EXPECT_EQ(ReadDBConfig("db1"), R"({"v":1})");

  StoreDBConfig("db2", R"({"w": 2})");
  // Compared as parsed JSON, so layout does not matter; db1 must still be there after db2 is
  // added.
  EXPECT_EQ(nlohmann::json::parse(ReadAll(file)), nlohmann::json::parse(R"([{"db1":{"v":1}},{"db2":{"w":2}}])"));
  std::string before = ReadAll(file);

  // The name already has a good document, so this shows that a refused replacement leaves the old
  // one readable.
  EXPECT_ANY_THROW(StoreDBConfig("db1", "[1, 2]"));
  EXPECT_EQ(ReadDBConfig("db1"), R"({"v":1})");
  // The folder gone for a moment: the file cannot be written.
  std::filesystem::rename(dir, dir + ".away");
  // Moving the folder makes the write fail even for root, whom file permissions would not stop.
  EXPECT_ANY_THROW(StoreDBConfig("db3", "{}"));
  std::filesystem::rename(dir + ".away", dir);
  // The document itself was valid, so a failed write must also keep the new entry out of memory.
  EXPECT_EQ(ReadDBConfig("db3"), std::nullopt);
  EXPECT_EQ(ReadAll(file), before);
  std::filesystem::remove_all(dir);
}

// Temporary files of writes cut short by a kill are removed at the start; nothing else in the folder is.
TEST(DBConfigStore, LoadingRemovesOnlyTheStoresLeftoverTemporaryFiles) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("sorvane-leftovers-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Both suffixes are lowercase hex digits, of different lengths.
  const char* const leftovers[] = {"sorvane_db_config.json.tmp-0123456789ab", "sorvane_db_config.json.tmp-4242"};
  // Near misses: no suffix, uppercase digits, a letter beyond f, a dot, a longer prefix and other
  // base names. The store's own file must stay too.
  const char* const others[] = {"sorvane_db_config.json",
                                "sorvane_db_config.json.tmp-",
                                "sorvane_db_config.json.tmp-0123456789AB",
                                "sorvane_db_config.json.tmp-01x",
                                "sorvane_db_config.json.tmp-12.b",
                                "xsorvane_db_config.json.tmp-0123",
                                "servers.json.tmp-0123456789ab",
                                ".upload-0123456789ab"};
  for (const char* name : leftovers) std::ofstream(dir / name) << "{";
  // An empty array keeps the store's own file loadable.
  for (const char* name : others) std::ofstream(dir / name) << "[]";
  fs::create_directory(dir / "sorvane_db_config.json.tmp-abc");  // a folder of that name is not the writer's

  LoadDBConfigStore(dir);
  for (const char* name : leftovers) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const char* name : others) EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir / "sorvane_db_config.json.tmp-abc"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace util
