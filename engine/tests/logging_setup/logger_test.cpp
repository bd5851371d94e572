/*
 * Sends records through a LogTree and reads back what comes out at the far end: LinesHandler keeps
 * the lines in memory, while the configure_logging tests read the file in a scratch folder or the
 * captured standard error. A logger's dotted name places it in the tree, where it can take its
 * level and handlers from its ancestors. ScrubbingFilter sits on a handler and counts the records
 * it drops, so tests can compare both the surviving lines and that count.
 */
#include "morva/logging_setup/logger.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "morva/core/errors.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::logging_setup {
namespace MORVA_TEST_FILE {

using Json = nlohmann::json;
using morva::testing::read_file;
using morva::testing::ScratchDir;

// Collects the lines it is given.
class LinesHandler final : public Handler {
 public:
  std::vector<std::string> lines;

 protected:
  void emit(std::string_view line) override { lines.emplace_back(line); }
};

// Splits on line breaks and drops them. Text after the last break fails the test and is not
// returned, so a line cut short cannot pass as a whole one; empty text gives an empty list.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  EXPECT_TRUE(line.empty()) << "the text does not end with a line break";
  return out;
}

// A forwarded record: what a worker process sends, as data.
Record forwarded(int level, Json message, std::vector<std::pair<std::string, Json>> extra) {
  Record r;
  r.level = level;
  r.message = std::move(message);
  r.extra = std::move(extra);
  return r;
}

TEST(LoggerTest, RecordsOfChildLoggersReachTheEngineHandlerThroughTheGate) {
  LogTree tree;
  Logger engine = tree.logger("morva");
  engine.set_level(Level::INFO);
  // Without this the child's records would climb on to the root handler too, and the count of one
  // at the end would fail.
  engine.set_propagate(false);
  auto handler = std::make_shared<LinesHandler>();
  auto gate = std::make_shared<ScrubbingFilter>();
  handler->add_filter(gate);
  engine.add_handler(handler);
  auto root = std::make_shared<LinesHandler>();
  tree.logger("").add_handler(root);

  // The child has no level of its own, so INFO set on morva applies: info and warning pass, debug
  // stops before it reaches the gate.
  Logger child = tree.logger("morva.storage.settings");
  child.info("settings created");
  child.debug("not at INFO: never made, never counted");
  child.warning("%d of %d skipped", 2, 5, Extra{.error_code = "E_PROFILE_INVALID"});
  child.log_record(forwarded(30, "from a worker", {{"path", "x"}}));  // dropped
  tree.logger("outside").warning("not of the engine tree");

  ASSERT_EQ(handler->lines.size(), 2u);
  EXPECT_EQ(Json::parse(handler->lines[0])["msg"], "settings created");
  const Json second = Json::parse(handler->lines[1]);
  EXPECT_EQ(second["logger"], "morva.storage.settings");
  EXPECT_EQ(second["level"], "WARNING");
  EXPECT_EQ(second["msg"], "2 of 5 skipped");
  EXPECT_EQ(second["error_code"], "E_PROFILE_INVALID");
  EXPECT_EQ(gate->dropped(), 1u);
  // The engine tree does not propagate; the root saw only its own record.
  ASSERT_EQ(root->lines.size(), 1u);
  EXPECT_EQ(Json::parse(root->lines[0])["logger"], "outside");
}

TEST(LoggerTest, LevelsComeFromTheNearestLoggerThatSetsOne) {
  LogTree tree;
  // The handle is made before any level is set, so each later change on an ancestor must show
  // through it. With WARNING at the root, 20 fails and 30 passes; DEBUG on a lets 10 in; ERROR on
  // a.b is nearer and shuts out 30; clearing a.b falls back to a.
  Logger leaf = tree.logger("a.b.c");
  EXPECT_FALSE(leaf.enabled(20));  // the root's WARNING
  EXPECT_TRUE(leaf.enabled(30));
  tree.logger("a").set_level(Level::DEBUG);
  EXPECT_TRUE(leaf.enabled(10));
  tree.logger("a.b").set_level(Level::ERROR);
  EXPECT_FALSE(leaf.enabled(30));
  tree.logger("a.b").set_level(std::nullopt);
  EXPECT_TRUE(leaf.enabled(10));
}

TEST(LoggerTest, AnExceptionGoesInAsItsTypeAndCode) {
  LogTree tree;
  Logger log = tree.logger("morva.x");
  log.set_level(Level::INFO);
  auto handler = std::make_shared<LinesHandler>();
  log.add_handler(handler);
  try {
    throw core::MorvaError(core::ErrorCode::FILE_NOT_FOUND, {{"reason", "job"}});
  } catch (...) {
    log.error("job missing", std::current_exception());
  }
  ASSERT_EQ(handler->lines.size(), 1u);
  const Json line = Json::parse(handler->lines[0]);
  EXPECT_EQ(line["exc_type"], "MorvaError");
  EXPECT_EQ(line["error_code"], "E_FILE_NOT_FOUND");
  // The message itself contains job, so the search includes the closing quote: it would match the
  // param value "job" but does not match "job missing".
  EXPECT_EQ(handler->lines[0].find("job\""), std::string::npos);  // its params are not written
}

TEST(LoggerTest, ALineThatCannotBeFormattedIsLostWithANoticeAndLoggingGoesOn) {
  LogTree tree;
  Logger log = tree.logger("morva");
  log.set_level(Level::INFO);
  auto handler = std::make_shared<LinesHandler>();
  log.add_handler(handler);
  Record bad = forwarded(20, "%d and %d", {});
  // Two conversions with one argument cannot be formatted; the failure must end in the notice and
  // not reach the caller of log_record.
  bad.args = Json::array({1});
  ::testing::internal::CaptureStderr();
  log.log_record(bad);
  log.info("next");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "morva logging: a log line could not be written\n");
  ASSERT_EQ(handler->lines.size(), 1u);
  EXPECT_EQ(Json::parse(handler->lines[0])["msg"], "next");
}

TEST(ConfigureLoggingTest, WritesEveryLineAsJsonWithTheFixedMembersFirst) {
  ScratchDir dir;
  LogTree tree;
  auto gate = configure_logging(tree, Level::INFO, dir.path() / "logs" / "nested");
  tree.logger("morva.api").info("request %d", 7, Extra{.duration_ms = 1.25});
  tree.logger("morva.api").info("a path-like token: dropped", Extra{.file_id = "a/b"});
  Record text_argument = forwarded(20, "forwarded %s", {});
  text_argument.args = Json::array({"Jane Doe"});
  tree.logger("morva.worker").log_record(text_argument);
  tree.logger("morva.worker").log_record(forwarded(20, "forwarded", {{"path", "z1"}}));
  tree.logger("morva").log_record(forwarded(40, "forwarded", {{"target_id", "z1"}}));
  const auto lines = lines_of(read_file(dir.path() / "logs" / "nested" / "morva.log"));
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& text : lines) {
    std::vector<std::string> keys;
    // ordered_json keeps the members in the order they were written; plain json sorts them by name
    // and would hide a wrong order.
    const auto parsed = nlohmann::ordered_json::parse(text);
    for (const auto& [key, value] : parsed.items()) {
      keys.push_back(key);
    }
    ASSERT_GE(keys.size(), 4u) << text;
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 4),
              (std::vector<std::string>{"ts", "level", "logger", "msg"}));
  }
  EXPECT_EQ(Json::parse(lines[0])["duration_ms"], 1.25);
  EXPECT_EQ(Json::parse(lines[1])["level"], "ERROR");
  EXPECT_EQ(Json::parse(lines[1])["target_id"], "z1");
  // Of five records three are dropped: the file_id with a slash, the text argument and the path
  // field. The same value z1 is let through under target_id, so there the field's name decides.
  EXPECT_EQ(gate->dropped(), 3u);
  EXPECT_EQ(std::filesystem::status(dir.path() / "logs" / "nested" / "morva.log").permissions() &
                std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ConfigureLoggingTest, ASecondCallReplacesTheHandlerAndWithoutAFolderWritesToStandardError) {
  ScratchDir dir;
  LogTree tree;
  auto first = configure_logging(tree, Level::INFO, dir.path());
  auto second = configure_logging(tree, Level::WARNING);
  EXPECT_NE(first, second);
  ::testing::internal::CaptureStderr();
  tree.logger("morva.x").info("below WARNING now");
  tree.logger("morva.x").warning("to standard error");
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto lines = lines_of(err);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Json::parse(lines[0])["msg"], "to standard error");
  EXPECT_EQ(read_file(dir.path() / "morva.log"), "");
}

TEST(ConfigureLoggingTest, AFolderThatCannotBeMadeFailsAndLeavesNoHandler) {
  ScratchDir dir;
  std::ofstream(dir.path() / "file") << "x";
  LogTree tree;
  // Installs a working handler first, so that the empty standard error at the end shows the failed
  // call removed it rather than kept it.
  configure_logging(tree, Level::INFO);
  // Here "file" is a regular file, so no folder can be made below it.
  EXPECT_MORVA_ERROR(configure_logging(tree, Level::INFO, dir.path() / "file" / "logs"),
                     core::ErrorCode::WRITE_FAILED, "log_folder");
  ::testing::internal::CaptureStderr();
  tree.logger("morva").warning("nowhere");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(ConfigureLoggingTest, TheLogRotatesWhenTheNextLineWouldReachAMillionBytes) {
  ScratchDir dir;
  // Only 20 bytes are left and the message alone has 29, so the first line has to rotate. This
  // needs the handler to count the bytes already in the file when it opens it.
  const std::string old(LOG_MAX_BYTES - 20, 'x');
  std::ofstream(dir.path() / "morva.log", std::ios::binary) << old;
  LogTree tree;
  configure_logging(tree, Level::INFO, dir.path());
  tree.logger("morva").info("first line after the rotation");
  EXPECT_EQ(read_file(dir.path() / "morva.log.1"), old);
  const auto lines = lines_of(read_file(dir.path() / "morva.log"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Json::parse(lines[0])["msg"], "first line after the rotation");
}

TEST(ConfigureLoggingTest, LinesFromManyThreadsNeverInterleave) {
  ScratchDir dir;
  LogTree tree;
  configure_logging(tree, Level::INFO, dir.path());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&tree, t] {
      Logger log = tree.logger("morva.thread");
      for (int i = 0; i < 500; ++i) log.info("thread %d line %d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = lines_of(read_file(dir.path() / "morva.log"));
  // 8 threads times 500 lines. The count holds only while they all fit in one file below
  // LOG_MAX_BYTES, as a rotation would move lines to a backup.
  ASSERT_EQ(lines.size(), 4000u);
  for (const auto& line : lines) EXPECT_TRUE(Json::accept(line)) << line;
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::logging_setup
