/*
 * Maps phases to and from text through one table, and implements the token that long work polls
 * for cancellation. cancel() sets the current flag, and the next check() raises on the working
 * thread. The token reads that flag through an atomic pointer, so polling takes no lock.
 */
#include "morva/core/progress.hpp"

#include <ostream>
#include <system_error>

#include "morva/core/enum_text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/reasons.hpp"

namespace morva::core {
namespace {

constexpr auto kPhaseTexts = base::enum_texts<Phase::COMMIT>({
    "open",
    "inventory",
    "detect",
    "collect",
    "rewrite",
    "scan",
    "write",
    "validate",
    "commit",
});

}  // namespace

std::string_view to_string(Phase phase) {
  return kPhaseTexts.text(phase);
}

Phase phase_from_string(std::string_view text) {
  return parse_enum_text(kPhaseTexts, text);
}

std::ostream& operator<<(std::ostream& os, Phase phase) {
  return os << to_string(phase);
}

void null_sink(const ProgressEvent&) {}

// The platform layer speaks std::system_error; the engine's error starts here.
ProcessFlag::ProcessFlag() try : flag_(platform::SharedFlag::create()) {
} catch (const std::system_error&) {
  raise_error(ErrorCode::INTERNAL, reason::FLAG_CREATE_FAILED);
}

std::shared_ptr<ProcessFlag> ProcessFlag::adopt(int fd) {
  try {
    return std::make_shared<ProcessFlag>(platform::SharedFlag::adopt(fd));
  } catch (const std::system_error&) {
    raise_error(ErrorCode::INTERNAL, reason::BAD_FLAG_FD);
  }
}

CancelToken::CancelToken(std::shared_ptr<Flag> event) : event_(nullptr) {
  if (!event) event = std::make_shared<ThreadFlag>();
  // Stored before the move below, which leaves `event` null.
  event_.store(event.get(), std::memory_order_release);
  owned_.push_back(std::move(event));
}

void CancelToken::cancel() {
  event().set();
}

void CancelToken::check(std::int64_t items) {
  items_.fetch_add(items, std::memory_order_relaxed);
  if (event().is_set()) raise_error(ErrorCode::CANCELLED);
}

void CancelToken::stopped() {
  // The order matters: a call before any cancel ends at the first test and leaves stopped_ false,
  // so it does not use up the single on_stopped().
  if (!cancelled() || stopped_.exchange(true)) return;
  on_stopped();
}

void CancelToken::replace_event(std::shared_ptr<Flag> event) {
  // Null keeps the present flag, so event_ is never null.
  if (!event) return;
  std::lock_guard lock(owned_mutex_);
  Flag* raw = event.get();
  // Owned before it is published: if push_back throws, event_ still points at the old flag.
  owned_.push_back(std::move(event));
  event_.store(raw, std::memory_order_release);
}

}  // namespace morva::core
