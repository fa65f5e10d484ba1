#pragma once
// The read buffer of a connection: request heads, the body bytes that come with them, and what a peer sent ahead
// of a protocol switch. A head near its 1 MiB bound grows the buffer through blocks of 64 KiB up to 2 MiB; taken
// fresh, every page of them is a page fault, and on a paravirtualized machine each such head then held up the
// other connections of its I/O thread for milliseconds. So the thread that frees a large block keeps it for the
// next buffer that grows as far.
#include <cstddef>

#include <boost/beast/core/flat_buffer.hpp>

namespace web {

// Blocks of more than 32 KiB, up to 2 MiB, are rounded up to a power of two; each thread keeps the last one it
// freed of each size (4 MiB at most). Other sizes come from the allocator and go back to it.
void* TakeBufferBlock(size_t bytes);
void GiveBufferBlock(void* block, size_t bytes);

template <class T>
struct BufferBlockAllocator {
  using value_type = T;
  BufferBlockAllocator() = default;
  template <class U>
  BufferBlockAllocator(const BufferBlockAllocator<U>&) {}  // implicit: containers rebind allocators
  T* allocate(size_t count) { return static_cast<T*>(TakeBufferBlock(count * sizeof(T))); }
  void deallocate(T* block, size_t count) { GiveBufferBlock(block, count * sizeof(T)); }
  friend bool operator==(const BufferBlockAllocator&, const BufferBlockAllocator&) { return true; }
};

using ConnectionBuffer = boost::beast::basic_flat_buffer<BufferBlockAllocator<char>>;

}  // namespace web
