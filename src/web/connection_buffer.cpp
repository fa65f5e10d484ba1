/*
 * Recycles large buffer blocks through one slot per size in each thread. Taking a block empties
 * its slot and giving one back fills it; both work out size and slot from the byte count, so a
 * block must be given back with the count it was taken with.
 */
#include "web/connection_buffer.h"

#include <array>
#include <bit>
#include <new>
#include <utility>

namespace web {
namespace {

constexpr size_t kSmallestKept = size_t{64} << 10;
constexpr size_t kLargestKept = size_t{2} << 20;
constexpr size_t kKeptSizes = std::countr_zero(kLargestKept / kSmallestKept) + 1;

// The size a block of `bytes` is made with, and the index of its place among the kept ones (kKeptSizes: none).
std::pair<size_t, size_t> KeptSize(size_t bytes) {
  // 40 KiB becomes 64 KiB at place 0 and 100 KiB becomes 128 KiB at place 1; 32 KiB keeps its
  // exact size.
  if (bytes <= kSmallestKept / 2 || bytes > kLargestKept) return {bytes, kKeptSizes};
  size_t size = std::bit_ceil(bytes);
  return {size, static_cast<size_t>(std::countr_zero(size / kSmallestKept))};
}

struct KeptBlocks {
  std::array<void*, kKeptSizes> blocks{};
  ~KeptBlocks() {
    for (void*& block : blocks) ::operator delete(std::exchange(block, nullptr));
  }
};

thread_local KeptBlocks kept;

}  // namespace

void* TakeBufferBlock(size_t bytes) {
  auto [size, place] = KeptSize(bytes);
  if (place < kKeptSizes) {
    if (void* block = std::exchange(kept.blocks[place], nullptr)) return block;
  }
  return ::operator new(size);
}

void GiveBufferBlock(void* block, size_t bytes) {
  auto [size, place] = KeptSize(bytes);
  if (place < kKeptSizes && kept.blocks[place] == nullptr) {
    kept.blocks[place] = block;
    return;
  }
  ::operator delete(block, size);
}

}  // namespace web
