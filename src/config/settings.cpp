/*
 * Holds the one settings record, built on first use, that Get reads and that Mutable and
 * SetForTesting change in place.
 */
#include "config/settings.h"

#include <openssl/evp.h>

namespace config {
namespace {
Settings& Record() {
  static Settings settings;
  return settings;
}
}  // namespace

void EvpPkeyDeleter::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

const Settings& Get() { return Record(); }
Settings& Mutable() { return Record(); }
void SetForTesting(Settings settings) { Record() = std::move(settings); }

}  // namespace config
