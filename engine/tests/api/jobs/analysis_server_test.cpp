// The engine's own analysis server in a real analysis process of the test
// program: check, samples and the linked-files comparison on the process's
// copies of the api fixtures, compared with the same work done here on a copy
// of our own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "morva/api/jobs/analysis.hpp"
#include "morva/api/routes/export_check.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
namespace sheets = core::formats::sheets;
using core::ErrorCode;

constexpr const char* LOCKED_PASSWORD = "Secret-Pass1";
const std::vector<std::uint8_t> SECRET(32, 5);

fs::path fixture(const char* name) {
  return morva::testing::fixture("api", name);
}

// Names and e-mails of the fixture's customers as one zone, the cities as
// another.
const Value COLUMNS = Value::parse(R"([
    {"sheet": "s1", "col": 1, "zone": "people"},
    {"sheet": "s1", "col": 2, "zone": "people"},
    {"sheet": "s1", "col": 3, "zone": "towns"}])");

class AnalysisServer : public ::testing::Test {
 protected:
  AnalysisServer() { analyst_.start(2048); }

  Value call(const std::string& op, const std::string& key, const fs::path& path,
             const Value& password, const Value& args) {
    return analyst_.call(op, key, path.string(), password, folder(key), args);
  }

  // The folder of the process's copy of a file, as the routes make it.
  std::string folder(const std::string& key) {
    const fs::path dir = scratch_.path() / key;
    fs::create_directories(dir);
    return dir.string();
  }

  // A copy of our own, opened as the engine's check copy is.
  sheets::SheetsFile& own_copy(const fs::path& path, const std::optional<std::string>& password) {
    own_.push_back(sheets_adapter().open(path, password, scratch_.path()));
    sheets::SheetsFile& sf = sheets::as_sheets(*own_.back());
    sf.use_index = true;
    return sf;
  }

  morva::testing::ScratchDir scratch_;
  Analyst analyst_;
  std::vector<std::unique_ptr<core::formats::OpenFile>> own_;
};

TEST_F(AnalysisServer, CheckAndSamplesAnswerAsOnTheEnginesOwnCopy) {
  sheets::SheetsFile& mine = own_copy(fixture("locked.xlsx"), LOCKED_PASSWORD);
  CheckCache cache;
  const NumericColumns numeric = {{"s1", 3}};
  EXPECT_EQ(call("check", "f1", fixture("locked.xlsx"), LOCKED_PASSWORD,
                 check_request_args(COLUMNS, Value::array(), numeric)),
            check_open_file(mine, COLUMNS, Value::array(), numeric, cache));
  const Value samples = call("samples", "f1", fixture("locked.xlsx"), LOCKED_PASSWORD,
                             samples_request_args(COLUMNS, Value::array(), SECRET));
  EXPECT_EQ(samples, samples_of(mine, COLUMNS, Value::array(), SECRET));
  ASSERT_TRUE(samples["zones"].contains("people"));
  EXPECT_FALSE(samples["zones"]["people"].empty());
}

TEST_F(AnalysisServer, AKeysCopyServesItUntilItIsForgotten) {
  call("check", "f1", fixture("book.xlsx"), nullptr,
       check_request_args(COLUMNS, Value::array(), {}));
  // The open copy answers, whatever path the next request carries.
  const Value samples = call("samples", "f1", "/no/such/book.xlsx", nullptr,
                             samples_request_args(COLUMNS, Value::array(), SECRET));
  EXPECT_EQ(samples, samples_of(own_copy(fixture("book.xlsx"), std::nullopt), COLUMNS,
                                Value::array(), SECRET));
  analyst_.forget("f1");
  EXPECT_MORVA_ERROR(call("samples", "f1", "/no/such/book.xlsx", nullptr,
                          samples_request_args(COLUMNS, Value::array(), SECRET)),
                     ErrorCode::FILE_NOT_FOUND, "");
}

TEST_F(AnalysisServer, AFailedOpenKeepsNothingAndTheNextRequestOpensAgain) {
  const Value args = check_request_args(COLUMNS, Value::array(), {});
  EXPECT_MORVA_ERROR(call("check", "f1", fixture("locked.xlsx"), "not it", args),
                     ErrorCode::BAD_PASSWORD, "");
  EXPECT_EQ(call("check", "f1", fixture("locked.xlsx"), LOCKED_PASSWORD, args)["supported"], true);
}

struct RefusalCase {
  std::string name;
  std::string op;
  Value args;
  ErrorCode code;
  const char* reason;
};

class AnalysisServerRefuses : public AnalysisServer,
                              public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(AnalysisServerRefuses, WithTheCodeOfItsCause) {
  const auto pid_before = [&] {
    call("check", "f0", fixture("book.csv"), nullptr,
         check_request_args(COLUMNS, Value::array(), {}));
    return analyst_.pid();
  }();
  EXPECT_MORVA_ERROR(call(GetParam().op, "f1", fixture("book.xlsx"), nullptr, GetParam().args),
                     GetParam().code, GetParam().reason);
  // The process and its copies stay.
  EXPECT_EQ(analyst_.pid(), pid_before);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, AnalysisServerRefuses,
    ::testing::Values(
        RefusalCase{"no_zone", "check", check_request_args(Value::array(), Value::array(), {}),
                    ErrorCode::INVALID_PLAN, "no_targets"},
        RefusalCase{"unknown_sheet", "samples",
                    samples_request_args(Value::parse(R"([{"sheet": "s7", "col": 1}])"),
                                         Value::array(), SECRET),
                    ErrorCode::INVALID_PLAN, "unknown_sheet"},
        RefusalCase{"unknown_op", "suggest", Value::array({Value::array()}), ErrorCode::INTERNAL,
                    "no_job"},
        // A request the engine never builds: its own fault, named as such.
        RefusalCase{"samples_without_secret", "samples",
                    Value::array({COLUMNS, Value::array(), "not bytes"}), ErrorCode::INTERNAL,
                    "bad_job_args"}),
    [](const auto& info) { return info.param.name; });

TEST_F(AnalysisServer, CrossComparesTheCopiesOfEveryMember) {
  const fs::path orders = scratch_.path() / "orders.csv";
  std::ofstream(orders) << "Ordine,Referente\n1,Mario Rossi\n2,Paolo Greco\n3,Nessuno\n";
  const Value members = Value::array(
      {cross_request_member("f1", fixture("locked.xlsx").string(), LOCKED_PASSWORD, folder("f1"),
                            Value::parse(R"([{"sheet": "s1", "col": 1}])"), Value::array()),
       cross_request_member("f2", orders.string(), nullptr, folder("f2"), Value::array(),
                            Value::array())});
  EXPECT_EQ(
      analyst_.call("cross", "cross", "", nullptr, "", Value::array({members})),
      Value::parse(R"({"files": [[], [{"group": "s1:2", "label": "Referente", "count": 2}]]})"));
  // The members' copies are the process's copies of those files: a check of
  // f1 now needs neither its path nor its password.
  EXPECT_EQ(call("check", "f1", "/no/such/book.xlsx", nullptr,
                 check_request_args(COLUMNS, Value::array(), {}))["supported"],
            true);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
