/*
 * Matches a method and path to a route through a tree of characters. Add grows the tree from a
 * pattern; Find walks it depth first, trying literal text, then a parameter, then "*", and backs
 * out of branches that fail. Captured values travel in Search and are paired by position with the
 * route's own names.
 */
#include "web/router.h"

namespace web {

// One character of literal text per node; parameter and "*" edges beside the literal ones.
struct Router::Node {
  std::map<char, std::unique_ptr<Node>> literal;
  std::unique_ptr<Node> param;
  std::unique_ptr<Node> any;
  std::map<std::string, Route, std::less<>> routes;  // by method
};

namespace {

struct Search {
  std::string_view method;
  const Route* found = nullptr;
  bool path_matched = false;
  std::vector<std::string_view> values;
};

template <class NodeT>
bool Arrive(const NodeT& node, Search& search) {
  if (node.routes.empty()) return false;
  // Set even when the method is missing, so Find can tell a known path from an unknown one. The
  // walk then goes on: if "/u/new" has only GET, a POST to it can still reach "/u/:id".
  search.path_matched = true;
  auto it = node.routes.find(search.method);
  if (it == node.routes.end()) return false;
  search.found = &it->second;
  return true;
}

template <class NodeT>
bool Walk(const NodeT& node, std::string_view rest, Search& search) {
  if (rest.empty() && Arrive(node, search)) return true;
  if (!rest.empty()) {
    auto it = node.literal.find(rest.front());
    if (it != node.literal.end() && Walk(*it->second, rest.substr(1), search)) return true;
  }
  if (node.param) {
    // A parameter runs to the next slash and may be empty: "/u/" matches "/u/:id" with the value
    // "".
    size_t end = std::min(rest.find('/'), rest.size());
    search.values.push_back(rest.substr(0, end));
    if (Walk(*node.param, rest.substr(end), search)) return true;
    // A failed branch must take its value back, or later values would pair with the wrong names.
    search.values.pop_back();
  }
  if (node.any) {
    search.values.push_back(rest);
    if (Arrive(*node.any, search)) return true;
    search.values.pop_back();
  }
  return false;
}

}  // namespace

Router::Router() : root_(std::make_unique<Node>()) {}
Router::~Router() = default;

void Router::Add(std::string_view method, std::string_view pattern, Handler handler, BodyBound body) {
  Route route{std::string(method), std::string(pattern), {}, std::move(handler), body};
  Node* node = root_.get();
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == ':') {
      // For "/u/:id/x", i is 3 and end is 6: the name is "id", and setting i to 5 lets the loop's
      // increment land on the slash.
      size_t end = std::min(pattern.find('/', i), pattern.size());
      route.param_names.emplace_back(pattern.substr(i + 1, end - i - 1));
      if (!node->param) node->param = std::make_unique<Node>();
      node = node->param.get();
      i = end - 1;
    } else if (c == '*') {
      route.param_names.emplace_back("*");
      if (!node->any) node->any = std::make_unique<Node>();
      node = node->any.get();
      break;  // "*" takes the rest; nothing after it matters
    } else {
      auto& child = node->literal[c];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  // "/a/:id" and "/a/:name" end at the same node, so for one method the later registration
  // replaces the earlier, names included.
  node->routes.insert_or_assign(route.method, std::move(route));
}

RouteMatch Router::Find(std::string_view method, std::string_view path) const {
  Search search{method};
  Walk(*root_, path, search);
  RouteMatch match;
  match.path_matched = search.path_matched;
  match.route = search.found;
  if (match.route) {
    for (size_t i = 0; i < match.route->param_names.size() && i < search.values.size(); ++i)
      match.params.emplace_back(match.route->param_names[i], std::string(search.values[i]));
  }
  return match;
}

}  // namespace web
