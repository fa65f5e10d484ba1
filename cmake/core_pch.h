#pragma once
// Precompiled for the core library and the unit tests: the standard and third-party headers most of their
// files include (a precompiled header only speeds the build; every file still includes what it uses).
// Boost 1.74's coroutine support needs <utility> before any Asio header.
#include <utility>

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
