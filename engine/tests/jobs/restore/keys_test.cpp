// Building Keys from an export's material: the public plan of one and of
// several files, the sealed names and flags, and which digest opens them.
#include "morva/jobs/restore/keys.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "morva/core/report/commit.hpp"
#include "morva/version.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::restore::run {
namespace MORVA_TEST_FILE {

using Json = nlohmann::ordered_json;
using Names = std::vector<std::pair<std::string, std::string>>;

// Builds Keys in memory from hand-made material and reads them back, with no export run and no
// file opened. The tests fill a KeyMaterial, seal it with build_key or build_set_key under this
// one constant secret, and then look at the result from two sides. read_public needs no digest and
// gives the plan, the cleanups and the language, while open_key needs the digest of the zone
// values and gives the secret, the tags and the names. A digest taken from other values must be
// refused.
const std::vector<std::uint8_t> kSecret(32, 0x4b);

// An empty name means the zone adds no entry to the sealed names: in the first test z1 is listed
// as Clienti and z2 does not appear.
Target zone(std::string id, std::string sheet, std::string name = {}) {
  return Target(std::move(id), "sheets",
                {std::make_shared<formats::sheets::CellRange>(std::move(sheet), 2, 1, 40, 3)},
                std::move(name), "auto", Json{{"locale", "it"}});
}

// The material of a finished export: one zone value, two tags.
void fill(KeyMaterial& m) {
  // This one value decides the digest that opens the Key, so a test that needs a wrong digest only
  // has to fingerprint something else.
  m.fingerprint.add(LocatedValue("z1", Where{"s1", 2, 1}, Value(std::string("Mario Rossi"))));
  m.tags.insert(PairTag{1, 1, 1, 1, 1, 1, 1, 1});
  m.tags.insert(PairTag{9, 8, 7, 6, 5, 4, 3, 2});
}

// Copying into a vector makes the comparison depend on order as well: zone names first, then
// renames, then flags.
Names names_of(const KeyContent& c) {
  return Names(c.names().begin(), c.names().end());
}

// A Key's public JSON is written with sorted keys: compare plans as JSON
// values whatever the order of their members.
nlohmann::json unordered(const Json& plan) {
  // Plain nlohmann::json sorts the members of an object by key, so parsing the dump again drops
  // the insertion order that ordered_json keeps. Arrays keep their order, so targets listed in
  // another order still count as different.
  return nlohmann::json::parse(plan.dump());
}

// Uses the adapter's own encoding as the expected value, so these tests check where the targets go
// in the plan and not how a target is written.
Json encoded(const formats::FormatAdapter& adapter, const std::vector<Target>& targets) {
  Json list = Json::array();
  for (Json& t : adapter.encode_targets(targets)) list.push_back(std::move(t));
  return list;
}

TEST(BuildKeyTest, SealsThePlanTheSecretTheTagsAndTheNames) {
  formats::sheets::SheetsAdapter adapter;
  const std::vector<Target> targets = {zone("z1", "s1", "Clienti"), zone("z2", "s1")};
  KeyMaterial m;
  fill(m);
  m.renames.emplace_back("s1", "Foglio");

  const Bytes blob = build_key(adapter, targets, kSecret, m, {"comments", "vba_code"}, "de");

  const KeyPublic pub = read_public(blob);
  EXPECT_EQ(pub.family(), "sheets");
  EXPECT_EQ(unordered(pub.plan()), unordered(Json{{"targets", encoded(adapter, targets)}}));
  EXPECT_EQ(pub.cleanups(), (std::vector<std::string>{"comments", "vba_code"}));
  EXPECT_EQ(pub.lang(), "de");
  EXPECT_EQ(pub.app_version(), kVersion);
  const std::string plan_text = pub.plan().dump();
  EXPECT_EQ(plan_text.find("Clienti"), std::string::npos) << "no zone name in the public part";

  // The digest comes from the same material that was sealed. The public part inside the opened
  // content must equal what read_public gave without any digest.
  const KeyContent content = open_key(blob, m.digest());
  EXPECT_EQ(content.public_part(), pub);
  EXPECT_EQ(std::vector<std::uint8_t>(content.secret().begin(), content.secret().end()), kSecret);
  EXPECT_EQ(content.tags(), PairTags(m.tags.begin(), m.tags.end()));
  // The rename of s1 is stored under a prefixed key, apart from the zone names. Neither flag of
  // the material was set here, so the entry for shared text shows that it is on by default, and
  // the absence of names:auto-off shows the same for automatic names.
  EXPECT_EQ(names_of(content), (Names{{"z1", "Clienti"},
                                      {"rename:s1", "Foglio"},
                                      {"fakes:shared-text", "1"},
                                      {"fakes:spelled-text", "1"},
                                      {"fakes:outside-text", "1"},
                                      {"fakes:spellings-apart", "1"}}));

  // Same zone and same cell with another name: one differing value is enough for the digest to be
  // refused.
  ZoneFingerprint other;
  other.add(LocatedValue("z1", Where{"s1", 2, 1}, Value(std::string("Anna Verdi"))));
  EXPECT_MORVA_ERROR(open_key(blob, other.digest()), ErrorCode::KEY_WRONG_ORIGINAL, "");
}

// The two booleans are copied into the material, and flags is the exact list of sealed entries
// expected, in order.
struct FlagCase {
  const char* name;
  bool auto_names;
  bool shared_text;
  Names flags;
};

// Failures name the case, not its bytes.
void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << c.name;
}

class BuildKeyFlagTest : public ::testing::TestWithParam<FlagCase> {};

// The two switches work in opposite directions: auto_names adds an entry when it is false,
// shared_text when it is true. With false and true the list is names:auto-off, fakes:shared-text
// and then the three constant entries. The zone has no name and there are no renames, so nothing
// but flags can appear.
TEST_P(BuildKeyFlagTest, WritesAnEntryPerFlagThatIsNotTheUsualCase) {
  const FlagCase& c = GetParam();
  formats::sheets::SheetsAdapter adapter;
  KeyMaterial m;
  fill(m);
  m.auto_names = c.auto_names;
  m.shared_text = c.shared_text;
  const Bytes blob = build_key(adapter, {zone("z1", "s1")}, kSecret, m, {}, "it");
  EXPECT_EQ(names_of(open_key(blob, m.digest())), c.flags);
}

INSTANTIATE_TEST_SUITE_P(Flags, BuildKeyFlagTest,
                         ::testing::Values(
                             // Every Key of this engine says its text fakes follow their spellings
                             // and avoid the texts of its files.
                             FlagCase{"automatic_names_unshared_fakes",
                                      true,
                                      false,
                                      {{"fakes:spelled-text", "1"},
                                       {"fakes:outside-text", "1"},
                                       {"fakes:spellings-apart", "1"}}},
                             FlagCase{"automatic_names_off",
                                      false,
                                      false,
                                      {{"names:auto-off", "1"},
                                       {"fakes:spelled-text", "1"},
                                       {"fakes:outside-text", "1"},
                                       {"fakes:spellings-apart", "1"}}},
                             FlagCase{"shared_fakes",
                                      true,
                                      true,
                                      {{"fakes:shared-text", "1"},
                                       {"fakes:spelled-text", "1"},
                                       {"fakes:outside-text", "1"},
                                       {"fakes:spellings-apart", "1"}}},
                             FlagCase{"both",
                                      false,
                                      true,
                                      {{"names:auto-off", "1"},
                                       {"fakes:shared-text", "1"},
                                       {"fakes:spelled-text", "1"},
                                       {"fakes:outside-text", "1"},
                                       {"fakes:spellings-apart", "1"}}}),
                         [](const ::testing::TestParamInfo<FlagCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in this name,
                           // and each must be unique within the suite.
                           return std::string(info.param.name);
                         });

TEST(BuildKeyTest, AMaterialFromAnotherProcessSealsWithItsRecordedDigest) {
  formats::sheets::SheetsAdapter adapter;
  KeyMaterial exported;
  fill(exported);
  // The engine's rebuilt material: tags and digest, an empty fingerprint.
  KeyMaterial rebuilt;
  rebuilt.tags = exported.tags;
  // The fingerprint of rebuilt stays empty, so build_key has to seal under this recorded digest.
  rebuilt.sealed_digest = exported.digest();
  const Bytes blob = build_key(adapter, {zone("z1", "s1")}, kSecret, rebuilt, {}, "it");
  const KeyContent content = open_key(blob, exported.digest());
  EXPECT_EQ(content.tags().size(), 2u);
  // Had the recorded digest been ignored, the Key would be sealed under the digest of an empty
  // fingerprint and this call would open it.
  EXPECT_MORVA_ERROR(open_key(blob, ZoneFingerprint().digest()), ErrorCode::KEY_WRONG_ORIGINAL, "");
}

TEST(BuildSetKeyTest, OneFileIsTheOneFileKey) {
  formats::sheets::SheetsAdapter adapter;
  const std::vector<Target> targets = {zone("z1", "s1", "Clienti")};
  KeyMaterial m;
  fill(m);
  const Bytes one = build_key(adapter, targets, kSecret, m, {"comments"}, "it");
  const Bytes set = build_set_key(adapter, {targets}, kSecret, m, {{"comments"}}, "it");
  EXPECT_NE(one, set) << "every seal draws a fresh salt and nonce";
  EXPECT_EQ(read_public(set), read_public(one));
  // A single file keeps its targets at the top of the plan; the members list appears when there
  // are several files.
  EXPECT_FALSE(read_public(set).plan().contains("members"));
  EXPECT_EQ(names_of(open_key(set, m.digest())), names_of(open_key(one, m.digest())));
}

TEST(BuildSetKeyTest, SeveralFilesAreMembersInExportOrder) {
  formats::sheets::SheetsAdapter adapter;
  const std::vector<Target> first = {zone("z1", "s1"), zone("z2", "s2", "Importi")};
  // The index counts from zero but the prefix from one, so index 1 turns z1 into f2_z1. Without it
  // the z1 of both files would collide in the sealed names, which are one list for the whole set.
  const std::vector<Target> second = report::prefixed({zone("z1", "s1", "Nomi")}, 1);
  KeyMaterial m;
  fill(m);
  m.renames.emplace_back("s2", "Totali");
  m.renames.emplace_back("f2_s1", "Elenco");
  // Turned off so that the expected names below hold no entry for shared text.
  m.shared_text = false;

  const Bytes blob = build_set_key(adapter, {first, second}, kSecret, m,
                                   {{"comments"}, {"comments", "hyperlinks"}}, "fr");

  const KeyPublic pub = read_public(blob);
  // Each member carries its own targets and cleanups, in the order the files were passed.
  EXPECT_EQ(unordered(pub.plan()),
            unordered(Json{
                {"members",
                 Json::array({Json{{"targets", encoded(adapter, first)},
                                   {"cleanups", Json::array({"comments"})}},
                              Json{{"targets", encoded(adapter, second)},
                                   {"cleanups", Json::array({"comments", "hyperlinks"})}}})}}));
  EXPECT_EQ(pub.cleanups(), (std::vector<std::string>{"comments"})) << "the first file's";
  EXPECT_EQ(pub.lang(), "fr");
  // The unnamed z1 of the first file is left out, while the second file's zone and sheet appear
  // under their prefixed ids.
  EXPECT_EQ(names_of(open_key(blob, m.digest())), (Names{{"z2", "Importi"},
                                                         {"f2_z1", "Nomi"},
                                                         {"rename:s2", "Totali"},
                                                         {"rename:f2_s1", "Elenco"},
                                                         {"fakes:spelled-text", "1"},
                                                         {"fakes:outside-text", "1"},
                                                         {"fakes:spellings-apart", "1"}}));
}

TEST(BuildSetKeyTest, ListsThatDoNotPairUpAreTheCallersFault) {
  formats::sheets::SheetsAdapter adapter;
  KeyMaterial m;
  const std::vector<Target> targets = {zone("z1", "s1")};
  EXPECT_MORVA_ERROR(build_set_key(adapter, {}, kSecret, m, {}, "it"), ErrorCode::INTERNAL,
                     "key_plan");
  // Two files but one list of cleanups. The call above has no files at all, and both are refused
  // with the same detail.
  EXPECT_MORVA_ERROR(build_set_key(adapter, {targets, targets}, kSecret, m, {{}}, "it"),
                     ErrorCode::INTERNAL, "key_plan");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::restore::run
