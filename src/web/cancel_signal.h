#pragma once
// Tells the work of one request that its client has given it up (an HTTP/2 stream reset or closed), so that
// an outgoing call in progress stops at once instead of running on for nobody. Everything that fires or
// watches one signal runs on the same connection's executor.
#include <functional>
#include <utility>

namespace web {

class CancelSignal {
 public:
  bool Fired() const { return fired_; }

  // Once: runs the current watch's action.
  void Fire() {
    if (fired_) return;
    fired_ = true;
    if (on_fire_) std::exchange(on_fire_, nullptr)();
  }

  // While it lives, a Fire runs `on_fire` (which must not throw); an earlier watch applies again after it.
  // With a null signal, or one that has already fired, it does nothing.
  class Watch {
   public:
    Watch(CancelSignal* signal, std::function<void()> on_fire) : signal_(signal) {
      if (signal_ == nullptr) return;
      previous_ = std::exchange(signal_->on_fire_, std::move(on_fire));
    }
    ~Watch() {
      if (signal_ != nullptr) signal_->on_fire_ = std::move(previous_);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

   private:
    CancelSignal* signal_;
    std::function<void()> previous_;
  };

 private:
  std::function<void()> on_fire_;
  bool fired_ = false;
};

}  // namespace web
