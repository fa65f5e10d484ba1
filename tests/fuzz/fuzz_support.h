#pragma once
// What the fuzz targets share: a request to run code against, the fixed token key, and the findings that are
// not exceptions (a broken promise of the code under test stops the run like a crash).
#include <fcntl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/log_output.h"
#include "config/key_files.h"
#include "config/settings.h"
#include "models/request_context.h"
#include "test_context.h"

namespace fuzz {

inline std::string_view Bytes(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// The input's lines (without their "\n"), for inputs that are several texts.
inline std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// Stops the run with `what` when `holds` is false: libFuzzer saves the input as a finding.
inline void Expect(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz finding: %s\n", what);
  std::abort();
}

// Settings for the run, with the server's log silenced: it logs every refused input, and at thousands of
// inputs a second those lines only slow the run.
inline void UseSettingsQuietly(config::Settings settings = {}) {
  util::log::UseFiles(::open("/dev/null", O_WRONLY), ::open("/dev/null", O_WRONLY), false);
  config::SetForTesting(std::move(settings));
}

// One request with the server's request context, as ExtendContext leaves it.
struct Exchange {
  web::Request request;
  web::Response response;
  test_support::NoStreamContext ctx{request, response};
  Exchange() { ctx.Set(std::make_shared<models::SorvaneReqContext>()); }
};

// Settings with the token key of tests/fuzz/token_key.pem, so that the seed tokens open.
inline config::Settings SettingsWithFixedTokenKey() {
  std::string error;
  auto key = config::getKeyFromFile(SORVANE_FUZZ_DIR "/token_key.pem", &error);
  Expect(key.has_value(), "tests/fuzz/token_key.pem does not load");
  config::Settings settings;
  settings.JWTSigningKey = std::move(*key);
  return settings;
}

}  // namespace fuzz
