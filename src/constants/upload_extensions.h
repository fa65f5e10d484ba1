#pragma once
// The file extensions an upload may have when the extension check is on, after the configured ones.
#include <string_view>
#include <vector>

namespace constants {

inline const std::vector<std::string_view> FileUploadExtensions = {
    "aih",     "ain",  "atx", "bzip2", "cpg", "csv",     "dbf", "fbn", "fbx", "geojson", "gzip", "ixs",
    "jp2",     "json", "kml", "kmz",   "mxs", "parquet", "prj", "qix", "rar", "sbn",     "sbx",  "shp",
    "shp.xml", "shx",  "tar", "tgz",   "tif", "tiff",    "tsv", "txt", "xml", "zip",     "zip-7"};

}  // namespace constants
