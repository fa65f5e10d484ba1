// Runs service calls through the server's own client against a database service, so that a test can check
// what goes over the wire and what the callers get back. Prints one JSON line per call:
// {"value": ...} or {"error": "<kind>", "text": "..."}.
//   velmar_call_tool [--json] [--timeout-ms N] <binary url> <json url> <command> [arguments...]
// Commands (each on a fresh client unless said otherwise):
//   connect <user> <password> <db> | clone <session> | switch <session> <db> | disconnect <session>
//   session_info <session> | databases <session> | version | three_versions (one client)
//   sql <session> <query> [<query>...] (each through SQLExecute)
//   call <operation> <arguments as JSON> [<operation> <arguments>...] (any operation; all on one client)
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <thrift/TApplicationException.h>

#include "config/settings.h"
#include "services/thrift_client.h"
#include "velmar_catalog.h"

namespace {

using velmar::wire::Json;

template <class T>
Json ToJson(const T& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (requires { value.ToJson(); }) {
    return value.ToJson();
  } else if constexpr (requires { value.has_value(); }) {
    return value ? ToJson(*value) : Json(nullptr);
  } else if constexpr (requires { value.begin(); } && !std::is_same_v<T, std::string>) {
    Json list = Json::array();
    for (const auto& item : value) list.push_back(ToJson(item));
    return list;
  } else {
    return Json(value);
  }
}

std::string Kind(const std::exception& e) {
  if (dynamic_cast<const velmar::TDBException*>(&e)) return "database";
  if (dynamic_cast<const apache::thrift::TApplicationException*>(&e)) return "application";
  if (dynamic_cast<const web::TransportError*>(&e)) return "transport";
  if (dynamic_cast<const apache::thrift::TException*>(&e)) return "protocol";
  return "other";
}

template <class Call>
web::Task<> Print(Call call) {
  Json line;
  try {
    line["value"] = ToJson(co_await call());
  } catch (const std::exception& e) {
    line["error"] = Kind(e);
    line["text"] = e.what();
  }
  std::cout << line.dump() << std::endl;
}

web::Task<> Run(std::vector<std::string> a) {
  const std::string& command = a[0];
  auto timed = [] { return services::CreateThriftClientWithTimeout(); };
  if (command == "connect") {
    co_await Print([&]() -> web::Task<std::string> {
      auto t = timed();
      co_return co_await t.client.connect(t.ctx, a.at(1), a.at(2), a.at(3));
    });
  } else if (command == "clone") {
    co_await Print([&]() -> web::Task<std::string> {
      auto t = timed();
      co_return co_await t.client.clone_session(t.ctx, a.at(1));
    });
  } else if (command == "switch") {
    co_await Print([&]() -> web::Task<bool> {
      auto t = timed();
      co_await t.client.switch_database(t.ctx, a.at(1), a.at(2));
      co_return true;
    });
  } else if (command == "disconnect") {
    co_await Print([&]() -> web::Task<bool> {
      auto t = timed();
      co_await t.client.disconnect(t.ctx, a.at(1));
      co_return true;
    });
  } else if (command == "session_info") {
    co_await Print([&]() -> web::Task<std::optional<velmar::TSessionInfo>> {
      auto t = timed();
      co_return co_await t.client.get_session_info(t.ctx, a.at(1));
    });
  } else if (command == "databases") {
    co_await Print([&]() -> web::Task<std::optional<std::vector<velmar::TDBInfo>>> {
      auto t = timed();
      co_return co_await t.client.get_databases(t.ctx, a.at(1));
    });
  } else if (command == "version") {
    co_await Print([&]() -> web::Task<std::string> {
      auto t = timed();
      co_return co_await t.client.get_version(t.ctx);
    });
  } else if (command == "three_versions") {
    auto t = timed();
    for (int i = 0; i < 3; ++i) {
      co_await Print([&]() -> web::Task<std::string> { co_return co_await t.client.get_version(t.ctx); });
    }
  } else if (command == "sql") {
    for (size_t i = 2; i < a.size(); ++i) {
      co_await Print([&]() { return services::SQLExecute(a.at(1), a[i]); });
    }
  } else if (command == "call") {
    auto t = timed();
    for (size_t i = 1; i + 1 < a.size(); i += 2) {
      auto op = std::find_if(std::begin(velmar::catalog::kOperations), std::end(velmar::catalog::kOperations),
                             [&](const auto& entry) { return entry.first == a[i]; });
      if (op == std::end(velmar::catalog::kOperations)) {
        std::cerr << "unknown operation " << a[i] << "\n";
        break;
      }
      const auto arguments = velmar::wire::JsonIn::parse(a[i + 1]);
      co_await Print([&]() { return op->second(t.client, t.ctx, arguments); });
    }
  } else {
    std::cerr << "unknown command " << command << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  config::Settings settings;
  while (!args.empty() && args[0].starts_with("--")) {
    if (args[0] == "--json") {
      settings.BinaryThrift = false;
      args.erase(args.begin());
    } else if (args[0] == "--timeout-ms" && args.size() > 1) {
      settings.Timeout = std::chrono::milliseconds(std::stoll(args[1]));
      args.erase(args.begin(), args.begin() + 2);
    } else {
      break;
    }
  }
  if (args.size() < 3) {
    std::cerr << "usage: velmar_call_tool [--json] [--timeout-ms N] <binary url> <json url> <command> [args...]\n";
    return 2;
  }
  std::string error;
  auto binary = util::Url::Parse(args[0], &error);
  auto json = util::Url::Parse(args[1], &error);
  if (!binary || !json) {
    std::cerr << error << "\n";
    return 2;
  }
  settings.BinaryBackendURL = *binary;
  settings.BackendURL.Store(*json);
  config::SetForTesting(std::move(settings));
  // The shared HTTP client keeps idle connections of this context in its process-wide pool until exit,
  // so the context must outlive it.
  static auto* io = new boost::asio::io_context;
  boost::asio::co_spawn(*io, Run({args.begin() + 2, args.end()}), boost::asio::detached);
  io->run();
  return 0;
}
