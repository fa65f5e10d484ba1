#pragma once
// The form of a query-result export (POST /export).
#include <string>

namespace models {

struct ExportOptions {
  std::string SQL;          // "sql": the query whose result is exported
  std::string FileName;     // "filename": the file's name without the compression suffix
  std::string LayerName;    // "layername": layer of a geographic export; may be empty
  std::string FileType;     // "filetype": "csv", "geojson" or "geojsonl"
  std::string Compression;  // "compression": empty, "none", "gzip" or "zip"

  // The name under which the database server writes the file: the database server appends the suffix of
  // the compression it applies.
  std::string ExportFileName() const {
    if (Compression == "gzip") return FileName + ".gz";
    if (Compression == "zip") return FileName + ".zip";
    return FileName;
  }
};

}  // namespace models
