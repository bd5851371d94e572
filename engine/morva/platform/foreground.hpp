// Work the user waits for, and background work that stands aside for it.
// A job the user started holds a Scope while it runs; a background thread
// (the page index of an opened workbook) calls wait_for_turn() between its
// steps. Niceness alone is not enough: the background thread takes every
// processor a job leaves idle for a moment, and on 2 cores an export of a
// big workbook ran about a second slower beside a page index being built.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

namespace morva::platform {

class ForegroundWork {
 public:
  ForegroundWork() = default;
  ForegroundWork(const ForegroundWork&) = delete;
  ForegroundWork& operator=(const ForegroundWork&) = delete;

  // Foreground work running from construction to destruction.
  class Scope {
   public:
    explicit Scope(ForegroundWork& work);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ForegroundWork& work_;
  };

  // Returns at once when no Scope is held; else once none is, or once
  // `stop` answers true (asked a few times a second).
  void wait_for_turn(const std::function<bool()>& stop) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int running_ = 0;
};

}  // namespace morva::platform
