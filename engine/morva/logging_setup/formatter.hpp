// The one line format of the log: a JSON object per record, members in this
// order: "ts" (UTC, milliseconds, "+00:00"), "level", "logger", "msg", the
// record's extra fields in their order, then for an attached exception only
// "exc_type" and, for an engine error, "error_code". An exception's message
// and stack are never written: they may hold values.
#pragma once

#include <chrono>
#include <string>

#include "morva/logging_setup/record.hpp"

namespace morva::logging_setup {

class Formatter {
 public:
  virtual ~Formatter() = default;
  // The line without its line break. May throw (a template that does not
  // fit its arguments); the handler reports that and loses the line.
  virtual std::string format(const Record& record) const = 0;
};

// Stateless, so one instance may serve many threads. Members are separated by
// ", " and names from values by ": "; text outside ASCII is written as UTF-8
// (invalid bytes as U+FFFD). A number that is not finite has no JSON form: it
// is written as the text Python gives it ("nan", "inf", "-inf").
class JsonLinesFormatter final : public Formatter {
 public:
  std::string format(const Record& record) const override;
};

// "2026-01-02T03:04:05.678+00:00", the milliseconds truncated.
std::string format_timestamp(std::chrono::system_clock::time_point when);

}  // namespace morva::logging_setup
