#include "frontend/servers_json_cache.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "common/files.h"
#include "common/log.h"
#include "config/settings.h"

namespace util {
namespace {

namespace fs = std::filesystem;

// One entry of the generated list; members in this order.
struct ServerConfig {
  std::string Username = "admin";
  std::string Password;
  std::string Database = "velmarai";
  bool Master = true;
};

std::mutex cache_mutex;
FileCache cache;  // guarded by cache_mutex

// A file whose bytes are the cache's and whose time is the one they were read at is current. Any other
// time counts as a change, also an older one: a file copied in with an older time than the moment the
// generated list was made (or than the file it replaces) must still be served.
// Called with cache_mutex held.
const FileCache& GetServersJSONFileCache(std::string content, fs::file_time_type mod_time) {
  if (cache.Bytes && cache.FromFile && cache.ModTime == mod_time) return cache;
  cache = FileCache{std::make_shared<const std::string>(std::move(content)), mod_time, true};
  return cache;
}

// Called with cache_mutex held.
const FileCache& UseGeneratedList() {
  cache = FileCache{std::make_shared<const std::string>(generateServersJSONBytes()), fs::file_time_type::clock::now(),
                    false};
  return cache;
}

}  // namespace

std::string generateServersJSONBytes() {
  ServerConfig entry;
  entry.Password = config::Get().ServersListDefaultPassword;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  list.push_back({{"username", entry.Username},
                  {"password", entry.Password},
                  {"database", entry.Database},
                  {"master", entry.Master}});
  return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

FileCache getBaseServersJSON() {
  const std::string& path = config::Get().ServersJSONPath;
  std::lock_guard lock(cache_mutex);
  // The time is taken before the read: a change during the read then shows as a new time at the next call.
  std::error_code status_error;
  fs::file_time_type mod_time = fs::last_write_time(path, status_error);
  std::string read_error;
  std::optional<std::string> content = util::ReadWholeFile(path, &read_error);
  if (!content || !nlohmann::json::accept(*content)) return UseGeneratedList();
  if (status_error) {
    log::Error("Servers JSON Path Error: " + status_error.message());
    return UseGeneratedList();
  }
  return GetServersJSONFileCache(std::move(*content), mod_time);
}

}  // namespace util
