// Named loggers in a dot-separated tree, each with a level, handlers and
// propagation to its parent, as the engine's modules log through them
// ("morva.storage.settings" is a child of "morva.storage", a child of
// "morva"). The tree is an object its owner passes to whatever logs, not a
// process-wide registry: the engine's start-up makes one and every caller
// receives it.
//
// Thread safety: loggers may log from any thread at once; changing a
// logger's level, propagation or handlers takes the tree's lock, so it is
// safe too, but a record already under way may still reach an old handler.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "morva/logging_setup/gate.hpp"
#include "morva/logging_setup/handlers.hpp"
#include "morva/logging_setup/record.hpp"

namespace morva::logging_setup {

class LogTree;

// A handle to one logger of a tree; cheap to copy. The tree must outlive it.
class Logger {
 public:
  const std::string& name() const;
  void set_level(std::optional<Level> level);  // nullopt: the parent's level
  void set_propagate(bool propagate);
  void clear_handlers();
  void add_handler(std::shared_ptr<Handler> handler);
  // Whether a record of `level` would be made: the first level set on this
  // logger or an ancestor (the root's WARNING at the end).
  bool enabled(int level) const;

  // The typed calls: a literal message, then numbers or booleans for its
  // conversions, at most one Extra and at most one exception, in any order.
  //   log.info("engine started", Extra{.count = 2, .version = kVersion});
  //   log.warning("%d of %d parts skipped", skipped, total);
  template <LogItem... Items>
  void log(Level level, Format<std::type_identity_t<Items>...> message, const Items&... items) {
    if (!enabled(static_cast<int>(level))) return;
    Record record = make_record(static_cast<int>(level), message.text());
    (add_item(record, items), ...);
    dispatch(record);
  }
  template <LogItem... Items>
  void debug(Format<std::type_identity_t<Items>...> message, const Items&... items) {
    log<Items...>(Level::DEBUG, message, items...);
  }
  template <LogItem... Items>
  void info(Format<std::type_identity_t<Items>...> message, const Items&... items) {
    log<Items...>(Level::INFO, message, items...);
  }
  template <LogItem... Items>
  void warning(Format<std::type_identity_t<Items>...> message, const Items&... items) {
    log<Items...>(Level::WARNING, message, items...);
  }
  template <LogItem... Items>
  void error(Format<std::type_identity_t<Items>...> message, const Items&... items) {
    log<Items...>(Level::ERROR, message, items...);
  }
  template <LogItem... Items>
  void critical(Format<std::type_identity_t<Items>...> message, const Items&... items) {
    log<Items...>(Level::CRITICAL, message, items...);
  }

  // A record made elsewhere (a forwarded one, whose message, arguments and
  // fields are data): its logger name and creation time are set here, the
  // level is checked, and the handlers' gates judge the rest.
  void log_record(Record record);

 private:
  friend class LogTree;
  struct Node;
  Logger(const LogTree* tree, Node* node) : tree_(tree), node_(node) {}

  Record make_record(int level, std::string_view message) const;
  static void add_item(Record& record, const Extra& extra);
  static void add_item(Record& record, const std::exception_ptr& error);
  template <LogArg T>
  static void add_item(Record& record, const T& value) {
    record.args.push_back(value);
  }
  void dispatch(const Record& record) const;

  const LogTree* tree_;
  Node* node_;
};

class LogTree {
 public:
  // The root logger "" at WARNING, without handlers. A record that reaches
  // no handler is dropped (nothing falls back to standard error).
  LogTree();
  ~LogTree();
  LogTree(const LogTree&) = delete;
  LogTree& operator=(const LogTree&) = delete;

  // The logger of that name, made (with its missing ancestors) on first use.
  Logger logger(std::string_view name);

 private:
  friend class Logger;
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::unique_ptr<Logger::Node>, std::less<>> nodes_;
};

struct Logger::Node {
  std::string name;
  Node* parent = nullptr;
  std::atomic<int> level{0};  // 0: not set
  std::atomic<bool> propagate{true};
  std::vector<std::shared_ptr<Handler>> handlers;  // under the tree's lock
};

// The engine logger's size limit and backups of "morva.log".
inline constexpr std::uint64_t LOG_MAX_BYTES = 1'000'000;
inline constexpr int LOG_BACKUPS = 5;
inline constexpr std::string_view LOG_FILE_NAME = "morva.log";

// Points the engine logger "morva" of `tree` at its one destination: level
// `level`, no propagation to the root, every earlier handler detached, then
// one handler carrying a new ScrubbingFilter and a JsonLinesFormatter. With
// `log_dir` the lines go to "morva.log" there (the folder and its parents
// made when missing, the file appended to and rotated at LOG_MAX_BYTES with
// LOG_BACKUPS backups); without, to standard error. Returns the filter, whose
// count of dropped records may be read. A folder or file that cannot be made
// or opened is MorvaError E_WRITE_FAILED ("log_folder", "log_file"), and the
// logger is left without a handler.
std::shared_ptr<ScrubbingFilter> configure_logging(
    LogTree& tree, Level level = Level::INFO,
    const std::optional<std::filesystem::path>& log_dir = std::nullopt);

}  // namespace morva::logging_setup
