// The worker job "cross" in a real worker process of the test program, on
// real files: the api fixtures (one of them encrypted) and delimited files
// each test writes.
#include "morva/api/jobs/cross_job.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "morva/api/jobs/worker.hpp"
#include "morva/core/errors.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using core::ErrorCode;

// The password of the encrypted fixture.
constexpr const char* LOCKED_PASSWORD = "Secret-Pass1";

Value member(const fs::path& path, Value password, Value columns = Value::array(),
             Value ranges = Value::array()) {
  Value m = Value::object();
  m["path"] = path.string();
  m["password"] = std::move(password);
  m["columns"] = std::move(columns);
  m["ranges"] = std::move(ranges);
  return m;
}

Value column(const char* sheet, int col) {
  Value c = Value::object();
  c["sheet"] = sheet;
  c["col"] = col;
  return c;
}

class CrossJob : public ::testing::Test {
 protected:
  CrossJob() { fs::create_directory(job_dir()); }

  fs::path job_dir() const { return scratch_.path() / "job"; }

  // Orders of a shop: two of the fixture's customers stand in column 3,
  // outside every zone of this file.
  fs::path orders() const {
    const fs::path path = scratch_.path() / "orders.csv";
    std::ofstream(path) << "Ordine,Importo,Referente\n1,10,Mario Rossi\n2,20,anna colombo\n"
                           "3,5,Someone Else\n4,7,  MARIO ROSSI \n";
    return path;
  }

  Outcome run(const Value& members, const fs::path& tmp) {
    RemoteToken token;
    return workers_.run("cross", Value::array({members, tmp.string()}), token, core::null_sink,
                        2048);
  }

  morva::testing::ScratchDir scratch_;
  Workers workers_;
};

TEST_F(CrossJob, FindsAZoneTextOfOneFileOutsideTheZonesOfAnother) {
  // The encrypted workbook's names column (A, under the header of row 2) is
  // its zone; the orders file has no zone at all and still takes part.
  const Value members = Value::array({member(morva::testing::fixture("api", "locked.xlsx"),
                                             LOCKED_PASSWORD, Value::array({column("s1", 1)})),
                                      member(orders(), nullptr)});
  const Outcome outcome = run(members, job_dir());
  ASSERT_TRUE(outcome.error.is_null()) << outcome.error.dump();
  EXPECT_EQ(outcome.result, Value::parse(R"({"files": [
      [],
      [{"group": "s1:3", "label": "Referente", "count": 3}]]})"));
  // One owner-only folder per member, left for the caller to remove.
  for (const char* name : {"f1", "f2"}) {
    struct stat st {};
    ASSERT_EQ(::stat((job_dir() / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << name;
  }
}

TEST_F(CrossJob, EveryMemberGetsItsListAndZonesOfBothSidesCount) {
  // The orders' zone is its column 3: the workbook's names column now holds
  // two of its texts outside the workbook's own zone (a range over the
  // cities). The delimited copy of the workbook has no zone: it holds those
  // two names and every city the workbook's zone replaces.
  const Value members = Value::array(
      {member(morva::testing::fixture("api", "book.xlsx"), nullptr, Value::array(),
              Value::parse(R"([{"sheet": "s1", "row1": 3, "col1": 3, "row2": 10, "col2": 3}])")),
       member(orders(), nullptr, Value::array({column("s1", 3)})),
       member(morva::testing::fixture("api", "book.csv"), nullptr)});
  const Outcome outcome = run(members, job_dir());
  ASSERT_TRUE(outcome.error.is_null()) << outcome.error.dump();
  EXPECT_EQ(outcome.result, Value::parse(R"({"files": [
      [{"group": "s1:1", "label": "Nome", "count": 2}],
      [],
      [{"group": "s1:1", "label": "Nome", "count": 2},
       {"group": "s1:3", "label": "Citta", "count": 8}]]})"));
}

struct FailCase {
  std::string name;
  // Edits the members the case starts from (the encrypted fixture with its
  // zone, then the orders file) or the job folder.
  std::function<void(Value& members, fs::path& tmp)> edit;
  ErrorCode code;
  const char* reason;
};

class CrossJobFails : public CrossJob, public ::testing::WithParamInterface<FailCase> {};

TEST_P(CrossJobFails, WithTheCodeOfItsCause) {
  Value members = Value::array({member(morva::testing::fixture("api", "locked.xlsx"),
                                       LOCKED_PASSWORD, Value::array({column("s1", 1)})),
                                member(orders(), nullptr)});
  fs::path tmp = job_dir();
  GetParam().edit(members, tmp);
  const Outcome outcome = run(members, tmp);
  EXPECT_MORVA_ERROR(outcome_or_raise(outcome), GetParam().code, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, CrossJobFails,
    ::testing::Values(
        FailCase{"missing_file", [](Value& m, fs::path&) { m[1]["path"] = "/no/such/orders.csv"; },
                 ErrorCode::FILE_NOT_FOUND, ""},
        FailCase{"wrong_password", [](Value& m, fs::path&) { m[0]["password"] = "not it"; },
                 ErrorCode::BAD_PASSWORD, ""},
        FailCase{"no_password", [](Value& m, fs::path&) { m[0]["password"] = nullptr; },
                 ErrorCode::FILE_ENCRYPTED, ""},
        FailCase{"unknown_sheet",
                 [](Value& m, fs::path&) { m[1]["columns"] = Value::array({column("s9", 1)}); },
                 ErrorCode::INVALID_PLAN, "unknown_sheet"},
        FailCase{"bad_column",
                 [](Value& m, fs::path&) { m[1]["columns"] = Value::array({column("s1", 99)}); },
                 ErrorCode::INVALID_PLAN, "bad_column"},
        FailCase{"member_without_ranges", [](Value& m, fs::path&) { m[1].erase("ranges"); },
                 ErrorCode::INTERNAL, "bad_job_args"},
        FailCase{"member_not_a_map", [](Value& m, fs::path&) { m[1] = "orders.csv"; },
                 ErrorCode::INTERNAL, "bad_job_args"},
        FailCase{"no_job_folder", [](Value&, fs::path& tmp) { tmp /= "missing"; },
                 ErrorCode::INTERNAL, "bad_job_folder"},
        FailCase{"member_folder_exists",
                 [](Value&, fs::path& tmp) { fs::create_directory(tmp / "f2"); },
                 ErrorCode::INTERNAL, "bad_job_folder"}),
    [](const auto& info) { return info.param.name; });

TEST_F(CrossJob, ACancelledCheckEndsCancelled) {
  RemoteToken token;
  token.cancel();
  const Value members = Value::array({member(morva::testing::fixture("api", "book.xlsx"), nullptr,
                                             Value::array({column("s1", 1)})),
                                      member(orders(), nullptr)});
  const Outcome outcome = workers_.run("cross", Value::array({members, job_dir().string()}), token,
                                       core::null_sink, 2048);
  EXPECT_MORVA_ERROR(outcome_or_raise(outcome), ErrorCode::CANCELLED, "");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
