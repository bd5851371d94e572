// The child's side of the pipe without a child: its token's throttled item
// counts and its log forwarding, read back from the other end of a pipe.
#include "morva/api/jobs/child_runtime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/platform/process.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

using core::ErrorCode;

struct Pipe {
  std::pair<MessagePipe, MessagePipe> ends = MessagePipe::pair();
  ChildOut out{std::move(ends.first)};
  // Every message sent so far (none waits once the pipe is empty).
  std::vector<Value> messages() {
    std::vector<Value> got;
    while (ends.second.poll(0)) got.push_back(*ends.second.receive());
    return got;
  }
};

TEST(ChildTokenTest, ItemsAreSentAtMostEveryFifthOfASecond) {
  Pipe pipe;
  double now = 5.0;
  ChildToken token(std::make_shared<core::ThreadFlag>(), pipe.out, [&] { return now; });
  token.check(10);
  now = 5.05;
  token.check(10);
  now = 5.1;
  token.check(10);
  EXPECT_EQ(pipe.messages(), (std::vector<Value>{Value::array({"items", 10})}));
  now = 5.2;  // exactly one period after the last message: sends
  token.check(1);
  EXPECT_EQ(pipe.messages(), (std::vector<Value>{Value::array({"items", 31})}));
}

TEST(ChildTokenTest, CancelledCheckRaisesWithoutAMessage) {
  Pipe pipe;
  auto flag = std::make_shared<core::ThreadFlag>();
  ChildToken token(flag, pipe.out, [] { return 1.0; });
  flag->set();
  EXPECT_MORVA_ERROR(token.check(), ErrorCode::CANCELLED, "");
  EXPECT_TRUE(pipe.messages().empty());
  EXPECT_EQ(token.items(), 5000);
}

TEST(ForwardLogsTest, OnlyRecordsThatPassTheGateCross) {
  Pipe pipe;
  logging_setup::LogTree tree;
  forward_logs(tree, pipe.out);
  auto log = tree.logger("morva.api.worker");
  log.debug("below info");
  log.info("%d of %d", 2, 3);
  log.warning("counted", logging_setup::Extra{.count = 4});
  logging_setup::Record with_text;
  with_text.level = 20;
  with_text.message = "name %s";
  with_text.args = nlohmann::json::array({"Mario Rossi"});
  log.log_record(with_text);
  logging_setup::Record odd_extra;
  odd_extra.level = 20;
  odd_extra.message = "odd";
  odd_extra.extra.emplace_back("cell_text", "Mario");
  log.log_record(odd_extra);
  const std::vector<Value> got = pipe.messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Value::array({"log", 20, "morva.api.worker", "2 of 3", Value::object()}));
  Value count = Value::object();
  count["count"] = 4;
  EXPECT_EQ(got[1], Value::array({"log", 30, "morva.api.worker", "counted", count}));
}

TEST(ChildOutDeathTest, ASendTheEngineNoLongerReadsEndsTheChildWithCodeOne) {
  EXPECT_EXIT(
      {
        // As a child runs: SIGPIPE ignored, so the send fails instead.
        platform::ignore_sigpipe();
        auto ends = MessagePipe::pair();
        ends.second.close();
        ChildOut out(std::move(ends.first));
        out.send(Value::array({"items", 1}));
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(ChildRuntimeTest, FailureTypeNameIsATokenOfAtMost64Characters) {
  EXPECT_EQ(failure_type_name(std::logic_error("x")), "std::logic_error");
  EXPECT_LE(failure_type_name(std::out_of_range("x")).size(), 64u);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
