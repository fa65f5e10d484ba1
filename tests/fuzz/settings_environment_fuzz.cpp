// The environment: the input's lines are values, handed out to the variables of the keys in turn, so that
// each key meets many spellings; every key is then read through the environment.
#include <map>
#include <vector>

#include "config/options.h"
#include "fuzz_support.h"
#include "settings_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> lines = fuzz::Lines(fuzz::Bytes(data, size));
  if (lines.empty()) return 0;
  config::FlagSet flags(config::Options());
  std::map<std::string, std::string> environment;
  config::ConfigSources probe(flags, nullptr);
  size_t next = 0;
  for (const std::string& key : probe.KnownKeys())
    environment[config::EnvironmentName(key)] = lines[next++ % lines.size()];
  config::ConfigSources sources(flags, [&](const std::string& name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
  fuzz::ReadEverySetting(sources);
  return 0;
}
