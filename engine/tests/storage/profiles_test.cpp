#include "morva/storage/profiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "morva/core/errors.hpp"
#include "tests/storage/env.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::storage {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using core::ErrorCode;
using core::Profile;
using morva::testing::read_file;
using morva::testing::ScratchDir;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

// A valid profile with `count` whole-sheet zones (none: the zones of a
// parsed one-zone profile taken away, since the parser refuses none).
Profile with_zones(std::size_t count, std::string name = "Monthly") {
  Json zones = Json::array();
  for (std::size_t i = 1; i <= std::max<std::size_t>(count, 1); ++i) {
    zones.push_back({{"id", "z" + std::to_string(i)},
                     {"selector", {{"kind", "sheet_all"}}},
                     {"sheet", "Data"}});
  }
  Profile p = core::parse_profile(Json{{"zones", zones}});
  if (count == 0) p.zones.clear();
  p.name = std::move(name);
  return p;
}

// A store on a scratch data folder, stamping times from a clock the test
// moves, its log lines in log/morva.log.
class ProfileStoreTest : public ::testing::Test {
 protected:
  ProfileStoreTest()
      : paths_(app_paths(dir_.path())), store_(paths_, logs_, [this] { return now_; }) {
    logging_setup::configure_logging(logs_, logging_setup::Level::INFO, dir_.path() / "log");
  }

  fs::path file(std::string_view id) const {
    return paths_.profiles() / (std::string(id) + ".json");
  }
  void put(std::string_view name, std::string_view bytes) {
    fs::create_directories(paths_.profiles());
    std::ofstream(paths_.profiles() / name, std::ios::binary) << bytes;
  }
  std::vector<Json> log_lines() const {
    std::vector<Json> out;
    std::ifstream in(dir_.path() / "log" / "morva.log");
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  void advance(int seconds) { now_ += std::chrono::seconds(seconds); }

  ScratchDir dir_;
  AppPaths paths_;
  logging_setup::LogTree logs_;
  // 2024-05-06T07:08:09Z and a fraction, which the stamps drop.
  Clock::time_point now_ = Clock::from_time_t(1714979289) + std::chrono::milliseconds(900);
  ProfileStore store_;
};

TEST_F(ProfileStoreTest, ANewProfileIsStoredUnderAFreshIdWithItsNameNormalised) {
  const Profile saved = store_.save(with_zones(2, " A \t b "));
  EXPECT_TRUE(is_profile_id(saved.id));
  EXPECT_EQ(saved.name, "A b");
  EXPECT_EQ(saved.created_at, "2024-05-06T07:08:09Z");
  EXPECT_EQ(saved.updated_at, saved.created_at);
  EXPECT_EQ(store_.get(saved.id), saved);
  EXPECT_TRUE(store_.exists(saved.id));

  const std::string text = read_file(file(saved.id));
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n  \"id\": \"" + saved.id +
                               "\",\n  \"name\": \"A b\",\n  \"created_at\": "
                               "\"2024-05-06T07:08:09Z\",\n  \"updated_at\": "
                               "\"2024-05-06T07:08:09Z\",\n  \"zones\": [\n    {\n"));
  EXPECT_TRUE(text.ends_with("\n}\n"));
  EXPECT_EQ(text.find(" \n"), std::string::npos);
  EXPECT_EQ(storage::testing::mode_of(file(saved.id)), 0600u);
  EXPECT_EQ(storage::testing::mode_of(paths_.profiles()), 0700u);

  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["msg"], "profile saved");
  EXPECT_EQ(lines[0]["profile_id"], saved.id);
  EXPECT_EQ(lines[0]["count"], 2);
  EXPECT_EQ(lines[0].dump().find("A b"), std::string::npos);
}

TEST_F(ProfileStoreTest, NonAsciiNamesAreWrittenAsThemselves) {
  const Profile saved = store_.save(with_zones(1, "Bilan d\xC3\xA9taill\xC3\xA9 \xE2\x82\xAC"));
  EXPECT_NE(
      read_file(file(saved.id)).find("\"name\": \"Bilan d\xC3\xA9taill\xC3\xA9 \xE2\x82\xAC\""),
      std::string::npos);
}

TEST_F(ProfileStoreTest, NamesAreNormalisedOrRefused) {
  // 120 two-byte characters count as 120, not 240.
  std::string accented;
  for (int i = 0; i < 120; ++i) accented += "\xC3\xA9";
  struct Case {
    std::string given;
    std::string stored;  // empty: refused with "bad_name"
  } cases[] = {
      {" A \t b ", "A b"},
      {"a\n\r\x0b\x0c"
       "b\xC2\x85"
       "c\xE2\x80\xA8"
       "d\x1c"
       "e\xE3\x80\x80"
       "f",
       "a b c d e f"},
      {std::string(120, 'x'), std::string(120, 'x')},
      {"\t" + accented + "\n", accented},
      {std::string(121, 'x'), ""},
      {accented + "\xC3\xA9", ""},
      {" \t\n ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    if (c.stored.empty()) {
      EXPECT_MORVA_ERROR(normalise_profile_name(c.given), ErrorCode::INVALID_PLAN, "bad_name");
      EXPECT_MORVA_ERROR(store_.save(with_zones(1, c.given)), ErrorCode::INVALID_PLAN, "bad_name");
    } else {
      EXPECT_EQ(store_.save(with_zones(1, c.given)).name, c.stored);
    }
  }
}

TEST_F(ProfileStoreTest, ZoneCountsOutsideOneTo200AreRefusedBeforeAnythingIsWritten) {
  EXPECT_EQ(store_.save(with_zones(200)).zones.size(), 200u);
  for (std::size_t count : {std::size_t{0}, std::size_t{201}}) {
    EXPECT_MORVA_ERROR(store_.save(with_zones(count)), ErrorCode::INVALID_PLAN, "no_zones");
  }
  EXPECT_EQ(store_.list().profiles.size(), 1u);
}

TEST_F(ProfileStoreTest, MalformedIdsAreNotFoundEverywhere) {
  put("ABCDEF12.json", read_file(file(store_.save(with_zones(1)).id)));
  for (std::string id : {"ABCDEF12", "abcdef1", "abcdef123", "../abcdef", "abcd/ef1", ""}) {
    SCOPED_TRACE(id);
    EXPECT_MORVA_ERROR(store_.get(id), ErrorCode::PROFILE_NOT_FOUND, "");
    EXPECT_MORVA_ERROR(store_.exists(id), ErrorCode::PROFILE_NOT_FOUND, "");
    EXPECT_MORVA_ERROR(store_.remove(id), ErrorCode::PROFILE_NOT_FOUND, "");
    EXPECT_MORVA_ERROR(store_.rename(id, "x"), ErrorCode::PROFILE_NOT_FOUND, "");
    Profile p = with_zones(1);
    p.id = id;
    if (!id.empty()) {
      EXPECT_MORVA_ERROR(store_.save(p), ErrorCode::PROFILE_NOT_FOUND, "");
    }
  }
  EXPECT_TRUE(fs::exists(paths_.profiles() / "ABCDEF12.json"));
  EXPECT_FALSE(store_.exists("0123abcd"));
  EXPECT_MORVA_ERROR(store_.get("0123abcd"), ErrorCode::PROFILE_NOT_FOUND, "");
}

TEST_F(ProfileStoreTest, StoredFilesThatCannotBeUsedAreInvalidWithTheirReason) {
  const Profile saved = store_.save(with_zones(1));
  const std::string good = read_file(file(saved.id));
  const auto with_id = [&](const std::string& id) {
    std::string text = good;
    text.replace(text.find(saved.id), saved.id.size(), id);
    return text;
  };
  std::string v2 = with_id("aaaa0002");
  v2.replace(v2.find("\"schema_version\": 1"), 19, "\"schema_version\": 2");
  std::string too_many = "{\"id\": \"aaaa0006\", \"zones\": [";
  for (int i = 1; i <= 201; ++i) {
    too_many += std::string(i > 1 ? "," : "") + R"({"id": "z)" + std::to_string(i) +
                R"(", "selector": {"kind": "sheet_all"}, "sheet": "S"})";
  }
  too_many += "]}";
  struct Case {
    const char* id;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"aaaa0001", "\xEF\xBB\xBF" + with_id("aaaa0001"), "unreadable"},
      {"aaaa0002", v2, "schema"},
      {"aaaa0003", with_id("aaaa0003").substr(0, 40), "unreadable"},
      {"aaaa0004", "{\"name\": \"\xC3\x28\", \"zones\": []}", "unreadable"},
      {"aaaa0005", with_id("bbbb0005"), "schema"},
      {"aaaa0006", too_many, "schema"},
      {"aaaa0007", "[1, 2]", "schema"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    put(std::string(c.id) + ".json", c.bytes);
    EXPECT_MORVA_ERROR(store_.get(c.id), ErrorCode::PROFILE_INVALID, c.reason);
  }
  fs::create_directory(paths_.profiles() / "aaaa0008.json");
  EXPECT_MORVA_ERROR(store_.get("aaaa0008"), ErrorCode::PROFILE_INVALID, "unreadable");
  // A pipe under a profile's name is refused at once, not waited on.
  ASSERT_EQ(::mkfifo((paths_.profiles() / "aaaa0009.json").c_str(), 0600), 0);
  EXPECT_MORVA_ERROR(store_.get("aaaa0009"), ErrorCode::PROFILE_INVALID, "unreadable");

  // Without "schema_version" the file still reads.
  std::string bare = with_id("aaaa000a");
  bare.erase(bare.find("\"schema_version\": 1,"), 20);
  put("aaaa000a.json", bare);
  EXPECT_EQ(store_.get("aaaa000a").id, "aaaa000a");
}

TEST_F(ProfileStoreTest, TheSizeLimitIsExactOnReadingAndSavingNeverMakesAnUnreadableFile) {
  const Profile saved = store_.save(with_zones(1));
  std::string text = read_file(file(saved.id));
  text.insert(text.size() - 1, PROFILE_MAX_BYTES - text.size(), ' ');
  ASSERT_EQ(text.size(), PROFILE_MAX_BYTES);
  put(saved.id + ".json", text);
  EXPECT_EQ(store_.get(saved.id).id, saved.id);
  put(saved.id + ".json", text + " ");
  EXPECT_MORVA_ERROR(store_.get(saved.id), ErrorCode::PROFILE_INVALID, "too_large");

  Profile big = with_zones(1);
  big.zones[0].options = Json{{"note", std::string(PROFILE_MAX_BYTES, 'x')}};
  EXPECT_MORVA_ERROR(store_.save(big), ErrorCode::INVALID_PLAN, "too_large");
  EXPECT_EQ(store_.list().profiles.size(), 0u);
  EXPECT_EQ(store_.list().invalid, std::vector<std::string>{saved.id});
}

TEST_F(ProfileStoreTest, AListingSkipsForeignEntriesCountsInvalidFilesAndLogsOnce) {
  EXPECT_TRUE(store_.list().profiles.empty());
  EXPECT_TRUE(store_.list().invalid.empty());
  EXPECT_TRUE(log_lines().empty());

  const Profile a = store_.save(with_zones(1, "secret name"));
  put("word.json", "{}");
  put("0123abcd.json", "{broken");
  put("abcdef12.JSON", "{}");
  put("abcdef13.txt", "{}");
  put(".abcdef14.json", "{}");
  put(".profiles.json.tmp-0123456789ab", "{}");
  fs::create_directory(paths_.profiles() / "abcdef15.json");
  const auto before = log_lines().size();

  const ProfileList listed = store_.list();
  ASSERT_EQ(listed.profiles.size(), 1u);
  EXPECT_EQ(listed.profiles[0], (ProfileSummary{a.id, "secret name", 1, a.updated_at}));
  EXPECT_EQ(listed.invalid, (std::vector<std::string>{"0123abcd", "?"}));
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back()["msg"], "profiles skipped");
  EXPECT_EQ(lines.back()["level"], "WARNING");
  EXPECT_EQ(lines.back()["count"], 2);
  EXPECT_EQ(lines.back()["error_code"], "E_PROFILE_INVALID");
  std::ostringstream printed;
  printed << listed.profiles[0];
  EXPECT_EQ(printed.str().find("secret"), std::string::npos);
}

TEST_F(ProfileStoreTest, ListingIsNewestFirstWithTiesInIdOrder) {
  Profile p = with_zones(1);
  for (const char* id : {"0000000c", "0000000a", "0000000b"}) {
    p.id = id;
    store_.save(p);
  }
  advance(5);
  p.id = "00000001";
  store_.save(p);
  std::vector<std::string> order;
  for (const auto& s : store_.list().profiles) order.push_back(s.id);
  EXPECT_EQ(order, (std::vector<std::string>{"00000001", "0000000a", "0000000b", "0000000c"}));
}

TEST_F(ProfileStoreTest, AReplacementKeepsTheStoredCreationTime) {
  Profile p = with_zones(1);
  p.id = "0000abcd";  // a well-formed id without a file creates under it
  p.created_at = "2000-01-01T00:00:00Z";
  const Profile first = store_.save(p);
  EXPECT_EQ(first.id, "0000abcd");
  EXPECT_EQ(first.created_at, "2000-01-01T00:00:00Z");

  advance(60);
  p.created_at = "1999-01-01T00:00:00Z";
  p.updated_at = "1999-01-01T00:00:00Z";
  const Profile second = store_.save(p);
  EXPECT_EQ(second.created_at, "2000-01-01T00:00:00Z");
  EXPECT_EQ(second.updated_at, "2024-05-06T07:09:09Z");

  // An invalid stored file gives way to the caller's time, then to now.
  put("0000abcd.json", "not json");
  EXPECT_EQ(store_.save(p).created_at, "1999-01-01T00:00:00Z");
  put("0000abcd.json", "not json");
  p.created_at.clear();
  EXPECT_EQ(store_.save(p).created_at, "2024-05-06T07:09:09Z");
}

TEST_F(ProfileStoreTest, RenameKeepsZonesAndCreationAndSharedNamesAreAllowed) {
  const Profile a = store_.save(with_zones(3, "Same"));
  const Profile b = store_.save(with_zones(1, "Other"));
  advance(30);
  const Profile renamed = store_.rename(b.id, "  Same ");
  EXPECT_EQ(renamed.name, "Same");
  EXPECT_EQ(renamed.zones, b.zones);
  EXPECT_EQ(renamed.created_at, b.created_at);
  EXPECT_GT(renamed.updated_at, b.updated_at);
  EXPECT_MORVA_ERROR(store_.rename(a.id, " \t "), ErrorCode::INVALID_PLAN, "bad_name");
  EXPECT_EQ(store_.get(a.id).name, "Same");
  const auto listed = store_.list().profiles;
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, listed[1].name);
}

TEST_F(ProfileStoreTest, DeletingTwiceFailsTheSecondTimeAndLogsOnce) {
  const Profile a = store_.save(with_zones(1));
  store_.remove(a.id);
  EXPECT_FALSE(store_.exists(a.id));
  EXPECT_MORVA_ERROR(store_.remove(a.id), ErrorCode::PROFILE_NOT_FOUND, "");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1]["msg"], "profile deleted");
  EXPECT_EQ(lines[1]["profile_id"], a.id);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::storage
