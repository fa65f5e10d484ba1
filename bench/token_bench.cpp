// Auth tokens issued and validated per second on one core, for 2048- and 4096-bit key pairs: validation from
// the token's bytes and validation of a token the process remembers.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <map>

#include "config/settings.h"
#include "models/auth_token.h"
#include "models/token_cache.h"

namespace {

using std::chrono::hours;

void UseKey(int bits) {
  static std::map<int, config::RsaKey> keys;
  auto& key = keys[bits];
  if (!key) key = config::RsaKey(EVP_RSA_gen(bits), config::EvpPkeyDeleter{});
  if (config::Get().JWTSigningKey != key) {
    config::Settings settings;
    settings.JWTSigningKey = key;
    config::SetForTesting(std::move(settings));
  }
}

// A login with two database sessions, the usual size of a token.
models::SessionsInfoMap TypicalSessions() {
  models::SessionsInfoMap sessions;
  const auto now = models::Now();
  for (const char* db : {"sales", "marketing"})
    sessions.Set(db, {"admin", "4pOdnXWqmTSCj2uXPRsG4AaQ8dDU3jDe", now + hours(1), now + hours(720), db});
  return sessions;
}

void BM_Issue(benchmark::State& state) {
  UseKey(static_cast<int>(state.range(0)));
  const auto sessions = TypicalSessions();
  const auto expiry = models::Now() + hours(720);
  for (auto _ : state) benchmark::DoNotOptimize(models::NewAuthToken(sessions, "admin", expiry));
  state.SetItemsProcessed(state.iterations());
}

// While it lives, the process remembers no token: each is decrypted and verified from its bytes.
struct NothingRemembered {
  NothingRemembered() { models::ValidatedTokens().SetCapacity(0); }
  ~NothingRemembered() {
    models::ValidatedTokens().SetCapacity(static_cast<size_t>(config::Settings{}.TokenCacheSize));
  }
};

// Validates `token` for "sales" on every iteration.
void ValidateEachTime(benchmark::State& state, const models::AuthToken& token) {
  for (auto _ : state) {
    models::SorvaneReqContext request;
    request.DBName = "sales";
    auto result = models::Validate(token, request);
    if (!result.ok()) state.SkipWithError(result.error.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Validate(benchmark::State& state) {
  UseKey(static_cast<int>(state.range(0)));
  const auto token = models::NewAuthToken(TypicalSessions(), "admin", models::Now() + hours(720));
  NothingRemembered fresh;
  ValidateEachTime(state, token);
}

void BM_ValidateRemembered(benchmark::State& state) {
  UseKey(static_cast<int>(state.range(0)));
  ValidateEachTime(state, models::NewAuthToken(TypicalSessions(), "admin", models::Now() + hours(720)));
}

void BM_RoundTrip(benchmark::State& state) {
  UseKey(static_cast<int>(state.range(0)));
  const auto sessions = TypicalSessions();
  const auto expiry = models::Now() + hours(720);
  NothingRemembered fresh;  // the cost of a call that validates and re-issues from scratch
  for (auto _ : state) {
    models::SorvaneReqContext request;
    request.DBName = "sales";
    auto result = models::Validate(models::NewAuthToken(sessions, "admin", expiry), request);
    if (!result.ok()) state.SkipWithError(result.error.c_str());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Issue)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Validate)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ValidateRemembered)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTrip)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
