// The connections' read buffers: a thread that frees a large block hands it to its next buffer that grows as far,
// so that a run of large request heads does not take fresh pages for each.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "web/connection_buffer.h"

namespace {

// Grows a buffer the way a request head of `bytes` grows it: 64 KiB read at a time, nothing consumed.
const char* GrowLikeAHead(web::ConnectionBuffer& buffer, size_t bytes) {
  while (buffer.size() < bytes) {
    auto room = buffer.prepare(64 << 10);
    std::memset(room.data(), 'h', room.size());
    buffer.commit(room.size());
  }
  return static_cast<const char*>(buffer.data().data());
}

TEST(ConnectionBuffer, TheNextHeadAsLargeOnTheSameThreadGetsTheSameMemory) {
  const char* first = nullptr;
  {
    web::ConnectionBuffer buffer;
    first = GrowLikeAHead(buffer, (1 << 20) + 1);
  }
  std::vector<char> squatter(2 << 20);  // would take the freed block's place, were it freed
  web::ConnectionBuffer again;
  EXPECT_EQ(GrowLikeAHead(again, (1 << 20) + 1), first);
  web::ConnectionBuffer meanwhile;  // the kept block is in use: this one grows in memory of its own
  EXPECT_NE(GrowLikeAHead(meanwhile, (1 << 20) + 1), first);
}

TEST(ConnectionBuffer, BlocksHoldWhatWasAskedAndAreKeptByTheThreadThatFreesThem) {
  // Around each bound of the kept sizes: every byte asked for is usable (the sanitizer build checks the writes).
  for (size_t bytes : {size_t{1}, size_t{32} << 10, (size_t{32} << 10) + 1, size_t{700} << 10, size_t{2} << 20,
                       (size_t{2} << 20) + 1}) {
    void* block = web::TakeBufferBlock(bytes);
    std::memset(block, 'b', bytes);
    web::GiveBufferBlock(block, bytes);
  }
  void* kept = web::TakeBufferBlock(size_t{700} << 10);
  web::GiveBufferBlock(kept, size_t{700} << 10);
  void* elsewhere = nullptr;
  std::thread([&] {
    elsewhere = web::TakeBufferBlock(size_t{1} << 20);
    web::GiveBufferBlock(elsewhere, size_t{1} << 20);
  }).join();
  EXPECT_NE(elsewhere, kept);  // another thread's block is never handed out here
  void* same_size = web::TakeBufferBlock((size_t{512} << 10) + 1);
  EXPECT_EQ(same_size, kept);  // 700 KiB and 513 KiB are both kept as 1 MiB
  web::GiveBufferBlock(same_size, (size_t{512} << 10) + 1);
}

}  // namespace
