// The file session: one shared secret, the replace and append rules, the
// group and its wipe, the clear hooks, what closing a file releases, the
// search tokens, the printed form, and the display name of received files.
#include "morva/api/routes/file_sessions.hpp"

#include <gtest/gtest.h>

#include "morva/api/http/router.hpp"
#include "morva/api/routes/file_routes.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

using core::ErrorCode;
using morva::testing::NO_PART;
using morva::testing::ScratchDir;

// Copies the bytes out, so a value saved before a change can still be compared after the session
// has replaced or wiped its secret. An empty buffer gives an empty vector.
std::vector<std::uint8_t> bytes_of(const base::SecureBuffer& buffer) {
  return {buffer.data(), buffer.data() + buffer.size()};
}

class Sessions : public ::testing::Test {
 protected:
  // Each call creates a job folder of its own under the scratch directory and puts a real file in
  // it, so the tests can check on disk whether closing removed the folder. The path of the copy is
  // taken before the folder is moved into the SessionFile, which owns it from then on.
  SessionFilePtr make(const std::string& fid) {
    storage::tempdirs::JobDir folder = storage::tempdirs::create(tmp_.path());
    const std::filesystem::path copy = folder.path() / "input.xlsx";
    tmp_.write(std::filesystem::relative(copy, tmp_.path()).string(), "bytes");
    return std::make_shared<SessionFile>(fid, std::move(folder), copy, "Book " + fid + ".xlsx");
  }

  // Declared before the sessions on purpose: members are destroyed in reverse order, so the
  // sessions go first, while the scratch directory still exists.
  ScratchDir tmp_;
  FileSessions sessions_;
};

TEST_F(Sessions, AFileAloneReplacesTheOpenOnesWithANewSecretAndWipesTheGroup) {
  SessionFilePtr first = make("a1");
  sessions_.add(first);
  const auto secret = bytes_of(sessions_.secret());
  EXPECT_EQ(bytes_of(first->secret()), secret);
  // The group names the open file and holds key material, so the next add without append has a
  // filled group to drop.
  auto group = std::make_unique<ExportGroup>();
  group->fids = {"a1"};
  group->key = std::make_unique<core::restore::KeyMaterial>();
  sessions_.set_group(std::move(group));

  SessionFilePtr second = make("b2");
  sessions_.add(second);
  EXPECT_NE(bytes_of(sessions_.secret()), secret);
  EXPECT_EQ(bytes_of(second->secret()), bytes_of(sessions_.secret()));
  ASSERT_EQ(sessions_.files(), std::vector<SessionFilePtr>{second});
  sessions_.with_group([](const ExportGroup* g) { EXPECT_EQ(g, nullptr); });
  // The test still holds its own pointer to the replaced file, so these checks see the effect of
  // an explicit close and not of the last reference going away.
  EXPECT_TRUE(first->closed());
  EXPECT_FALSE(std::filesystem::exists(first->folder()));
  EXPECT_TRUE(first->secret().empty());
  EXPECT_TRUE(std::filesystem::exists(second->folder()));
}

TEST_F(Sessions, AppendJoinsWithTheSameSecretUpToTenFiles) {
  // Appending to an empty session is a file alone: a new secret.
  const auto initial = bytes_of(sessions_.secret());
  sessions_.add(make("f0"), true);
  const auto secret = bytes_of(sessions_.secret());
  EXPECT_NE(secret, initial);
  // Files f1 to f9 join f0, which makes exactly ten, the most a session accepts.
  for (int i = 1; i < 10; ++i) sessions_.add(make("f" + std::to_string(i)), true);
  EXPECT_EQ(sessions_.count(), 10u);
  for (const SessionFilePtr& file : sessions_.files()) EXPECT_EQ(bytes_of(file->secret()), secret);

  // Set only so that the refused add below can be seen to leave it in place. A refusal must come
  // before any change: count, secret and group all stay as they were.
  sessions_.set_group(std::make_unique<ExportGroup>());
  SessionFilePtr eleventh = make("f10");
  EXPECT_MORVA_ERROR(sessions_.add(eleventh, true), ErrorCode::INVALID_PLAN, "too_many_files",
                     NO_PART);
  EXPECT_EQ(sessions_.count(), 10u);
  EXPECT_EQ(bytes_of(sessions_.secret()), secret);
  sessions_.with_group([](const ExportGroup* g) { EXPECT_NE(g, nullptr); });
  // The caller still owns the refused file: nothing of it was closed.
  EXPECT_FALSE(eleventh->closed());
  EXPECT_TRUE(std::filesystem::exists(eleventh->folder()));
}

TEST_F(Sessions, RemovingAFileOfTheGroupDropsItAndKeepsTheSecret) {
  sessions_.add(make("a"));
  sessions_.add(make("b"), true);
  sessions_.add(make("c"), true);
  const auto secret = bytes_of(sessions_.secret());
  auto group = std::make_unique<ExportGroup>();
  // File c is left out, so removing it must keep the group, while removing b, a member, must drop
  // the whole group even though a stays open.
  group->fids = {"a", "b"};
  sessions_.set_group(std::move(group));

  sessions_.remove("c");
  sessions_.with_group([](const ExportGroup* g) { EXPECT_NE(g, nullptr); });
  // An unknown fid is ignored without an error, unlike get, which throws FILE_NOT_FOUND.
  sessions_.remove("unknown");
  EXPECT_EQ(sessions_.count(), 2u);
  // Taken before the removal, because afterwards get no longer finds the file and its closed state
  // could not be checked.
  SessionFilePtr b = sessions_.get("b");
  sessions_.remove("b");
  sessions_.with_group([](const ExportGroup* g) { EXPECT_EQ(g, nullptr); });
  EXPECT_TRUE(b->closed());
  EXPECT_EQ(bytes_of(sessions_.secret()), secret);
  EXPECT_EQ(bytes_of(sessions_.get("a")->secret()), secret);
  EXPECT_MORVA_ERROR(sessions_.get("b"), ErrorCode::FILE_NOT_FOUND, "", NO_PART);
}

TEST_F(Sessions, ClearClosesEverythingThenRunsTheHooksInOrderEvenWhenEmpty) {
  std::vector<std::string> calls;
  // A close hook runs once for each closed file and receives its fid; a clear hook takes no
  // argument and runs once per clear, after the files are closed.
  sessions_.add_close_hook([&](const std::string& fid) { calls.push_back("closed " + fid); });
  sessions_.add_clear_hook([&] { calls.push_back("first"); });
  sessions_.add_clear_hook([&] { calls.push_back("second"); });
  sessions_.add(make("a"));
  sessions_.add(make("b"), true);
  SessionFilePtr a = sessions_.get("a");
  const auto secret = bytes_of(sessions_.secret());
  sessions_.clear();
  EXPECT_EQ(calls, (std::vector<std::string>{"closed a", "closed b", "first", "second"}));
  EXPECT_EQ(sessions_.count(), 0u);
  EXPECT_TRUE(a->closed());
  EXPECT_NE(bytes_of(sessions_.secret()), secret);

  // With no file open, clear calls no close hook, yet it still runs both clear hooks and draws a
  // new secret.
  calls.clear();
  const auto empty_secret = bytes_of(sessions_.secret());
  sessions_.clear();
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  EXPECT_NE(bytes_of(sessions_.secret()), empty_secret);
}

TEST_F(Sessions, AnEarlierSecretReachesEveryFileAndDropsTheGroup) {
  sessions_.add(make("a"));
  sessions_.add(make("b"), true);
  sessions_.set_group(std::make_unique<ExportGroup>());
  const std::vector<std::uint8_t> earlier(32, 7);
  // Replaces the secret of the session and of both files already open, so they keep sharing one
  // value. The group is dropped although it lists no fids.
  sessions_.use_secret(earlier);
  EXPECT_EQ(bytes_of(sessions_.secret()), earlier);
  for (const SessionFilePtr& file : sessions_.files()) EXPECT_EQ(bytes_of(file->secret()), earlier);
  sessions_.with_group([](const ExportGroup* g) { EXPECT_EQ(g, nullptr); });
}

TEST_F(Sessions, ClosingReleasesEverythingOnceAndDropsLateResults) {
  SessionFilePtr file = make("a");
  file->password.emplace("Secret-Pass1");
  // The claim is exclusive: a second one fails as busy until release. It is still held at the
  // close below, which shows that closing does not wait for the export.
  file->claim();
  EXPECT_MORVA_ERROR(file->claim(), ErrorCode::INVALID_PLAN, "busy", NO_PART);
  const std::shared_ptr<core::CancelToken> search = file->next_search();
  const std::filesystem::path folder = file->folder();

  file->close();
  EXPECT_TRUE(file->closed());
  EXPECT_FALSE(file->password.has_value());
  EXPECT_TRUE(file->secret().empty());
  EXPECT_TRUE(search->cancelled());
  EXPECT_TRUE(file->find_closed);
  EXPECT_TRUE(file->out_closed);
  EXPECT_TRUE(file->check_closed);
  EXPECT_FALSE(std::filesystem::exists(folder));
  // An export that outlived the close: its result is dropped, and it may
  // still release the file it claimed.
  EXPECT_FALSE(file->store_result(std::make_shared<ExportResult>()));
  EXPECT_EQ(file->result, nullptr);
  // Giving up the claim does not reopen the file: the next claim fails with FILE_NOT_FOUND instead
  // of busy.
  file->release();
  EXPECT_MORVA_ERROR(file->claim(), ErrorCode::FILE_NOT_FOUND, "", NO_PART);
  // A search that comes after the close is cancelled from its start.
  EXPECT_TRUE(file->next_search()->cancelled());
  // Closing again is allowed and must not throw.
  file->close();
}

TEST_F(Sessions, ANewerSearchCancelsTheOlder) {
  SessionFilePtr file = make("a");
  const auto first = file->next_search();
  const auto second = file->next_search();
  EXPECT_TRUE(first->cancelled());
  EXPECT_FALSE(second->cancelled());
}

TEST_F(Sessions, ThePrintedFormShowsNoPathNameOrSecret) {
  SessionFilePtr file = make("0123456789abcdef");
  auto result = std::make_shared<ExportResult>();
  // This path must be absent from the text below, and so must the display name that make built
  // from the fid. The whole string is compared, so a newly printed field fails here until someone
  // has looked at it.
  result->out = "/private/out/Book.xlsx";
  result->cleanups = {"comments"};
  ASSERT_TRUE(file->store_result(result));
  const std::string text = to_string(*file);
  EXPECT_EQ(text,
            "SessionFile(fid=0123456789abcdef, result=ExportResult(cleanups=[comments], lang=it), "
            "exporting=false, locks=main,find,check,out)");
}

TEST(NewFid, IsSixteenLowerHexDigitsFreshEachTime) {
  const std::string a = new_fid(), b = new_fid();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

struct NameCase {
  std::optional<std::string> raw;
  std::string name;
};

class SafeName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeName, DecodesSplitsStripsAndCuts) {
  EXPECT_EQ(safe_name(GetParam().raw), GetParam().name);
}

// Decoding comes before splitting, so "a%2Fb.xlsx" becomes "a/b.xlsx" and then "b.xlsx"; both
// slashes separate. Malformed escapes and plus signs stay as they are, and each invalid UTF-8 byte
// becomes U+FFFD. Stripping covers Unicode spaces such as %E2%80%83. The limit is 200 characters:
// 195 plus the five of ".xlsx". An overlong extension is not kept whole, so "a." is followed by
// 198 characters. The explicit length 10 keeps the null character in the expected string.
INSTANTIATE_TEST_SUITE_P(
    Names, SafeName,
    ::testing::Values(NameCase{std::nullopt, "file.xlsx"}, NameCase{"", "file.xlsx"},
                      NameCase{"   ", "file.xlsx"}, NameCase{"dir/", "file.xlsx"},
                      NameCase{"C%3A%5Cdata%5CPay%20roll.XLSX", "Pay roll.XLSX"},
                      NameCase{"C:\\Users\\x\\Book.xlsx", "Book.xlsx"},
                      NameCase{"a%2Fb.xlsx", "b.xlsx"}, NameCase{"%zz+100%.csv", "%zz+100%.csv"},
                      NameCase{"%FF%C3.xlsx", "\xEF\xBF\xBD\xEF\xBF\xBD.xlsx"},
                      NameCase{"%E2%80%83 Book.xlsx\t", "Book.xlsx"},
                      // Control characters inside are user data and stay.
                      NameCase{"a%00b%0Ac.xlsx", std::string("a\0b\nc.xlsx", 10)},
                      NameCase{std::string(300, 'x'), std::string(200, 'x')},
                      // A long name keeps its extension: the stem is cut.
                      NameCase{std::string(300, 'x') + ".xlsx", std::string(195, 'x') + ".xlsx"},
                      NameCase{std::string(300, 'x') + ".CSV", std::string(196, 'x') + ".CSV"},
                      NameCase{"a." + std::string(300, 'x'), "a." + std::string(198, 'x')}));

TEST(SafeName, CutsByCharactersNotBytes) {
  std::string raw;
  // Two bytes form one character, so the 300 characters take 600 bytes and the 200 that remain
  // take 400. A cut at 200 bytes would keep only 100.
  for (int i = 0; i < 300; ++i) raw += "\xC3\xA9";
  const std::string name = safe_name(raw);
  EXPECT_EQ(name, raw.substr(0, 400));
}

struct ExtCase {
  std::string name;
  std::string ext;
};

class Extension : public ::testing::TestWithParam<ExtCase> {};

TEST_P(Extension, IsFromTheLastInnerDotLowerCased) {
  EXPECT_EQ(name_extension(GetParam().name), GetParam().ext);
}

// A dot counts only with text on both sides: ".xlsx" and "book." have no extension. With several
// dots the last one decides, and unsupported types such as ".pdf" are returned too.
INSTANTIATE_TEST_SUITE_P(Names, Extension,
                         ::testing::Values(ExtCase{"book.xlsx", ".xlsx"},
                                           ExtCase{"Pay roll.XLSX", ".xlsx"},
                                           ExtCase{"a.b.Csv", ".csv"}, ExtCase{".xlsx", ""},
                                           ExtCase{"book.", ""}, ExtCase{"book", ""},
                                           ExtCase{"notes.pdf", ".pdf"}));

struct ParamCase {
  // With nullopt the parameter is missing and the default of 200 applies; an empty string sends
  // "?count=" and is refused.
  std::optional<std::string> query;
  std::optional<std::int64_t> value;  // nullopt: refused
};

class PageParam : public ::testing::TestWithParam<ParamCase> {};

TEST_P(PageParam, ReadsDecimalIntegersOnly) {
  Request request;
  request.target = "/x";
  if (GetParam().query) request.target += "?count=" + *GetParam().query;
  // Must follow the assembly of the target, since page_param reads what parsing stored in the
  // request.
  parse_target(request);
  if (GetParam().value) {
    EXPECT_EQ(page_param(request, "count", 200), *GetParam().value);
  } else {
    EXPECT_THROW(page_param(request, "count", 200), InvalidParam);
  }
}

// Numbers too large for 64 bits are not refused but end up very large with their sign kept. The
// bound of 2^58 leaves the exact limit open.
TEST(PageParam, SaturatesBeyondTheIntegerRange) {
  Request request;
  request.target = "/x?start=99999999999999999999999&count=-99999999999999999999999";
  parse_target(request);
  EXPECT_GT(page_param(request, "start", 0), std::int64_t{1} << 58);
  EXPECT_LT(page_param(request, "count", 0), -(std::int64_t{1} << 58));
}

INSTANTIATE_TEST_SUITE_P(
    Queries, PageParam,
    ::testing::Values(ParamCase{std::nullopt, 200}, ParamCase{"5", 5}, ParamCase{"-5", -5},
                      ParamCase{"+7", 7}, ParamCase{"%207%20", 7}, ParamCase{"0", 0},
                      ParamCase{"abc", std::nullopt}, ParamCase{"", std::nullopt},
                      ParamCase{"1.5", std::nullopt}, ParamCase{"-", std::nullopt},
                      ParamCase{"0x10", std::nullopt}));

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
