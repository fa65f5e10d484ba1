/*
 * Turns export options into a COPY statement and has the database server run it. CopyTo gets its
 * text from CopyStatement, which writes the file name and option values as literals but puts the
 * query in as it stands.
 */
#include "services/copy_to.h"

#include "services/thrift_client.h"

namespace util {
namespace {

// An SQL string literal: single quotes around the text, each embedded one doubled.
std::string Literal(std::string_view text) {
  std::string out = "'";
  // O'Brien becomes 'O''Brien'.
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string Option(std::string_view name, std::string_view value) { return std::string(name) + "=" + Literal(value); }

}  // namespace

std::string CopyStatement(const models::ExportOptions& options) {
  // file_type is always there and comes first, so each later option can bring its own leading
  // comma: a plain csv export gives file_type='csv',header='true'.
  std::string with = Option("file_type", options.FileType);
  if (options.FileType == "csv") with += "," + Option("header", "true");
  if (!options.LayerName.empty()) with += "," + Option("layer_name", options.LayerName);
  if (!options.Compression.empty()) with += "," + Option("file_compression", options.Compression);
  return "COPY (" + options.SQL + ") TO " + Literal(options.FileName) + " WITH (" + with + ")";
}

web::Task<> CopyTo(velmar::TSessionId session, models::ExportOptions options) {
  co_await services::WithTimedClient([&](auto& client, auto& ctx) {
    return client.sql_execute(ctx, std::move(session), CopyStatement(options), true, "export-" + options.FileName, -1,
                              -1);
  });
}

}  // namespace util
