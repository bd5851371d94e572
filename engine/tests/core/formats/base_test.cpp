/*
 * Covers the layer that the file formats share: what records reveal when printed, the guard
 * against handing a file to the wrong family, and the registry that picks an adapter for a file.
 * The registry tests register stub adapters, run a lookup or detection, then read the stubs'
 * counters to see who was asked. Each of them builds its own registry; only the last test touches
 * the process-wide one, and it registers nothing there.
 */
#include "morva/core/formats/base.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "morva/core/errors.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats {
namespace MORVA_TEST_FILE {

using ::morva::testing::NO_PART;
using ::morva::testing::thrown_error;

// An adapter whose sniff answers from a fixed verdict; every other operation
// is outside these tests.
class StubAdapter final : public FormatAdapter {
 public:
  StubAdapter(std::string family, bool accepts) : family_(std::move(family)), accepts_(accepts) {}

  // The view points into family_, so it is valid only while the adapter lives.
  std::string_view family() const override { return family_; }
  std::span<const std::string_view> extensions() const override { return {}; }
  // Counts the call before it can throw, so a failing sniff is still recorded. The bytes and the
  // name are ignored.
  bool sniff(std::span<const std::uint8_t>, std::string_view) const override {
    ++sniffed;
    if (throws) throw MorvaError(ErrorCode::FILE_CORRUPT, {{"reason", "stub"}});
    return accepts_;
  }
  std::unique_ptr<OpenFile> open(const std::filesystem::path& path,
                                 const std::optional<std::string>&,
                                 const std::filesystem::path& tmp) const override {
    // OpenFile takes the temporary folder before the path, the reverse of this method's own
    // parameter order.
    return std::make_unique<OpenFile>("abc123", family_, tmp, path);
  }
  std::shared_ptr<const Inventory> inventory(OpenFile&) const override { return nullptr; }
  PreviewPage preview(OpenFile&, const PreviewRequest& r) const override {
    return PreviewPage{r.part, r.start};
  }
  std::vector<Suggestion> suggest(OpenFile&) const override { return {}; }
  std::pair<std::vector<Target>, std::vector<Unmatched>> targets_from_zones(
      OpenFile&, const std::vector<ZoneSpec>&) const override {
    return {};
  }
  std::vector<ZoneSpec> zones_from_suggestions(OpenFile&,
                                               const std::vector<Suggestion>&) const override {
    return {};
  }
  base::Pull<LocatedValue> iter_values(OpenFile&, const std::vector<Target>&) const override {
    return {};
  }
  std::vector<Finding> scan_residuals(OpenFile&, const std::vector<Target>&,
                                      const SecretValueSet*) const override {
    return {};
  }
  void write(OpenFile&, const std::vector<Target>&, ReplacementSource&,
             const std::filesystem::path&, const std::vector<std::string>&,
             const NameMap*) const override {}
  NameMap container_names(OpenFile&) const override { return {}; }
  std::vector<Target> whole(OpenFile&) const override { return {}; }
  NameMap resolve_renames(OpenFile&, const NameMap&) const override { return {}; }
  std::vector<nlohmann::ordered_json> encode_targets(const std::vector<Target>&) const override {
    return {};
  }
  std::vector<Target> decode_targets(OpenFile&, const nlohmann::ordered_json&) const override {
    return {};
  }
  std::shared_ptr<restore::RestoreCounts> restore(OpenFile&, const restore::ReverseMap&,
                                                  const std::filesystem::path&) const override {
    return nullptr;
  }
  std::string describe(OpenFile&, const Target&) const override { return {}; }
  ValidationResult validate(OpenFile&, const std::vector<Target>&, const std::filesystem::path&,
                            const SecretValueSet&, const std::vector<std::string>&, const NameMap*,
                            const ProgressFn&) const override {
    return ValidationResult{true};
  }
  std::string output_suffix(OpenFile&) const override { return {}; }

  // Mutable because sniff is const; public so that tests can read how often the registry asked
  // this adapter.
  mutable int sniffed = 0;
  // Set by a test after construction; it takes precedence over accepts_.
  bool throws = false;

 private:
  std::string family_;
  bool accepts_;
};

// Goes through operator<<, so the tests compare exactly what a record writes to a stream.
template <typename T>
std::string printed(const T& value) {
  std::ostringstream os;
  os << value;
  return os.str();
}

TEST(RecordsTest, PrintedFormsHideUserData) {
  // Both paths carry telling names, and the exact comparison below proves that neither reaches the
  // output.
  OpenFile file("0123456789ab", "sheets", "/tmp/secret-tmp", "/home/u/Salaries 2024.xlsx");
  EXPECT_EQ(printed(file), "OpenFile(file_id='0123456789ab', family='sheets')");

  // The row's cell texts must stay out of the printed form, while the part, the start row and the
  // heights may appear.
  PreviewPage page{"s1", 10, {{"Alice Secret", "42"}}, {{10, 15.0}}};
  std::string page_text = printed(page);
  EXPECT_EQ(page_text, "PreviewPage(part='s1', start=10, heights={10: 15.0})");

  // An unset width prints as None and whole doubles keep one decimal, so 15 appears as 15.0.
  PageLayout layout{{{1, 8.5}}, {3, 4}, std::nullopt, 15.0};
  EXPECT_EQ(printed(layout),
            "PageLayout(widths={1: 8.5}, hidden={3, 4}, default_width=None, default_height=15.0)");

  Inventory inventory("sheets", {"s1", "s2"}, {"hidden_sheets"});
  EXPECT_EQ(printed(inventory),
            "Inventory(family='sheets', parts=['s1', 's2'], warnings=['hidden_sheets'])");
}

TEST(RecordsTest, SuggestionNeverPrintsItsLabel) {
  // A minimal locator whose repr holds no user text, which leaves the label as the only text to
  // hide.
  struct SheetsLocator final : Locator {
    std::string_view family() const override { return "sheets"; }
    std::string repr() const override { return "SheetsLocator()"; }
  };
  // Filled by position: the nullopt is id_type and the last string is the label.
  Suggestion s{Target("z1", "sheets", {std::make_shared<SheetsLocator>()}),
               "person_name",
               "high",
               "medium",
               {"header"},
               std::nullopt,
               "Nom du client"};
  std::string text = printed(s);
  // Searching for a fragment also catches a shortened label. The "None" printed for id_type cannot
  // trigger it, since it does not contain "Nom".
  EXPECT_EQ(text.find("Nom"), std::string::npos) << text;
  EXPECT_NE(text.find("kind='person_name'"), std::string::npos) << text;
  EXPECT_NE(text.find("id_type=None"), std::string::npos) << text;
}

TEST(RecordsTest, ShownTextsThatAreNotTokensAreRedacted) {
  // One finding holds both kinds of text: "s1" looks like a token and prints as it is, while
  // "Secret Sheet" contains a space and must vanish.
  Finding f{"comments", 2, true, false, false, 0, {{"s1", "A1"}, {"Secret Sheet", "B2"}}};
  std::string text = printed(f);
  EXPECT_EQ(text.find("Secret"), std::string::npos) << text;
  EXPECT_NE(text.find("('s1', 'A1')"), std::string::npos) << text;
}

TEST(CheckFamilyTest, RefusesAnotherFamilysFile) {
  OpenFile file("id", "docs", "/tmp", "/tmp/x.docx");
  EXPECT_NO_THROW(check_family(file, "docs"));
  EXPECT_MORVA_ERROR(check_family(file, "sheets"), ErrorCode::INTERNAL, "wrong_family", NO_PART);
  // The full text shows that the error carries only the reason, not the file's id or either family
  // name.
  EXPECT_EQ(thrown_error([&] { check_family(file, "sheets"); }).value().repr(),
            "MorvaError(E_INTERNAL, {'reason': 'wrong_family'})");
}

TEST(RegistryTest, NewRegistryIsEmpty) {
  AdapterRegistry reg;
  EXPECT_TRUE(reg.families().empty());
  // The expected reason is empty because this error has a family parameter but no reason, as the
  // next check shows.
  EXPECT_MORVA_ERROR(reg.get("sheets"), ErrorCode::UNSUPPORTED_FORMAT, "", NO_PART);
  EXPECT_EQ(thrown_error([&] { reg.get("sheets"); }).value().repr(),
            "MorvaError(E_UNSUPPORTED_FORMAT, {'family': 'sheets'})");
  const std::uint8_t head[] = {'a'};
  EXPECT_MORVA_ERROR(reg.detect(head, "x.csv"), ErrorCode::UNSUPPORTED_FORMAT, "", NO_PART);
  // Empty parameters mean that the file name given to detect is not echoed in the error.
  EXPECT_TRUE(thrown_error([&] { reg.detect(head, "x.csv"); }).value().params().empty());
}

TEST(RegistryTest, FamiliesAreSortedAndDuplicatesRefused) {
  AdapterRegistry reg;
  auto sheets = std::make_shared<StubAdapter>("sheets", false);
  reg.register_adapter(sheets);
  reg.register_adapter(std::make_shared<StubAdapter>("pdf", false));
  // Registered as sheets then pdf but listed the other way round, so the list is sorted and does
  // not follow registration.
  EXPECT_EQ(reg.families(), (std::vector<std::string>{"pdf", "sheets"}));

  const auto again = std::make_shared<StubAdapter>("sheets", true);
  EXPECT_MORVA_ERROR(reg.register_adapter(again), ErrorCode::INTERNAL, "duplicate_adapter");
  // Registering again fails the same way, so the first refusal changed nothing that would let a
  // second attempt through.
  EXPECT_EQ(thrown_error([&] { reg.register_adapter(again); }).value().repr(),
            "MorvaError(E_INTERNAL, {'reason': 'duplicate_adapter', 'family': 'sheets'})");
  EXPECT_MORVA_ERROR(reg.register_adapter(nullptr), ErrorCode::INTERNAL, "null_adapter");
  // Compares pointers: the refused duplicate, a separate object with the same family, must not
  // have replaced the first adapter.
  EXPECT_EQ(reg.get("sheets"), sheets);
}

TEST(RegistryTest, GetDoesNotEchoAnUnsafeName) {
  AdapterRegistry reg;
  // A plain name such as "sheets" is repeated in the error, but this one contains spaces and must
  // be left out.
  EXPECT_MORVA_ERROR(reg.get("Secret Family Name"), ErrorCode::UNSUPPORTED_FORMAT, "", NO_PART);
  EXPECT_EQ(thrown_error([&] { reg.get("Secret Family Name"); }).value().repr().find("Secret"),
            std::string::npos);
}

TEST(RegistryTest, DetectAsksInRegistrationOrderAndStopsAtTheFirstYes) {
  AdapterRegistry reg;
  auto no = std::make_shared<StubAdapter>("docs", false);
  auto first = std::make_shared<StubAdapter>("sheets", true);
  auto second = std::make_shared<StubAdapter>("pdf", true);
  // The order docs, sheets, pdf is deliberately not alphabetical. A walk in sorted order would
  // reach pdf before sheets and return the wrong adapter.
  reg.register_adapter(no);
  reg.register_adapter(first);
  reg.register_adapter(second);
  const std::uint8_t head[] = {'P', 'K'};
  // The counters below rely on this being the only detect call: docs is asked once and says no,
  // sheets says yes, and pdf is never reached.
  EXPECT_EQ(reg.detect(head, "a.xlsx"), first);
  EXPECT_EQ(no->sniffed, 1);
  EXPECT_EQ(second->sniffed, 0);
}

TEST(RegistryTest, SniffErrorsPassThroughAndStopTheWalk) {
  AdapterRegistry reg;
  auto broken = std::make_shared<StubAdapter>("docs", true);
  // This stub would accept, but the exception comes first, so its verdict is never returned.
  broken->throws = true;
  auto later = std::make_shared<StubAdapter>("sheets", true);
  reg.register_adapter(broken);
  reg.register_adapter(later);
  const std::uint8_t head[] = {0};
  // The adapter's own error must arrive unchanged. Treating it as a "no" would let the later
  // adapter, which accepts, claim the file.
  EXPECT_MORVA_ERROR(reg.detect(head, "x"), ErrorCode::FILE_CORRUPT, "stub");
  EXPECT_EQ(later->sniffed, 0);
}

TEST(RegistryTest, ProcessRegistryIsOneInstance) {
  // Comparing addresses shows that both calls refer to the same object, so adapters registered
  // through one call are visible through the next.
  EXPECT_EQ(&registry(), &registry());
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats
