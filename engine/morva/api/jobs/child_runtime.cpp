/*
 * Sets a child process up from its start arguments and carries its traffic to the engine.
 * start_child checks the arguments, takes over the descriptors and builds the ChildLink, then
 * points the log tree at the link's ChildOut. Log records, item counts and the memory guard's
 * error message all pass through ChildOut::send_encoded, whose lock keeps frames from different
 * threads apart. The handler, the token and the guard hold plain references to that ChildOut, so
 * it must outlive them.
 */
#include "morva/api/jobs/child_runtime.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <typeinfo>

#include "morva/core/errors.hpp"
#include "morva/core/procwatch.hpp"
#include "morva/logging_setup/gate.hpp"
#include "morva/logging_setup/record.hpp"
#include "morva/platform/pool.hpp"
#include "morva/platform/process.hpp"
#include "morva/platform/threads.hpp"

namespace morva::api {
namespace {

using logging_setup::Record;

// Encodes a record as the log message; the handler's "line" is then the
// message's bytes, which the forward handler sends as one frame.
class LogMessageFormatter final : public logging_setup::Formatter {
 public:
  std::string format(const Record& record) const override {
    Value extras = Value::object();
    for (const auto& [name, value] : record.extra)
      if (logging_setup::is_allowed_extra(name)) extras[name] = value;
    const std::string text = record.message.get<std::string>();
    // Without arguments the text is sent as it stands, so a percent sign in it, as in "50% done",
    // is not taken for a placeholder.
    const bool no_args = record.args.is_null() || (record.args.is_array() && record.args.empty());
    Value message = Value::array();
    message.push_back("log");
    message.push_back(record.level);
    message.push_back(record.logger);
    message.push_back(no_args ? text : logging_setup::percent_format(text, record.args));
    message.push_back(std::move(extras));
    return encode_message(message);
  }
};

class ForwardHandler final : public logging_setup::Handler {
 public:
  explicit ForwardHandler(ChildOut& out) : out_(out) {
    add_filter(std::make_shared<logging_setup::ScrubbingFilter>());
    set_formatter(std::make_shared<LogMessageFormatter>());
  }

 protected:
  void emit(std::string_view line) override { out_.send_encoded(line); }

 private:
  ChildOut& out_;
};

}  // namespace

std::optional<std::string_view> child_arg(
    const std::vector<std::pair<std::string, std::string>>& args, std::string_view key) {
  for (const auto& [k, v] : args)
    if (k == key) return std::string_view(v);
  return std::nullopt;
}

int child_int_arg(const std::vector<std::pair<std::string, std::string>>& args,
                  std::string_view key) {
  const auto text = child_arg(args, key);
  // Empty text needs its own test: strtol would return 0 with `end` on the terminator, and 0 is a
  // valid descriptor.
  if (!text || text->empty()) return -1;
  // The parsed text must outlive `end`, which points into it.
  const std::string digits(*text);
  char* end = nullptr;
  const long v = std::strtol(digits.c_str(), &end, 10);
  // Trailing characters refuse the whole text, so "12" gives 12 but "12x" gives -1. The upper
  // bound of 1,073,741,824 keeps the cast to int from overflowing.
  if (end == nullptr || *end != '\0' || v < 0 || v > (1L << 30)) return -1;
  return static_cast<int>(v);
}

std::unique_ptr<ChildLink> start_child(
    const std::vector<std::pair<std::string, std::string>>& args) {
  platform::ignore_sigpipe();
  const int socket = child_int_arg(args, SOCKET_ARG);
  const int flag_fd = child_int_arg(args, FLAG_ARG);
  const int engine = child_int_arg(args, ENGINE_ARG);
  // Descriptor 0 is acceptable, but process id 0 is not, hence the different comparisons.
  if (socket < 0 || flag_fd < 0 || engine <= 0) return nullptr;
  struct stat st {};
  // The number comes from the arguments alone, so it must prove to be an open socket before
  // MessagePipe takes it over.
  if (::fstat(socket, &st) != 0 || !S_ISSOCK(st.st_mode)) return nullptr;
  // Inherited without the mark; with it, a pool this child starts never
  // holds the engine's pipe open after the child is gone.
  ::fcntl(socket, F_SETFD, FD_CLOEXEC);
  core::exit_with(static_cast<pid_t>(engine));
  MessagePipe pipe(socket);
  std::shared_ptr<core::ProcessFlag> flag;
  try {
    flag = core::ProcessFlag::adopt(flag_fd);
  } catch (const core::MorvaError&) {
    return nullptr;
  }
  // The link lives on the heap because the log handler keeps a reference to `out`; its address
  // must stay the same when the caller receives the link.
  auto link = std::make_unique<ChildLink>(std::move(pipe), std::move(flag));
  forward_logs(link->logs, link->out);
  return link;
}

double rss_mb() {
  std::FILE* f = std::fopen("/proc/self/statm", "re");
  if (f == nullptr) return 0.0;
  unsigned long size = 0;
  unsigned long resident = 0;
  // The second figure in statm is the resident set in pages: 25,600 pages of 4,096 bytes give
  // 100.0 MB. On failure the 0.0 stays below any positive limit, so the guard does not fire.
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (n != 2) return 0.0;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return 0.0;
  return static_cast<double>(resident) * static_cast<double>(page) / 1048576.0;
}

bool memory_over(double rss, std::int64_t limit_mb) {
  // With a limit of 1000 MB the threshold is 900 MB: 900.0 is not over, 900.1 is.
  return rss > static_cast<double>(limit_mb) * MEMORY_SHARE;
}

void ChildOut::send(const Value& message) {
  send_encoded(encode_message(message));
}

void ChildOut::send_encoded(std::string_view bytes) {
  // Locked by hand and not with a guard, so that a failed send exits with the lock still held and
  // no other thread can write after a half-sent frame.
  lock_.lock();
  try {
    platform::send_frame(pipe_.fd(), bytes);
  } catch (...) {
    ::_exit(1);
  }
  lock_.unlock();
}

std::optional<Value> ChildOut::receive() {
  try {
    // Reads without taking the lock, since a wait for the engine's next message would otherwise
    // block every sender.
    return pipe_.receive();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

void ChildOut::close() {
  // Waits for a frame in progress, so the pipe is not closed in the middle of a send.
  std::lock_guard guard(lock_);
  pipe_.close();
}

ChildToken::ChildToken(std::shared_ptr<core::Flag> event, ChildOut& out,
                       std::function<double()> clock)
    : core::CancelToken(std::move(event)), out_(out), clock_(std::move(clock)) {
  if (!clock_) {
    clock_ = [] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  }
}

void ChildToken::check(std::int64_t items) {
  // The base check runs first; if it throws, no item count goes out.
  core::CancelToken::check(items);
  const double now = clock_();
  // After a send at 10.0 s, a check at 10.1 s stays silent and one at 10.25 s sends again. `sent_`
  // lets the first check through whatever the clock reads.
  if (!sent_ || now - last_ >= ITEMS_EVERY) {
    sent_ = true;
    last_ = now;
    out_.send(Value::array({"items", this->items()}));
  }
}

std::shared_ptr<logging_setup::Handler> forward_handler(ChildOut& out) {
  return std::make_shared<ForwardHandler>(out);
}

void forward_logs(logging_setup::LogTree& tree, ChildOut& out) {
  auto root = tree.logger("");
  // Handlers already on the root must go first, or records would also reach them besides the
  // engine.
  root.clear_handlers();
  root.add_handler(forward_handler(out));
  root.set_level(logging_setup::Level::INFO);
}

void start_memory_guard(std::int64_t limit_mb, ChildOut& out) {
  // The thread is detached and keeps `out` by reference, so `out` must last until the process
  // ends. It sleeps before it measures, so the first reading comes one interval after the start.
  std::thread([limit_mb, &out] {
    platform::name_this_thread("morva-memory");
    for (;;) {
      std::this_thread::sleep_for(MEMORY_EVERY);
      if (memory_over(rss_mb(), limit_mb)) {
        out.send(error_message(core::ErrorCode::OUT_OF_MEMORY));
        ::_exit(OOM_EXIT);
      }
    }
  }).detach();
}

Value error_message(const core::MorvaError& error) {
  // Goes through JSON text, so the result is a Value built afresh from what to_dict gives.
  return Value::array({"error", Value::parse(error.to_dict().dump())});
}

Value error_message(core::ErrorCode code) {
  Value error = Value::object();
  error["code"] = std::string(core::to_string(code));
  error["params"] = Value::object();
  return Value::array({"error", std::move(error)});
}

std::string failure_type_name(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // Falls back to the mangled name when demangling fails. The copy is made before `plain` is
  // freed, and freeing a null pointer does nothing.
  std::string name = status == 0 && plain != nullptr ? plain : mangled;
  std::free(plain);
  // Only characters a log token admits, so the name passes the gate.
  for (char& c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == ':' ||
          c == '-'))
      c = '_';
  // Each unsuitable character was replaced by one underscore, as "Foo<int>" becomes "Foo_int_", so
  // the cut counts the characters as sent.
  return name.substr(0, 64);
}

}  // namespace morva::api
