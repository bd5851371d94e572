#include "morva/jobs/restore/maps_from_parts.hpp"

#include <thread>
#include <utility>

#include "morva/base/beside.hpp"
#include "morva/platform/threads.hpp"

namespace morva::core::restore::run {

namespace {

// Ends a build whose record will not be finished.
struct Stopped {};

}  // namespace

MapsFromParts::MapsFromParts()
    : built_(base::beside([this, caller = std::this_thread::get_id()] {
        // On a thread of its own, the build gives way to the replay it runs
        // beside, whose decisions the maps wait for anyway.
        if (std::this_thread::get_id() != caller) {
          platform::name_this_thread("morva-maps");
          platform::run_this_thread_as_helper();
        }
        build();
      })) {}

MapsFromParts::~MapsFromParts() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  if (built_.valid()) built_.wait();
  for (KeptPairs& part : queue_) part.wipe();
  whole_.wipe();
  maps_.wipe();
}

void MapsFromParts::take(KeptPairs part) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(part));
  }
  changed_.notify_all();
}

MapsFromParts::Made MapsFromParts::finish(KeptPairs last) {
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(std::move(last));
    closed_ = true;
  }
  changed_.notify_all();
  built_.get();
  return Made{std::move(whole_), std::move(maps_)};
}

std::optional<KeptPairs> MapsFromParts::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !queue_.empty() || closed_ || stopped_; });
  if (stopped_) throw Stopped{};
  if (queue_.empty()) return std::nullopt;
  KeptPairs part = std::move(queue_.front());
  queue_.pop_front();
  return part;
}

void MapsFromParts::build() {
  try {
    maps_.add_all([this](const text::TextMaps::PairVisit& visit) {
      while (std::optional<KeptPairs> part = next()) {
        part->for_each(visit);
        whole_.append(std::move(*part));
      }
    });
  } catch (const Stopped&) {
    // The destructor wipes what was made.
  } catch (...) {
    whole_.wipe();
    maps_.wipe();
    throw;
  }
}

}  // namespace morva::core::restore::run
