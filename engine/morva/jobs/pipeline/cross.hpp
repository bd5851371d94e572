// The linked-files check: before several files of one session are exported
// together, the columns of each file, outside its own zones, that hold texts
// which another file's zones replace (a customer name anonymised in one
// workbook and left real in the other). Stage: pipeline — the worker's
// linked-files job and the analysis process call it on their own copies.
//
// Columns and counts only leave it; the texts it compares live in cleansing
// containers for the call alone and are emptied on every way out. Caller's
// thread; another thread stops it through the cancel token only.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "morva/core/formats/base.hpp"
#include "morva/core/model.hpp"
#include "morva/core/progress.hpp"

namespace morva::core::pipeline {

// One column of one file: the adapter's column key, its header text (user
// text: never printed) and how many of its values outside the file's zones
// equal, once normalised, a text another file's zones replace.
struct CrossColumn {
  std::string group;
  std::string label;
  std::int64_t count = 0;
  friend bool operator==(const CrossColumn&, const CrossColumn&) = default;
};

// "CrossColumn(group=s1:3, count=2)": never the label.
std::string to_string(const CrossColumn& column);
std::ostream& operator<<(std::ostream& os, const CrossColumn& column);

// One file of the check and its zones. The file is the caller's.
struct CrossMember {
  formats::OpenFile* f;
  std::vector<Target> targets;
};

// Per member, in order, its matching columns in ascending order of their key
// (an empty list when none match). A zone text takes part when, trimmed, it
// has at least CROSS_MIN_LEN characters; only text values ever match. A
// single member reads no whole file. The spreadsheet adapter's column-index
// readers are used when it offers them; any other adapter is read value by
// value. Failure: CANCELLED from `cancel`; the adapter's errors pass through.
std::vector<std::vector<CrossColumn>> cross_file_values(const formats::FormatAdapter& adapter,
                                                        const std::vector<CrossMember>& members,
                                                        CancelToken* cancel = nullptr);

}  // namespace morva::core::pipeline
