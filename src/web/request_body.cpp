#include "web/request_body.h"

#include <algorithm>
#include <cstring>

#include "web/context.h"

namespace web {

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
  // Room for the announced length up front: a string that grows by doubling would briefly hold a large body twice.
  if (auto declared = DeclaredLength(); declared && *declared <= limit_) all.reserve(*declared);
  std::string chunk(64 * 1024, '\0');
  while (size_t got = co_await Read(chunk.data(), chunk.size())) all.append(chunk.data(), got);
  co_return all;
}

Task<size_t> MemoryRequestBody::Receive(char* data, size_t size) {
  size_t count = std::min(size, rest_.size());
  std::memcpy(data, rest_.data(), count);
  rest_.remove_prefix(count);
  co_return count;
}

}  // namespace web
