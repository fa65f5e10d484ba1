#pragma once
// The process's shared outgoing HTTP client: a keep-alive connection pool per origin, TLS verification
// per settings, one deadline per call. Used for the database service, the proxies, etcd and the notebook.
#include <chrono>
#include <string>

#include "util/url.h"
#include "web/asio_common.h"
#include "web/context.h"

namespace web {

struct ClientRequest {
  std::string method = "GET";
  util::Url url;  // absolute: scheme, host, path, raw query
  Headers headers;
  std::string body;
};

struct ClientResponse {
  int status = 0;
  Headers headers;
  std::string body;
};

// Transport failure: unreachable, deadline passed, malformed answer.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class HttpClient {
 public:
  // Sends one request and reads the whole answer before `deadline`; throws TransportError.
  static Task<ClientResponse> Send(ClientRequest request, std::chrono::steady_clock::time_point deadline);
  // Certificate verification of https targets follows config::Get().CertVerification.
};

}  // namespace web
