// Issues and validates auth tokens from the command line, so that tests can check them against an
// independent JOSE implementation.
//   token_tool issue <key.pem>             stdin: {"sessions": {...}, "username": "...", "expiry": <unix seconds>}
//   token_tool validate <key.pem> <db>     stdin: the token; prints {"error": ..., "claims": ...}
#include <openssl/pem.h>

#include <cstdio>
#include <iostream>
#include <iterator>

#include "config/settings.h"
#include "models/auth_token.h"

namespace {

config::RsaKey ReadKey(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return config::RsaKey(key, config::EvpPkeyDeleter{});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  config::Settings settings;
  settings.JWTSigningKey = ReadKey(argv[2]);
  if (!settings.JWTSigningKey) return 2;
  config::SetForTesting(std::move(settings));
  std::string input(std::istreambuf_iterator<char>(std::cin), {});

  if (std::string_view(argv[1]) == "issue") {
    auto request = nlohmann::json::parse(input);
    auto sessions = request["sessions"].get<models::SessionsInfoMap>();
    auto expiry = models::FromUnixSeconds(request["expiry"].get<int64_t>());
    std::cout << models::NewAuthToken(sessions, request["username"].get<std::string>(), expiry);
    return 0;
  }
  if (std::string_view(argv[1]) == "validate" && argc == 4) {
    models::SorvaneReqContext context;
    context.DBName = argv[3];
    auto result = models::Validate(input, context);
    nlohmann::json out{{"error", result.error}, {"claims", nullptr}};
    if (result.claims) out["claims"] = *result.claims;
    std::cout << out.dump();
    return 0;
  }
  return 2;
}
