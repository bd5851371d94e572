// The one restore's workspace on its own: which slots it holds and in what
// order, when a slot's private folder goes (never under a reader that still
// holds it), the limit of originals, and that every change of the inputs
// drops the restored output.
#include "morva/api/routes/restore_workspace.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;

class Workspace : public ::testing::Test {
 protected:
  // A received file in a private folder of its own under the scratch folder.
  SlotPtr slot(const std::string& name) {
    storage::tempdirs::JobDir folder = storage::tempdirs::create(scratch_.path());
    const fs::path copy = folder.path() / "input.xlsx";
    std::ofstream(copy) << name;
    return std::make_shared<RestoreSlot>(std::move(folder), copy, name);
  }
  // An output in a private folder of its own, recorded in the workspace.
  fs::path output() {
    storage::tempdirs::JobDir folder = storage::tempdirs::create(scratch_.path());
    const fs::path file = folder.path() / "restored.xlsx";
    std::ofstream(file) << "restored";
    ws_.set_output(std::move(folder), file);
    return file;
  }
  static bool exists(const SlotPtr& s) { return fs::exists(s->path()); }
  std::vector<std::string> originals() const {
    std::vector<std::string> names;
    for (const SlotPtr& s : ws_.inputs().originals) names.push_back(s->name());
    return names;
  }
  std::size_t folders() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(scratch_.path()), fs::directory_iterator()));
  }

  morva::testing::ScratchDir scratch_;
  RestoreWorkspace ws_;
};

TEST_F(Workspace, ASlotAReaderHoldsOutlivesItsReplacementAndTheClear) {
  ws_.put(ROLE_DERIVED, slot("first"));
  SlotPtr reading = ws_.inputs().derived;
  ws_.put(ROLE_DERIVED, slot("second"));
  EXPECT_EQ(ws_.inputs().derived->name(), "second");
  EXPECT_TRUE(exists(reading));  // still read
  const fs::path gone = reading->path();
  reading.reset();
  EXPECT_FALSE(fs::exists(gone));  // the last reference closed it

  SlotPtr second = ws_.inputs().derived;
  ws_.clear();
  EXPECT_EQ(ws_.inputs().derived, nullptr);
  EXPECT_TRUE(exists(second));
  second.reset();
  EXPECT_EQ(folders(), 0u);
  ws_.clear();  // clearing an empty workspace is no error
}

TEST_F(Workspace, OriginalsKeepTheirOrderUpToTheLimitAndAPlainOneReplacesThemAll) {
  ws_.put(ROLE_DERIVED, slot("derived"));
  std::vector<std::string> names;
  for (int i = 0; i < static_cast<int>(MAX_ORIGINALS); ++i) {
    names.push_back("o" + std::to_string(i));
    ws_.add_original(slot(names.back()));
  }
  EXPECT_EQ(originals(), names);
  const fs::path out = output();
  SlotPtr refused = slot("eleventh");
  EXPECT_MORVA_ERROR(ws_.add_original(refused), core::ErrorCode::INVALID_PLAN, "too_many_files");
  EXPECT_EQ(originals(), names);
  EXPECT_EQ(ws_.inputs().out, out);  // a refusal changes nothing
  EXPECT_TRUE(exists(refused));      // and the caller still holds its slot
  refused.reset();

  // A whole set is refused before any of it enters.
  std::vector<SlotPtr> eleven;
  for (int i = 0; i <= static_cast<int>(MAX_ORIGINALS); ++i) eleven.push_back(slot("x"));
  EXPECT_MORVA_ERROR(ws_.put_originals(eleven), core::ErrorCode::INVALID_PLAN, "too_many_files");
  EXPECT_EQ(originals(), names);
  eleven.clear();

  ws_.put(ROLE_ORIGINAL, slot("alone"));
  EXPECT_EQ(originals(), std::vector<std::string>{"alone"});
  EXPECT_EQ(ws_.inputs().derived->name(), "derived");
  EXPECT_EQ(folders(), 2u);  // the ten went with their folders
}

TEST_F(Workspace, EveryChangeOfTheInputsDropsTheOutput) {
  const auto key = [] { return base::SecretBytes{'M', 'O', 'R', 'V', 'A', 'K', 'E', 'Y'}; };
  struct Case {
    const char* label;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a derived file", [&] { ws_.put(ROLE_DERIVED, slot("d")); }},
      {"an original", [&] { ws_.put(ROLE_ORIGINAL, slot("o")); }},
      {"one more original", [&] { ws_.add_original(slot("o")); }},
      {"a job's originals",
       [&] {
         ws_.put_originals({slot("a"), slot("b")});
       }},
      {"a Key", [&] { ws_.set_key(key()); }},
      {"a saved job's Key",
       [&] {
         ws_.set_key_and_job(key(), SavedJobLink{"/jobs", "March"});
       }},
      {"the next restore", [&] { output(); }},
      {"a clear", [&] { ws_.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path out = output();
    c.change();
    EXPECT_NE(ws_.inputs().out, out);
    EXPECT_FALSE(fs::exists(out.parent_path()));
  }
  // Linking to a job alone leaves the output.
  const fs::path out = output();
  ws_.set_job(SavedJobLink{"/jobs", "April"});
  EXPECT_EQ(ws_.inputs().out, out);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
