// A binary call body as the Thrift route receives it, with the session identifier put in: spliced where the
// call allows, it must give exactly what the value-by-value rewrite gives (the body sent on, or the failure).
// The first byte chooses the new identifier's length, so that it is shorter, as long or longer.
#include <string>

#include "fuzz_support.h"
#include "session_rewrite_outcome.h"

namespace {

constexpr uint64_t kMaxCallBytes = 64 * 1024 * 1024;  // far beyond what the fuzzer sends

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseSettingsQuietly();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string session(data[0] % 48, 'k');
  const std::string body(fuzz::Bytes(data + 1, size - 1));
  using test_support::SessionRewrite;
  const std::string spliced =
      test_support::SessionRewriteOutcome(body, session, SessionRewrite::kAsTheServerDoes, kMaxCallBytes);
  const std::string copied =
      test_support::SessionRewriteOutcome(body, session, SessionRewrite::kByCopyAlone, kMaxCallBytes);
  fuzz::Expect(spliced == copied, "the spliced call differs from the copied one");
  return 0;
}
