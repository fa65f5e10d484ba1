#pragma once
// Routes that put files into the import folder of a database session.
#include <cstdint>

#include "web/context.h"

namespace handlers {

// POST /upload reads its body as a stream (web::App::AddStreamed) of at most this many bytes.
inline constexpr uint64_t kUploadBodyLimit = uint64_t{64} << 30;

// POST /upload (guarded): stores every file part of a multipart form in the session's import folder and
// answers 202 with their names run together.
web::Task<> Upload(web::Context& ctx);

// POST /data-catalog-upload (guarded, only with a local data catalog): links one catalog file into the
// session's import folder; 204.
web::Task<> DataCatalog(web::Context& ctx);

}  // namespace handlers
