#pragma once
// The ALL and ACCESS log files in the log folder of the data directory, and the links that name them.
#include <string>
#include <string_view>

namespace config {

// program.host.user.log.LEVEL.YYYYMMDD-HHMMSS.pid (local time, taken now); no folder.
std::string getLogName(std::string_view program, std::string_view level);

// Makes "velmar_web_server.<level>" in `folder` a link to `file_name`, replacing whatever is there.
// Returns the error text, empty on success.
std::string createLogSymLink(const std::string& folder, std::string_view level, const std::string& file_name);

struct LogPaths {
  std::string all, access;
  std::string db_error, db_info, db_warning;
};

// Creates the log folder, opens both files (fatal on failure), makes their links (logged on failure) and
// hands the files to the process logger.
LogPaths OpenLogFiles(const std::string& data_dir, std::string_view program, bool verbose);

}  // namespace config
