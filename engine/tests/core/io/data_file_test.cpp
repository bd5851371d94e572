// The one loader of the engine's data files: which check refuses which file,
// each under the caller's own reason, for plain text and for JSON alike.
#include "morva/core/io/data_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "morva/core/errors.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::io {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;

// A distinct reason per check, so a test sees which check refused.
constexpr DataFileReasons kReasons{
    .missing = "r_missing",
    .unreadable = "r_unreadable",
    .byte_order_mark = "r_bom",
    .not_utf8 = "r_not_utf8",
    .not_json = "r_not_json",
};

// What stands at the path when the loader is called; NOTHING leaves it absent.
enum class Shape { FILE, FOLDER, NOTHING };

// Text and JSON have separate expected reasons because valid UTF-8 text can still fail as JSON.
struct Case {
  const char* name;
  Shape shape;
  std::string bytes;
  const char* text_reason;  // nullptr: read_data_text accepts it
  const char* json_reason;  // nullptr: read_data_json accepts it
};

class DataFileTest : public ::testing::TestWithParam<Case> {};

// Each case runs both loaders on the same path. An accepted text must come back byte for byte, and
// accepted JSON must equal a direct parse of the same bytes.
TEST_P(DataFileTest, RefusesWithTheCallersReason) {
  const Case& c = GetParam();
  morva::testing::ScratchDir dir;
  const fs::path file = dir.path("data.json");
  if (c.shape == Shape::FILE) dir.write("data.json", c.bytes);
  if (c.shape == Shape::FOLDER) fs::create_directory(file);
  if (c.text_reason == nullptr) {
    EXPECT_EQ(read_data_text(file, kReasons), c.bytes);
  } else {
    EXPECT_MORVA_ERROR(read_data_text(file, kReasons), ErrorCode::INTERNAL, c.text_reason);
  }
  if (c.json_reason == nullptr) {
    EXPECT_EQ(read_data_json(file, kReasons), nlohmann::json::parse(c.bytes));
  } else {
    EXPECT_MORVA_ERROR(read_data_json(file, kReasons), ErrorCode::INTERNAL, c.json_reason);
  }
}

// The JSON loader refuses on encoding before it parses: the marked file holds a valid {} after its
// mark, yet gives r_bom. An empty file is valid text but not JSON. The byte 0xFC cannot occur in
// UTF-8, and a final 0xC3 lacks its second byte. The literal in utf8_text is split because the b
// and e after \xb8 would be read as more hex digits. Case names become test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, DataFileTest,
    ::testing::Values(Case{"json", Shape::FILE, R"({"a": ["x", "\u00e8"], "b": 1})", nullptr,
                           nullptr},
                      Case{"utf8_text", Shape::FILE,
                           "M\xc3\xbcller\nK\xc3\xb8"
                           "benhavn\n",
                           nullptr, "r_not_json"},
                      Case{"empty", Shape::FILE, "", nullptr, "r_not_json"},
                      Case{"broken_json", Shape::FILE, R"({"a": )", nullptr, "r_not_json"},
                      Case{"byte_order_mark", Shape::FILE, "\xEF\xBB\xBF{}", "r_bom", "r_bom"},
                      // A mark further in is a character like any other (U+FEFF).
                      Case{"inner_mark", Shape::FILE, "[\"\xEF\xBB\xBF\"]", nullptr, nullptr},
                      Case{"latin1", Shape::FILE, "[\"M\xfcller\"]", "r_not_utf8", "r_not_utf8"},
                      Case{"cut_sequence", Shape::FILE, "roma\n\xc3", "r_not_utf8", "r_not_utf8"},
                      Case{"missing", Shape::NOTHING, "", "r_missing", "r_missing"},
                      Case{"folder", Shape::FOLDER, "", "r_unreadable", "r_unreadable"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(DataFileParamsTest, TheCallersParamsNameTheFileNeverItsPath) {
  morva::testing::ScratchDir dir;
  // The leading mark is there to make the read fail, so that there is an error to inspect.
  const fs::path file = dir.write("places.txt", "\xEF\xBB\xBFroma\n");
  const std::optional<MorvaError> error = morva::testing::thrown_error([&] {
    read_data_text(file, kReasons, {{"list", std::string("places")}});
  });
  // Stops here if nothing was thrown, since the lines below dereference the error.
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(morva::testing::error_text_param(*error, "list"), "places");
  // Searches the error's full text form, so the scratch folder would be found in any part that
  // form prints.
  EXPECT_EQ(error->repr().find(dir.path().string()), std::string::npos) << error->repr();
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::io
