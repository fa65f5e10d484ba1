// The command line: arguments are the input's lines. A line that does not parse gives an error text
// (the program then exits 2); otherwise every key is read with the options given.
#include <vector>

#include "config/options.h"
#include "fuzz_support.h"
#include "settings_reading.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = fuzz::Lines(fuzz::Bytes(data, size));
  config::FlagSet flags(config::Options());
  bool asked_short_help = false;
  if (auto error = flags.Parse(args, &asked_short_help)) {
    fuzz::Expect(!error->empty(), "a refused command line without a reason");
    return 0;
  }
  config::ConfigSources sources(flags, [](const std::string&) { return std::nullopt; });
  fuzz::ReadEverySetting(sources);
  return 0;
}
