/*
 * Turns the encrypted login fields of a `connect` call into plain text before the call moves on.
 * The step takes the call from the context, so ThriftExtend must have stored it there first. The
 * fields are read out, decrypted one by one and written back together; a failure is logged where
 * it occurs, rethrown, and becomes a 500 in the step.
 */
#include "middlewares/thrift_auth_encryption.h"

#include <exception>

#include "common/decrypt_string.h"
#include "common/log.h"
#include "config/settings.h"
#include "middlewares/thrift_step.h"
#include "web/steps.h"

namespace middlewares {
namespace {

// Replaces `field` by its plain text; logs `what` and the cause before passing a failure on.
void DecryptField(std::string& field, const char* what, const std::string& key) {
  try {
    // Assigned only once decryption has returned, so a failure leaves the field as it was.
    field = util::DecryptString(field, key);
  } catch (const std::exception& e) {
    util::log::Error(std::string("Could not decrypt ") + what + ": " + e.what());
    throw;
  }
}

bool DecryptCredentials(web::Context& ctx) {
  const config::Settings& settings = config::Get();
  models::ThriftReqContext& call = models::GetThriftReqContext(ctx);
  // ThriftExtend reads the whole message under this same condition, which the rewrite needs, so
  // the two tests must stay alike.
  if (settings.EncryptedCredentials && call.GetThriftMethod() == "connect") {
    OrInternalServerError([&] { rewriteBodyThriftCredentials(call); });
  }
  return true;
}

}  // namespace

void rewriteBodyThriftCredentials(models::ThriftReqContext& call) {
  const std::string& key = config::Get().EncryptedCredentialsKey;
  velmar::connect_args credentials;
  try {
    credentials = call.GetCredentials();
  } catch (const std::exception& e) {
    util::log::Error("Could not read credentials: " + RefusalReason(e));
    throw;
  }
  // These act on a local copy: if the database name fails, the call has not received the decrypted
  // user or password either.
  DecryptField(credentials.user, "username", key);
  DecryptField(credentials.passwd, "password", key);
  DecryptField(credentials.dbname, "database name", key);
  try {
    call.SetCredentials(credentials);
  } catch (const std::exception& e) {
    util::log::Error("Could not update credentials: " + RefusalReason(e));
    throw;
  }
}

web::Handler ThriftAuthEncryption(web::Handler next) { return web::BeforeNext(std::move(next), DecryptCredentials); }

}  // namespace middlewares
