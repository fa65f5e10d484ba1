/*
 * One switch picks both protocol and address, so the two cannot disagree. The address is parsed
 * before a client exists, and an unparsable one leaves as an exception carrying the parser's text.
 */
#include "db_thrift_client/client.h"

#include "config/settings.h"

namespace db_thrift_client {

VelmarClient New() {
  const config::Settings& settings = config::Get();
  const Protocol protocol = settings.BinaryThrift ? Protocol::kBinary : Protocol::kJson;
  const std::string address =
      settings.BinaryThrift ? settings.BinaryBackendURL.String() : settings.BackendURL.Load()->String();
  std::string error;
  std::optional<util::Url> endpoint = util::Url::Parse(address, &error);
  if (!endpoint) throw ClientCreateError(error);
  return VelmarClient(ThriftCaller(protocol, std::move(*endpoint), &web::HttpClient::Send));
}

}  // namespace db_thrift_client
