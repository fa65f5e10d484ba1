#pragma once
// Bounds that keep slow or numerous clients from holding the server's resources: how long a request's head
// and the pieces of its body may take to arrive, and how many descriptors the server holds at once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace web {

// Common servers give a request's head about this long; a client that trickles its head is then dropped
// after a minute instead of being held for the whole request timeout.
inline constexpr std::chrono::seconds kDefaultHeadTimeout{60};

// The deadline for reading a request's head: the head's own, but never beyond the request timeout
// (zero or less meaning none).
std::chrono::nanoseconds HeadReadTimeout(std::chrono::nanoseconds head_timeout, std::chrono::nanoseconds timeout);

// `timeout` from `from`; no deadline (the clock's end) for a timeout of zero or less.
std::chrono::steady_clock::time_point DeadlineAfter(std::chrono::nanoseconds timeout,
                                                    std::chrono::steady_clock::time_point from);
// The deadline of one wait on a peer: `wait` from now (none when zero or less), but never beyond `end`.
std::chrono::steady_clock::time_point WaitDeadline(std::chrono::nanoseconds wait,
                                                   std::chrono::steady_clock::time_point end);

// Sets a Beast stream's deadline; the clock's end means none.
template <class Stream>
void ArmDeadline(Stream& stream, std::chrono::steady_clock::time_point end) {
  if (end == std::chrono::steady_clock::time_point::max()) {
    stream.expires_never();
  } else {
    stream.expires_at(end);
  }
}

// Common servers wait this long between two reads of a request body, and for a peer to take an answer.
inline constexpr std::chrono::seconds kDefaultBodyReadTimeout{60};
inline constexpr std::chrono::seconds kDefaultSendTimeout{60};

// Descriptors the process holds at most, from its open-file limit: a quarter of them (at least 128) stay free.
// Client connections, the files they are sent, outgoing connections and tunnels count toward it, after the
// descriptors the process holds outside that count (standard streams, log files, listeners, the event loops'
// own); beyond the cap new connections wait in the listen backlog.
size_t DefaultMaxConnections();

// The descriptors that the server holds for connections and answers, across the process.
size_t OpenDescriptors();
// Every descriptor the process has open now (a directory listing: for start-up, not for each connection).
size_t ProcessDescriptors();
void CountDescriptorOpened();
void CountDescriptorClosed();

// What makes room at the cap: it closes one connection (the server closes one that has not sent a whole request
// head) and gives a handle that expires once that connection is gone; nothing when no room can be made.
using RoomMaker = std::function<std::optional<std::weak_ptr<const void>>()>;
// The process's descriptor cap and what makes room at it; set by the listening server.
void SetDescriptorCap(size_t cap, RoomMaker make_room);
// Whether one more descriptor may be opened: below the cap, or room is made.
bool DescriptorRoom();

// A place in the count taken for a descriptor about to be opened, so that the descriptors open never pass the
// cap. Whatever then holds the descriptor is made with `CountedDescriptor::kPlaceTaken`; a place not used goes
// back with CountDescriptorClosed.
struct DescriptorPlace {
  bool taken = false;                 // false: at the cap, and no room could be made
  std::weak_ptr<const void> closing;  // the connection closed to make the room
  // The descriptor may be opened now: the connection whose place it takes has gone.
  bool Ready() const { return taken && closing.expired(); }
};
// Below the cap the place is ready at once; at the cap a connection is closed for it, and the place is this
// caller's from now on, so that nobody else takes the room that its close makes.
DescriptorPlace TakeDescriptorPlace();

// Counts one descriptor for as long as it lives: a member of whatever owns a socket.
class CountedDescriptor {
 public:
  struct PlaceTaken {};
  static constexpr PlaceTaken kPlaceTaken{};

  CountedDescriptor() { CountDescriptorOpened(); }
  explicit CountedDescriptor(PlaceTaken) {}  // counted by TakeDescriptorPlace already
  ~CountedDescriptor() { CountDescriptorClosed(); }
  CountedDescriptor(const CountedDescriptor&) = delete;
  CountedDescriptor& operator=(const CountedDescriptor&) = delete;
};

}  // namespace web
