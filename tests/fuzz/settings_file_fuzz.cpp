// The configuration file: TOML text that does not parse is refused with its position; every key is then
// read from what parsed, whatever type the file gives it.
#include <toml++/toml.h>

#include "config/options.h"
#include "fuzz_support.h"
#include "settings_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  config::FlagSet flags(config::Options());
  config::ConfigSources sources(flags, [](const std::string&) { return std::nullopt; });
  try {
    sources.UseFile(toml::parse(fuzz::Bytes(data, size), std::string_view("fuzz.toml")));
  } catch (const toml::parse_error&) {
    return 0;
  }
  fuzz::ReadEverySetting(sources);
  return 0;
}
