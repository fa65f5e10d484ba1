#include "web/request_body.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "web/context.h"

namespace web {
namespace {
constexpr size_t kPiece = 64 * 1024;
constexpr size_t kFirstPiece = 16 * 1024;
constexpr size_t kLargestPiece = 1024 * 1024;
}  // namespace

Task<size_t> RequestBody::Read(char* data, size_t size) {
  if (complete_ || size == 0) co_return 0;
  if (!started_) {
    started_ = true;
    if (auto declared = DeclaredLength(); declared && *declared > limit_)
      throw HttpError(413, "Request Entity Too Large");
  }
  size_t got = co_await Receive(data, size);
  if (got == 0) {
    complete_ = true;
    co_return 0;
  }
  received_ += got;
  if (received_ > limit_) throw HttpError(413, "Request Entity Too Large");
  co_return got;
}

Task<std::string> RequestBody::ReadAll() {
  std::string all;
  if (auto declared = DeclaredLength(); declared && *declared <= limit_) {
    // Room for the announced length up front, so that a large body is never briefly held twice by a string
    // that grows by doubling; the room is only reserved, and each piece is read straight into it, so memory
    // is used as bytes arrive, not as the client announces them. Pieces start small (a slow sender holds
    // little) and grow with what has arrived (a fast one needs few reads).
    all.reserve(*declared);
    while (all.size() < *declared) {
      const size_t filled = all.size();
      const size_t piece = std::clamp(filled, kFirstPiece, kLargestPiece);
      all.resize(filled + std::min<uint64_t>(*declared - filled, piece));
      const size_t got = co_await Read(all.data() + filled, all.size() - filled);
      all.resize(filled + got);
      if (got == 0) break;
    }
    co_return all;  // the announced length is the framing: nothing can follow it
  }
  // No length: in pieces until the end.
  auto chunk = std::make_unique_for_overwrite<char[]>(kPiece);
  while (size_t got = co_await Read(chunk.get(), kPiece)) all.append(chunk.get(), got);
  co_return all;
}

Task<size_t> MemoryRequestBody::Receive(char* data, size_t size) {
  size_t count = std::min(size, rest_.size());
  std::memcpy(data, rest_.data(), count);
  rest_.remove_prefix(count);
  co_return count;
}

}  // namespace web
