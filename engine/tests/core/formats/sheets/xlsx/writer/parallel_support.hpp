// What the tests of the parallel passes share: a big worksheet with the
// features that make splitting hard, a rule source that records what it is
// asked, and looks at the processes and files a pass may leave behind.
#pragma once

#include <dirent.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/core/formats/sheets/xlsx/writer/workbook_support.hpp"

namespace morva::core::formats::sheets::xlsx::testing {

// The child role of a stand-in pool parent (see child_main.cpp).
inline constexpr std::string_view PROBE_ROLE = "test-pool-parent";

// `rows` data rows below a header row, six columns: A a shared string, B an
// inline string, C a number (every 7th a date under a date style, every 50th
// an empty styled cell), D a shared formula with cached values, E a number
// and F a shared string outside the zones. Every third row tag and every
// other cell carry no reference, so positions come only from counting.
inline std::string big_sheet(int rows) {
  std::string x;
  x.reserve(static_cast<std::size_t>(rows) * 200);
  x += "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>";
  for (int i = 0; i < rows; ++i) {
    const std::string r = std::to_string(i + 2);
    const bool ref = i % 2 == 0;
    auto at = [&](const char* col) {
      return ref ? std::string(" r=\"") + col + r + "\"" : std::string();
    };
    x += i % 3 == 0 ? "<row>" : "<row r=\"" + r + "\" spans=\"1:6\">";
    x += "<c" + at("A") + " t=\"s\"><v>" + std::to_string(2 + i % 40) + "</v></c>";
    x +=
        "<c" + at("B") + " t=\"inlineStr\"><is><t>name" + std::to_string(i % 500) + "</t></is></c>";
    if (i % 50 == 49) {
      x += "<c" + at("C") + " s=\"3\"/>";
    } else if (i % 7 == 0) {
      x += "<c" + at("C") + " s=\"1\"><v>" + std::to_string(40000 + i % 30) + "</v></c>";
    } else {
      x += "<c" + at("C") + "><v>" + std::to_string(i % 97) + "</v></c>";
    }
    if (i == 0) {
      x += "<c r=\"D2\"><f t=\"shared\" ref=\"D2:D" + std::to_string(rows + 1) +
           "\" si=\"0\">C2*2</f><v>0</v></c>";
    } else {
      x += "<c" + at("D") + "><f t=\"shared\" si=\"0\"/><v>" + std::to_string(i) + "</v></c>";
    }
    x += "<c" + at("E") + "><v>" + std::to_string(i) + "</v></c>";
    x += "<c" + at("F") + " t=\"s\"><v>" + std::to_string(42 + i % 5) + "</v></c>";
    x += "</row>";
  }
  return worksheet(x);
}

inline std::vector<std::string> big_strings() {
  std::vector<std::string> sst{"Name", "Person"};
  for (int k = 0; k < 40; ++k) sst.push_back("s" + std::to_string(k));
  for (int k = 0; k < 5; ++k) sst.push_back("keep" + std::to_string(k));
  return sst;
}

// Targets z1, z2, z3 on columns A, B and C below the header.
inline SheetZones big_zones(int rows) {
  SheetZones z("s1");
  z.add(0, "z1", 2, 1, rows + 1, 1);
  z.add(1, "z2", 2, 2, rows + 1, 2);
  z.add(2, "z3", 2, 3, rows + 1, 3);
  z.finish();
  return z;
}

// The rule of RuleSource, recording every question and every repeat.
class RecordingSource final : public ReplacementSource {
 public:
  struct Asked {
    std::string target;
    Where where;
    Raw raw;
    friend bool operator==(const Asked&, const Asked&) = default;
  };
  std::vector<Asked> asked;
  std::map<std::string, int> repeats;  // "tid:replaced|kept"

  std::optional<Value> replacement_for(const LocatedValue& located) override {
    asked.push_back({located.target_id(), located.where(), located.value().raw()});
    return rule_.fake_for(located);
  }
  std::optional<Value> fake_for(const LocatedValue& located) override {
    return rule_.fake_for(located);
  }
  void repeat(const std::string& target_id, bool replaced) override {
    ++repeats[target_id + (replaced ? ":replaced" : ":kept")];
  }

 private:
  RuleSource rule_;
};

// The children of this process, running or not yet reaped.
inline std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    pid_t pid;
    while (in >> pid) out.push_back(pid);
  }
  return out;
}

// True when this process has no child at all, not even an unreaped one.
inline bool no_children_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

inline std::vector<std::string> shard_files_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("morva-shard-")) out.push_back(name);
  }
  return out;
}

}  // namespace morva::core::formats::sheets::xlsx::testing
