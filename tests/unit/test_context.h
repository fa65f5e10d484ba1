#pragma once
// A framework context for unit tests that run middlewares and handlers without a connection.
#include <stdexcept>

#include "web/context.h"

namespace test_support {

struct NoStreamContext : web::Context {
  using Context::Context;
  web::BodyWriter& Stream() override { throw std::logic_error("no stream"); }
};

}  // namespace test_support
