#pragma once
// Route lookup by method and raw path. A pattern is literal text with ":name" parameters (up to the next "/")
// and a final "*" (the rest of the path, "/" included, possibly empty). At each point of the path a literal
// match is tried before a parameter and a parameter before "*"; when a longer match fails, lookup falls back
// to shorter prefixes. A later registration of the same method and pattern replaces the earlier one.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/context.h"

namespace web {

// How a route takes its request body.
struct BodyBound {
  uint64_t limit = 0;     // bytes; 0: the app's default bound
  bool streamed = false;  // the handler reads it itself through Context::Body() (request_body.h)
};

struct Route {
  std::string method;
  std::string pattern;
  std::vector<std::string> param_names;  // in order; "*" names the remainder
  Handler handler;                       // route middlewares already applied
  BodyBound body;
};

struct RouteMatch {
  const Route* route = nullptr;  // the route for this method and path, if any
  bool path_matched = false;     // some route takes the path, perhaps only for other methods
  std::vector<std::pair<std::string, std::string>> params;
};

class Router {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  void Add(std::string_view method, std::string_view pattern, Handler handler, BodyBound body = {});
  RouteMatch Find(std::string_view method, std::string_view path) const;

 private:
  struct Node;
  std::unique_ptr<Node> root_;
};

}  // namespace web
