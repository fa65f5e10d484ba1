#include "common/uuid.h"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace util {
namespace {

// Random bytes drawn from the secure source a block at a time and handed out per thread: a request takes
// no lock of the secure source (which every thread shares) except once every few hundred identifiers.
class ThreadRandomBytes {
 public:
  void Fill(uint8_t* out, size_t size) {
    if (kBlockSize - used_ < size) Refill();
    std::memcpy(out, block_.data() + used_, size);
    std::memset(block_.data() + used_, 0, size);  // each byte is handed out once
    used_ += size;
  }

 private:
  static constexpr size_t kBlockSize = 4096;

  void Refill() {
    if (RAND_bytes(block_.data(), static_cast<int>(block_.size())) != 1) {
      throw RandomError("crypto/rand: the random source failed");
    }
    used_ = 0;
  }

  std::array<uint8_t, kBlockSize> block_{};
  size_t used_ = kBlockSize;  // empty until the first use
};

}  // namespace

std::string NewUUIDv4() {
  thread_local ThreadRandomBytes random;
  std::array<uint8_t, 16> bytes;
  random.Fill(bytes.data(), bytes.size());
  bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3f) | 0x80;  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 36> text;
  size_t at = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text[at++] = '-';
    text[at++] = kHex[bytes[i] >> 4];
    text[at++] = kHex[bytes[i] & 0x0f];
  }
  return std::string(text.data(), text.size());
}

}  // namespace util
