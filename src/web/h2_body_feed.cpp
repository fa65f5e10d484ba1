#include "web/h2_body_feed.h"

#include <algorithm>
#include <stdexcept>

namespace web {

void H2BodyFeed::Append(const uint8_t* data, size_t size) {
  if (discarding_) {
    consumed_(size);
    return;
  }
  held_.append(reinterpret_cast<const char*>(data), size);
  arrived_.Notify();
}

void H2BodyFeed::End() {
  ended_ = true;
  arrived_.Notify();
}

void H2BodyFeed::Fail() {
  if (ended_) return;
  failed_ = true;
  Release();
  arrived_.Notify();
}

void H2BodyFeed::Discard() {
  discarding_ = true;
  Release();
}

void H2BodyFeed::Release() {
  // Bytes never read still count against the connection's window.
  if (held_.size() > offset_) consumed_(held_.size() - offset_);
  held_.clear();
  offset_ = 0;
}

Task<size_t> H2BodyFeed::ReadSome(std::string& out, size_t size) {
  if (held_.size() == offset_ && !ended_ && !failed_) {
    waiting_since_ = std::chrono::steady_clock::now();
    while (held_.size() == offset_ && !ended_ && !failed_) co_await arrived_.Wait();
    waiting_since_ = std::chrono::steady_clock::time_point::max();
  }
  if (failed_) throw std::runtime_error("the request body broke off");
  size_t n = std::min(size, held_.size() - offset_);
  out.append(held_, offset_, n);
  offset_ += n;
  if (offset_ == held_.size()) {
    held_.clear();
    offset_ = 0;
  }
  if (n > 0) consumed_(n);
  co_return n;
}

}  // namespace web
