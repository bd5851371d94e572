// The log gate. It is a gate, not a redactor: a record that could carry user
// data is dropped whole and only counted; nothing is masked or rewritten. The
// typed logging calls (record.hpp) already refuse such records when they are
// compiled; the gate is what stands between a forwarded record of a worker or
// analysis process and the log file, and it checks every record the same way.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "morva/logging_setup/record.hpp"

namespace morva::logging_setup {

// The extra-field names a record may carry (the members of Extra).
inline constexpr std::array<std::string_view, 17> ALLOWED_EXTRA = {
    "cells",  "cols",       "correlation_id", "count",     "duration_ms", "error_code",
    "family", "file_id",    "job_id",         "parts",     "phase",       "profile_id",
    "rows",   "size_bytes", "strategy",       "target_id", "version"};

bool is_allowed_extra(std::string_view name);

// 1 to 64 characters of [A-Za-z0-9_.:-]: no "/", so a path never passes.
bool is_log_token(std::string_view text);

// A number (of any value) or a boolean; a string only when `allow_str` and it
// is a log token; nothing else.
bool is_safe_scalar(const nlohmann::json& value, bool allow_str);

// A handler's filter; true lets the record through.
class Filter {
 public:
  virtual ~Filter() = default;
  virtual bool filter(const Record& record) = 0;
};

// Thread-safe: its only state is the atomic count of dropped records.
class ScrubbingFilter final : public Filter {
 public:
  bool filter(const Record& record) override;
  // The verdict, without counting: the message is a string; every argument a
  // number or boolean; every extra field allowed by name with a safe scalar
  // (tokens admitted) as its value.
  static bool is_safe(const Record& record);
  std::uint64_t dropped() const { return dropped_.load(); }

 private:
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace morva::logging_setup
