#pragma once
// Reads every configuration key from `sources` the way the start-up step does, with the spellings and
// parsers that turn values into settings (durations, TLS names, database addresses, reverse proxies).
#include <string>
#include <variant>

#include "config/database_addresses.h"
#include "config/flags.h"
#include "config/reverse_proxies.h"
#include "config/sources.h"
#include "config/tls_names.h"
#include "config/value_spellings.h"

namespace fuzz {

inline void ReadEverySetting(const config::ConfigSources& sources) {
  for (const std::string& key : sources.KnownKeys()) {
    sources.IsSet(key);
    const config::Value value = sources.Get(key);
    config::ValueText(value);
    if (const auto* duration = std::get_if<config::Duration>(&value)) config::FormatDuration(*duration);
    if (const auto* number = std::get_if<int64_t>(&value)) config::MinutesToDuration(*number);
  }
  config::getTLSCipherSuites(sources.GetStringList("web.tls-cipher-suites"));
  config::getTLSCurves(sources.GetStringList("web.tls-curves"));
  config::getTLSVersion(sources.GetString("web.min-tls-version"));
  config::parseAdditionalFileUploadExtensions(sources.GetString("web.additional-file-upload-extensions"));
  std::string error;
  config::GetDatabaseAddresses(sources, &error);
  config::ParseReverseProxies(sources.GetStringList("web.reverse-proxy"), &error);
}

}  // namespace fuzz
