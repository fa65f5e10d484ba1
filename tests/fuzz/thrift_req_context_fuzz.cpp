// A Thrift call body as the Thrift route receives it, in the binary (first byte even) or JSON protocol (odd):
// reading its header and session, substituting the session identifier, and the credential rewrite of
// `connect` (decrypting user, password and database with the credential key). A rewritten call must read
// back with the same method and exactly what was put in.
#include <string>

#include "common/decrypt_string.h"
#include "config/settings.h"
#include "fuzz_support.h"
#include "middlewares/thrift_auth_encryption.h"
#include "models/thrift_req_context.h"

namespace {

constexpr const char* kSubstitute = "QHQZKJG_DQTM_NAFTHKY_DN";
constexpr uint64_t kMaxCallBytes = 64 * 1024 * 1024;  // far beyond what the fuzzer sends

// The call's context as the Thrift route makes it.
std::shared_ptr<models::ThriftReqContext> NewCall(web::Context& ctx, bool binary, uint64_t bound) {
  return test_support::RunToEnd(models::ThriftReqContext::New(ctx, binary, bound));
}

// The rewritten body as the database server would read it; it must read.
struct ReadBack {
  fuzz::Exchange exchange;
  std::shared_ptr<models::ThriftReqContext> call;
  ReadBack(const std::string& body, bool binary) {
    exchange.request.body = body;
    try {
      call = NewCall(exchange.ctx, binary, kMaxCallBytes);
      if (call->GetThriftMethod() == "connect") call->GetCredentials();
    } catch (const std::exception&) {
      fuzz::Expect(false, "a rewritten call does not read back");
    }
  }
};

void SubstituteSession(models::ThriftReqContext& call, const fuzz::Exchange& exchange, bool binary) {
  call.SetSessionID(kSubstitute);
  ReadBack again(exchange.request.body, binary);
  fuzz::Expect(again.call->GetThriftMethod() == call.GetThriftMethod(), "method changed by the session rewrite");
  fuzz::Expect(again.call->GetSessionID() == kSubstitute, "substituted session does not read back");
}

void RewriteCredentials(models::ThriftReqContext& call, const fuzz::Exchange& exchange, bool binary) {
  try {
    middlewares::rewriteBodyThriftCredentials(call);
  } catch (const std::exception&) {
    return;  // not encrypted with the key: the route answers 500
  }
  ReadBack again(exchange.request.body, binary);
  fuzz::Expect(again.call->GetThriftMethod() == "connect", "method changed by the credential rewrite");
  // The call still holds the credentials as received; the rewritten body must hold exactly their plain text.
  const velmar::connect_args received = call.GetCredentials(), sent = again.call->GetCredentials();
  const std::string& key = config::Get().EncryptedCredentialsKey;
  fuzz::Expect(sent.user == util::DecryptString(received.user, key) &&
                   sent.passwd == util::DecryptString(received.passwd, key) &&
                   sent.dbname == util::DecryptString(received.dbname, key),
               "credentials changed by the credential rewrite");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  config::Settings settings;
  settings.EncryptedCredentialsKey = "0123456789abcdef0123456789abcdef";
  settings.EncryptedCredentials = true;
  fuzz::UseSettingsQuietly(std::move(settings));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool binary = data[0] % 2 == 0;
  fuzz::Exchange exchange;
  exchange.request.body = std::string(fuzz::Bytes(data + 1, size - 1));
  try {
    auto call = NewCall(exchange.ctx, binary, kMaxCallBytes);
    if (call->HasSessionID()) {
      SubstituteSession(*call, exchange, binary);
    } else if (call->GetThriftMethod() == "connect") {
      RewriteCredentials(*call, exchange, binary);
    }
  } catch (const std::exception&) {
    // An unreadable call: the route answers it with an error.
  }
  return 0;
}
