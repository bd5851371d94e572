/*
 * Checks how long-running work reports its phase and how it is stopped. Phases travel as fixed
 * texts, and progress events go to a sink that may ignore them. A CancelToken counts the items
 * passed to check and throws CANCELLED once its flag is set. The flag is a shared object, so
 * another token, thread or process-level owner can set it, and a subclass can swap it for a
 * different one.
 */
#include "morva/core/progress.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core {
namespace MORVA_TEST_FILE {

using ::morva::testing::NO_PART;

// Each phase must give its text through to_string and the stream operator, and the text must lead
// back to the same phase.
TEST(PhaseTest, WireForms) {
  // The table is kept by hand, and nothing here walks the enum itself: a phase added later is not
  // tested until it gets a row.
  const std::pair<Phase, const char*> phases[] = {
      {Phase::OPEN, "open"},       {Phase::INVENTORY, "inventory"}, {Phase::DETECT, "detect"},
      {Phase::COLLECT, "collect"}, {Phase::REWRITE, "rewrite"},     {Phase::SCAN, "scan"},
      {Phase::WRITE, "write"},     {Phase::VALIDATE, "validate"},   {Phase::COMMIT, "commit"},
  };
  for (const auto& [phase, text] : phases) {
    EXPECT_EQ(to_string(phase), text);
    EXPECT_EQ(phase_from_string(text), phase);
    std::ostringstream os;
    os << phase;
    EXPECT_EQ(os.str(), text);
  }
  // Reading is exact: capitals and empty text are refused, with no fallback to some default phase.
  EXPECT_MORVA_ERROR(phase_from_string("OPEN"), ErrorCode::INTERNAL, "bad_enum_text");
  EXPECT_MORVA_ERROR(phase_from_string(""), ErrorCode::INTERNAL, "bad_enum_text");
  // A phase is a valid error param: it travels as its text.
  MorvaError e(ErrorCode::INTERNAL, {{"phase", Phase::SCAN}});
  EXPECT_EQ(e.repr(), "MorvaError(E_INTERNAL, {'phase': 'scan'})");
}

// Done and total default to 0 when an event gives only phase and percentage.
TEST(ProgressTest, EventsAndNullSink) {
  const ProgressEvent e{Phase::COLLECT, 12.5};
  EXPECT_EQ(e.done, 0);
  EXPECT_EQ(e.total, 0);
  ProgressSink sink = null_sink;
  sink(e);
  sink(ProgressEvent{Phase::COMMIT, -3.0, 7, 2});  // nothing is checked, nothing happens
}

// A check without an argument counts 5000 items, so two of them give 10000; a check of 0 adds
// nothing, and one of 1000 brings the total to 11000.
TEST(CancelTokenTest, CountsItemsWhileRunning) {
  CancelToken token;
  EXPECT_FALSE(token.cancelled());
  token.check();
  EXPECT_EQ(token.items(), 5000);
  token.check();
  EXPECT_EQ(token.items(), 10000);
  token.check(0);
  EXPECT_EQ(token.items(), 10000);
  token.check(1000);
  EXPECT_EQ(token.items(), 11000);
}

// Cancelling twice is the same as once. The items are added before the error is thrown: 0, then
// 5000, then 1 leave 5001. The exact total also relies on each expression being run just once.
TEST(CancelTokenTest, CancelledTokenRaisesOnEveryCheckAndStillCounts) {
  CancelToken token;
  token.cancel();
  token.cancel();
  EXPECT_TRUE(token.cancelled());
  EXPECT_MORVA_ERROR(token.check(0), ErrorCode::CANCELLED, "", NO_PART);
  EXPECT_EQ(token.items(), 0);
  EXPECT_MORVA_ERROR(token.check(5000), ErrorCode::CANCELLED, "", NO_PART);
  EXPECT_MORVA_ERROR(token.check(1), ErrorCode::CANCELLED, "", NO_PART);
  EXPECT_EQ(token.items(), 5001);
}

TEST(CancelTokenTest, TokensSharingAFlag) {
  auto flag = std::make_shared<ThreadFlag>();
  CancelToken a(flag);
  CancelToken b(flag);
  a.cancel();
  EXPECT_TRUE(b.cancelled());
  EXPECT_MORVA_ERROR(b.check(1), ErrorCode::CANCELLED, "", NO_PART);

  // The flag can be set before any token exists; a token built on it is cancelled from the start.
  auto preset = std::make_shared<ThreadFlag>();
  preset->set();
  CancelToken c(preset);
  EXPECT_MORVA_ERROR(c.check(5000), ErrorCode::CANCELLED, "", NO_PART);
}

// Joining before the check makes the result certain: the cancel has finished and is visible to
// this thread.
TEST(CancelTokenTest, CancelFromAnotherThread) {
  CancelToken token;
  std::thread canceller([&token] { token.cancel(); });
  canceller.join();
  EXPECT_MORVA_ERROR(token.check(1), ErrorCode::CANCELLED, "", NO_PART);
  // A bare error: no param at all.
  EXPECT_TRUE(morva::testing::thrown_error([&] { token.check(1); }).value().params().empty());
}

// The engine's view of a worker's token swaps in the worker's shared flag.
class AdoptingToken : public CancelToken {
 public:
  // A cancel that came before the swap is carried over first. After replace_event the token reads
  // the new flag, so the earlier request would be lost. The set must also come before the move,
  // which leaves the pointer empty.
  void adopt(std::shared_ptr<Flag> flag) {
    if (cancelled()) flag->set();
    replace_event(std::move(flag));
  }
};

// The token does not remember a cancel on its own: it asks the current flag each time, so clearing
// the flag makes the same token usable again.
TEST(CancelTokenTest, ReplacedFlagIsReadAfresh) {
  AdoptingToken token;
  auto shared = std::make_shared<ProcessFlag>();
  token.adopt(shared);
  token.check(1);
  shared->set();
  EXPECT_MORVA_ERROR(token.check(1), ErrorCode::CANCELLED, "", NO_PART);
  shared->clear();  // the owner clears between two pieces of work
  EXPECT_FALSE(token.cancelled());
  token.check(1);

  // The other order: cancelled first, swapped afterwards. The request must arrive in the adopted
  // flag.
  AdoptingToken early;
  early.cancel();
  auto other = std::make_shared<ProcessFlag>();
  early.adopt(other);
  EXPECT_TRUE(other->is_set());
}

class StopCountingToken final : public CancelToken {
 public:
  int stops = 0;

 protected:
  // Hook reached through stopped(); counting the calls shows how often it lets one through.
  void on_stopped() override { ++stops; }
};

// Of three calls to stopped(), the one before the cancel is ignored, the first after it reaches
// the hook, and the repeat does not.
TEST(CancelTokenTest, StoppedCountsOnlyOnceAndOnlyAfterACancel) {
  StopCountingToken token;
  token.stopped();
  EXPECT_EQ(token.stops, 0) << "work that failed otherwise says nothing";
  token.cancel();
  token.stopped();
  token.stopped();
  EXPECT_EQ(token.stops, 1);
}

// The platform layer's system errors stop at the engine's edge.
TEST(ProcessFlagTest, AdoptingWhatIsNoFlagIsAnEngineError) {
  // A descriptor of -1 cannot name an open file, so adopting it is bound to fail.
  EXPECT_MORVA_ERROR(ProcessFlag::adopt(-1), ErrorCode::INTERNAL, "bad_flag_fd", NO_PART);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core
