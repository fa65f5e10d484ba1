/*
 * Checks, mostly through tables of input and expected text, the pieces that turn a query result
 * into a download: the COPY statement, the file name, the attachment header, repeated request
 * fields and the zip output. The functions are called directly, without a server or a database,
 * and the tests share no state. Only the zip tests depend on call order, since TakeOutput drains
 * what Add and Close have produced so far.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/zip_stream.h"
#include "models/export_options.h"
#include "request/bind.h"
#include "services/copy_to.h"
#include "web/attachment.h"

namespace {

TEST(CopyStatement, OptionsFollowTheFileTypeAndWhatWasGiven) {
  struct Case {
    models::ExportOptions options;
    std::string statement;
  };
  // The option strings are positional: query, target file, layer name, file type, compression. An
  // empty layer or compression leaves its option out, while "none" is a value and is written.
  // header='true' comes with csv and not with the geojson types.
  const std::vector<Case> cases = {
      {{"SELECT 1", "r.csv", "", "csv", ""}, "COPY (SELECT 1) TO 'r.csv' WITH (file_type='csv',header='true')"},
      {{"SELECT 1", "r.csv", "", "csv", "none"},
       "COPY (SELECT 1) TO 'r.csv' WITH (file_type='csv',header='true',file_compression='none')"},
      {{"SELECT 1", "r", "", "geojson", "gzip"},
       "COPY (SELECT 1) TO 'r' WITH (file_type='geojson',file_compression='gzip')"},
      {{"SELECT 1", "r", "lines", "geojsonl", ""},
       "COPY (SELECT 1) TO 'r' WITH (file_type='geojsonl',layer_name='lines')"},
      // The checks refuse quotes before a statement is built; were one to pass, it would stay inside its literal.
      {{"SELECT 'a'", "it's", "", "csv", ""}, "COPY (SELECT 'a') TO 'it''s' WITH (file_type='csv',header='true')"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::CopyStatement(c.options), c.statement);
}

TEST(ExportOptions, TheSentNameCarriesTheCompressionSuffix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "r.csv"}, {"none", "r.csv"}, {"gzip", "r.csv.gz"}, {"zip", "r.csv.zip"}};
  for (const auto& [compression, name] : cases) {
    // The compression decides the suffix and the file type does not: gzip turns r.csv into
    // r.csv.gz, and both "" and "none" leave it alone.
    models::ExportOptions options{"", "r.csv", "", "csv", compression};
    EXPECT_EQ(options.ExportFileName(), name) << compression;
  }
}

TEST(AttachmentDisposition, QuotesTheNameAndEscapesWhatCouldBreakTheHeader) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"result.csv", R"(attachment; filename="result.csv")"},
      {"Résumé 2024.csv", "attachment; filename=\"Résumé 2024.csv\""},
      {"a\r\nSet-Cookie: x", R"(attachment; filename="a\r\nSet-Cookie: x")"},
      {std::string("t\tb\x01\x7f", 6), R"(attachment; filename="t\tb\x01\x7f\x00")"},
      {"q\"b\\", R"(attachment; filename="q\"b\\")"},
      {"c1\xc2\x85", R"(attachment; filename="c1\u0085")"},
      {"bad\xff\xc3", R"(attachment; filename="bad\xff\xc3")"},
  };
  for (const auto& [name, header] : cases) EXPECT_EQ(web::AttachmentDisposition(name), header) << name;
}

TEST(BindRepeatedField, EveryValueOfAFormKeyOrAJsonList) {
  web::Request form;
  form.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  // %2B2 decodes to "+2", and the last ids is present but empty, so it counts as a value instead
  // of being skipped.
  form.body = "ids=1&other=x&ids=%2B2&ids=";
  std::string error;
  EXPECT_EQ(util::BindRepeatedField(form, "ids", &error), (std::vector<std::string>{"1", "+2", ""}));

  web::Request json;
  json.headers.Set("Content-Type", "application/json");
  json.body = R"({"ids": [3, "4"]})";
  EXPECT_EQ(util::BindRepeatedField(json, "ids", &error), (std::vector<std::string>{"3", "4"}));
  // A failed bind tests false. Here the causes are a bare number, an object as list element, and a
  // top level that is a list.
  for (const char* body : {R"({"ids": 3})", R"({"ids": [{}]})", "[1]"}) {
    json.body = body;
    EXPECT_FALSE(util::BindRepeatedField(json, "ids", &error)) << body;
  }
}

TEST(ZipStream, AnEmptyArchiveIsItsEndRecordAlone) {
  util::ZipStream zip;
  EXPECT_TRUE(zip.Close());
  // 4 signature bytes and 18 zero bytes make the 22-byte end record; with no entries, its counts,
  // sizes and offset are all zero.
  EXPECT_EQ(zip.TakeOutput(), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
}

TEST(ZipStream, EachEntryIsOutputAsItIsAdded) {
  util::ZipStream zip;
  ASSERT_TRUE(zip.Add({"a.json", "first"}));
  std::string first = zip.TakeOutput();
  EXPECT_EQ(first.substr(0, 4), "PK\x03\x04");
  EXPECT_NE(first.find("first"), std::string::npos);
  EXPECT_NE(first.find("PK\x07\x08"), std::string::npos);  // the data descriptor follows the data
  ASSERT_TRUE(zip.Add({"b.json", ""}));
  EXPECT_EQ(zip.TakeOutput().substr(0, 4), "PK\x03\x04");
  EXPECT_TRUE(zip.Close());
  std::string end = zip.TakeOutput();
  // Both entries were taken before Close, so the last output starts at the directory and not at a
  // local header.
  EXPECT_EQ(end.substr(0, 4), "PK\x01\x02");  // the central directory
}

}  // namespace
