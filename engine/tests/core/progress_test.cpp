#include "morva/core/progress.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "morva/core/errors.hpp"

namespace morva::core {
namespace {

// Asserts that check(n) raises a bare E_CANCELLED.
void expect_cancelled(CancelToken& token, std::int64_t n) {
  try {
    token.check(n);
    ADD_FAILURE() << "check did not raise";
  } catch (const MorvaError& e) {
    EXPECT_EQ(e.code(), ErrorCode::CANCELLED);
    EXPECT_TRUE(e.params().empty());
  }
}

TEST(PhaseTest, WireForms) {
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
  EXPECT_THROW(phase_from_string("OPEN"), std::invalid_argument);
  EXPECT_THROW(phase_from_string(""), std::invalid_argument);
  // A phase is a valid error param: it travels as its text.
  MorvaError e(ErrorCode::INTERNAL, {{"phase", Phase::SCAN}});
  EXPECT_EQ(e.repr(), "MorvaError(E_INTERNAL, {'phase': 'scan'})");
}

TEST(ProgressTest, EventsAndNullSink) {
  const ProgressEvent e{Phase::COLLECT, 12.5};
  EXPECT_EQ(e.done, 0);
  EXPECT_EQ(e.total, 0);
  ProgressSink sink = null_sink;
  sink(e);
  sink(ProgressEvent{Phase::COMMIT, -3.0, 7, 2});  // nothing is checked, nothing happens
}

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

TEST(CancelTokenTest, CancelledTokenRaisesOnEveryCheckAndStillCounts) {
  CancelToken token;
  token.cancel();
  token.cancel();
  EXPECT_TRUE(token.cancelled());
  expect_cancelled(token, 0);
  EXPECT_EQ(token.items(), 0);
  expect_cancelled(token, 5000);
  expect_cancelled(token, 1);
  EXPECT_EQ(token.items(), 5001);
}

TEST(CancelTokenTest, TokensSharingAFlag) {
  auto flag = std::make_shared<ThreadFlag>();
  CancelToken a(flag);
  CancelToken b(flag);
  a.cancel();
  EXPECT_TRUE(b.cancelled());
  expect_cancelled(b, 1);

  auto preset = std::make_shared<ThreadFlag>();
  preset->set();
  CancelToken c(preset);
  expect_cancelled(c, 5000);
}

TEST(CancelTokenTest, CancelFromAnotherThread) {
  CancelToken token;
  std::thread canceller([&token] { token.cancel(); });
  canceller.join();
  expect_cancelled(token, 1);
}

// The engine's view of a worker's token swaps in the worker's shared flag.
class AdoptingToken : public CancelToken {
 public:
  void adopt(std::shared_ptr<Flag> flag) {
    if (cancelled()) flag->set();
    replace_event(std::move(flag));
  }
};

TEST(CancelTokenTest, ReplacedFlagIsReadAfresh) {
  AdoptingToken token;
  auto shared = std::make_shared<ProcessFlag>();
  token.adopt(shared);
  token.check(1);
  shared->set();
  expect_cancelled(token, 1);
  shared->clear();  // the owner clears between two pieces of work
  EXPECT_FALSE(token.cancelled());
  token.check(1);

  AdoptingToken early;
  early.cancel();
  auto other = std::make_shared<ProcessFlag>();
  early.adopt(other);
  EXPECT_TRUE(other->is_set());
}

}  // namespace
}  // namespace morva::core
