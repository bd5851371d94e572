#include "morva/platform/foreground.hpp"

#include <chrono>

namespace morva::platform {

namespace {

// How often a waiting background thread asks whether it should stop.
constexpr std::chrono::milliseconds kStopPoll{100};

}  // namespace

ForegroundWork::Scope::Scope(ForegroundWork& work) : work_(work) {
  const std::lock_guard lock(work_.mutex_);
  ++work_.running_;
}

ForegroundWork::Scope::~Scope() {
  {
    const std::lock_guard lock(work_.mutex_);
    --work_.running_;
  }
  work_.changed_.notify_all();
}

void ForegroundWork::wait_for_turn(const std::function<bool()>& stop) const {
  std::unique_lock lock(mutex_);
  while (running_ > 0) {
    if (stop && stop()) return;
    changed_.wait_for(lock, kStopPoll);
  }
}

}  // namespace morva::platform
