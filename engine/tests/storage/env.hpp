// Test helpers of the storage tests: environment variables set for one scope
// and file modes and times read or set without following links.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/files.hpp"

namespace morva::storage::testing {

// Sets (or, with nullopt, unsets) a variable and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

using morva::testing::mode_of;

// Sets a path's own modification time to `age` seconds ago (negative: in
// the future), without following a link.
inline void set_age(const std::filesystem::path& path, double age) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const double when = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - age;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
  times[0].tv_nsec = times[1].tv_nsec =
      static_cast<long>((when - static_cast<double>(static_cast<time_t>(when))) * 1e9);
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

}  // namespace morva::storage::testing
