/*
 * Buffers one stream's body between the session, which appends, and a reader coroutine, which
 * waits for arrival. Each byte is reported through consumed_ when it is read or dropped, which is
 * what reopens the peer's windows.
 */
#include "web/h2_body_feed.h"

#include <algorithm>
#include <cstring>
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
  // A body that has fully arrived stays readable when its stream closes afterwards.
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

Task<> H2BodyFeed::Arrival() {
  if (held_.size() == offset_ && !ended_ && !failed_) {
    waiting_since_ = std::chrono::steady_clock::now();
    while (held_.size() == offset_ && !ended_ && !failed_) co_await arrived_.Wait();
    waiting_since_ = std::chrono::steady_clock::time_point::max();
  }
  // Checked after the wait, so a failure during it reaches the reader instead of looking like the
  // end.
  if (failed_) throw std::runtime_error("the request body broke off");
}

void H2BodyFeed::Took(size_t size) {
  offset_ += size;
  if (offset_ == held_.size()) {
    held_.clear();
    offset_ = 0;
  }
  if (size > 0) consumed_(size);
}

Task<size_t> H2BodyFeed::ReadSome(std::string& out, size_t size) {
  co_await Arrival();
  // Zero signals the end, so callers should ask for at least one byte.
  size_t n = std::min(size, held_.size() - offset_);
  out.append(held_, offset_, n);
  Took(n);
  co_return n;
}

Task<size_t> H2BodyFeed::ReadSome(char* data, size_t size) {
  co_await Arrival();
  size_t n = std::min(size, held_.size() - offset_);
  std::memcpy(data, held_.data() + offset_, n);
  Took(n);
  co_return n;
}

}  // namespace web
