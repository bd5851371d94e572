#include "morva/core/restore/mapping/replay.hpp"

#include <ostream>
#include <sstream>
#include <utility>

namespace morva::core::restore {

std::string to_string(const ReplayStats& stats) {
  std::ostringstream os;
  os << "ReplayStats(verified=" << stats.verified << ", unverified=" << stats.unverified << ")";
  return os.str();
}

std::ostream& operator<<(std::ostream& os, const ReplayStats& stats) {
  return os << to_string(stats);
}

// ---- ReplayRecorder --------------------------------------------------------------

ReplayRecorder::ReplayRecorder(replace::Anonymizer& anon, PairTagOf tag_of, IsSealed sealed,
                               ReverseMap& reverse, ReplayStats& stats, PairSink sink)
    : anon_(anon),
      tag_of_(std::move(tag_of)),
      sealed_(std::move(sealed)),
      reverse_(reverse),
      stats_(stats),
      sink_(std::move(sink)) {}

std::optional<Value> ReplayRecorder::replacement_for(const LocatedValue& located) {
  std::optional<Value> fake = anon_.replacement_for(located);
  record(located, fake);
  return fake;
}

std::optional<Value> ReplayRecorder::fake_for(const LocatedValue& located) {
  std::optional<Value> fake = anon_.fake_for(located);
  record(located, fake);
  return fake;
}

void ReplayRecorder::repeat(const std::string& target_id, bool replaced) {
  anon_.repeat(target_id, replaced);
}

void ReplayRecorder::record(const LocatedValue& located, const std::optional<Value>& fake) {
  if (!fake) return;
  const Raw& original = located.value().raw();
  const std::optional<replace::PairTag> tag = tag_of_(original, fake->raw());
  if (!tag || !seen_.insert(*tag).second) return;
  if (sealed_(*tag)) {
    reverse_.add(original, fake->raw());
    if (sink_) sink_(original, fake->raw());
    ++stats_.verified;
  } else {
    ++stats_.unverified;
  }
}

std::string to_string(const ReplayRecorder&) {
  return "ReplayRecorder(<redacted>)";
}

std::ostream& operator<<(std::ostream& os, const ReplayRecorder& recorder) {
  return os << to_string(recorder);
}

}  // namespace morva::core::restore
