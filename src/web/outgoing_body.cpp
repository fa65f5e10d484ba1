/*
 * Streams an outgoing body made of a string already in memory and a counted stretch of an incoming
 * request's body. Pull first hands out the prefix, then reads from the incoming body without going
 * past the stretch; when that source throws or ends early, the cancel signal, if given, fires
 * before the exception leaves.
 */
#include "web/outgoing_body.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "web/cancel_signal.h"
#include "web/request_body.h"

namespace web {
namespace {

class PrefixedBody final : public OutgoingBody {
 public:
  PrefixedBody(std::string prefix, RequestBody& rest, uint64_t rest_length, CancelSignal* gone)
      : length_(prefix.size() + rest_length),
        prefix_(std::move(prefix)),
        rest_(rest),
        rest_length_(rest_length),
        gone_(gone) {}

  uint64_t Length() const override { return length_; }

  Task<size_t> Pull(char* data, size_t size) override {
    if (!prefix_.empty()) {
      const size_t count = std::min(size, prefix_.size() - prefix_sent_);
      std::memcpy(data, prefix_.data() + prefix_sent_, count);
      prefix_sent_ += count;
      if (prefix_sent_ == prefix_.size()) std::string().swap(prefix_);  // its memory goes as soon as it is sent
      co_return count;
    }
    const uint64_t left = rest_length_ - rest_taken_;
    // Zero here is the regular end; a zero from Read below, with bytes still due, is a failure.
    if (left == 0 || size == 0) co_return 0;
    size_t got = 0;
    try {
      got = co_await rest_.Read(data, static_cast<size_t>(std::min<uint64_t>(size, left)));
    } catch (...) {
      GiveUp();
      throw;
    }
    if (got == 0) {
      GiveUp();
      throw std::runtime_error("the request body ended before its announced length");
    }
    rest_taken_ += got;
    co_return got;
  }

 private:
  void GiveUp() {
    if (gone_ != nullptr) gone_->Fire();
  }

  // Declared before prefix_, because members are initialised in this order and the constructor
  // must take prefix.size() before the string is moved.
  uint64_t length_;
  std::string prefix_;
  size_t prefix_sent_ = 0;
  // Not owned: the incoming body, like gone_, has to outlive the pulls.
  RequestBody& rest_;
  uint64_t rest_length_;
  uint64_t rest_taken_ = 0;
  CancelSignal* gone_;
};

}  // namespace

std::unique_ptr<OutgoingBody> PrefixedRequestBody(std::string prefix, RequestBody& rest, uint64_t rest_length,
                                                  CancelSignal* gone) {
  return std::make_unique<PrefixedBody>(std::move(prefix), rest, rest_length, gone);
}

}  // namespace web
