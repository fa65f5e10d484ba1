#include "web/request_body.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "web/body_budget.h"
#include "web/bulk_threads.h"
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

Task<std::string> RequestBody::ReadAll(BodyLease* lease) {
  std::string all;
  const std::optional<uint64_t> declared = DeclaredLength();
  // A body beyond the bound is refused by the first read, before a byte of it is taken.
  const bool announced = declared && *declared <= limit_;
  if (announced) {
    // Room for the announced length up front, so that a large body is never briefly held twice by a string
    // that grows by doubling; the room is only reserved, and each piece is read straight into it, so memory
    // is used as bytes arrive, not as the client announces them.
    if (lease) co_await lease->MakeRoom(all, *declared, *declared);
    all.reserve(*declared);
  }
  size_t last_got = 0;
  for (;;) {
    const size_t filled = all.size();
    // Pieces of an announced body start small (a slow sender holds little) and grow to twice what the last
    // read brought (a fast one needs few reads): the room for a piece is zero-filled before the read, and a
    // piece far larger than a read fills (a TLS read brings one 16 KiB record) cost more in filling than in
    // reading. It ends at its length: nothing can follow it. A large body read on the bulk threads grows its
    // pieces the same way, as those fill whatever has arrived.
    const size_t growing = std::clamp(2 * last_got, kFirstPiece, kLargestPiece);
    const size_t piece = announced          ? std::min<uint64_t>(*declared - filled, growing)
                         : BulkThreadsNow() ? std::max(growing, kPiece)
                                            : kPiece;
    if (piece == 0) break;
    const size_t got = co_await AppendTo(all, piece, lease, limit_);
    if (got == 0) break;
    last_got = got;
  }
  co_return all;
}

Task<size_t> RequestBody::AppendTo(std::string& body, size_t size, BodyLease* lease, uint64_t bound) {
  BulkThreads* bulk = BulkThreadsNow();
  if (lease) co_await lease->MakeRoom(body, size, bound, bulk);
  const size_t filled = body.size();
  // The room is zero-filled, and its pages come to be with that: work in proportion to the body.
  if (bulk) {
    co_await bulk->Run([&] { body.resize(filled + size); });
  } else {
    body.resize(filled + size);
  }
  const size_t got = co_await Read(body.data() + filled, size);
  body.resize(filled + got);
  co_return got;
}

Task<size_t> MemoryRequestBody::Receive(char* data, size_t size) {
  size_t count = std::min(size, rest_.size());
  std::memcpy(data, rest_.data(), count);
  rest_.remove_prefix(count);
  co_return count;
}

}  // namespace web
