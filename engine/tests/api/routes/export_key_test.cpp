/*
 * Builds an export key from two one-zone files, a fixed secret and hand-made key material, seals
 * it into a blob and opens that blob again with the digest of the zone values. The fixture shares
 * one key between the steps of a test, so sealing must leave the material in place, while wiping
 * ends every later seal with a refusal. One test lets four sealing threads race a wipe, and the
 * last one covers the name given to the downloaded key.
 */
#include "morva/api/routes/export_key.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "morva/core/formats/sheets/adapter/sheets_adapter.hpp"
#include "morva/core/formats/sheets/locators.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::api {
namespace MORVA_TEST_FILE {

using core::ErrorCode;
namespace restore = core::restore;

const std::vector<std::uint8_t> SECRET(32, 0x5a);

core::Target zone(std::string id) {
  return core::Target(std::move(id), "sheets",
                      {std::make_shared<core::formats::sheets::CellRange>("s1", 2, 1, 40, 1)},
                      "Clients");
}

// The material of a finished export, as a worker sends it back: its tags and
// the digest of its zone values.
std::unique_ptr<restore::KeyMaterial> material(restore::Digest32& digest) {
  restore::ZoneFingerprint fingerprint;
  fingerprint.add(
      core::LocatedValue("z1", core::Where{"s1", 2, 1}, core::Value(std::string("Mario Rossi"))));
  digest = fingerprint.digest();
  auto m = std::make_unique<restore::KeyMaterial>();
  m->sealed_digest = digest;
  m->tags.insert(restore::PairTag{1, 2, 3, 4, 5, 6, 7, 8});
  m->renames.emplace_back("s1", "Sheet A");
  m->auto_names = false;
  return m;
}

class ExportKeyTest : public ::testing::Test {
 protected:
  ExportKeyTest()
      : key_({{zone("z1")}, {zone("f2_z1")}}, {{"comments"}, {}}, "it", SECRET, material(digest_)) {
  }

  core::formats::sheets::SheetsAdapter adapter_;
  // Must stay declared before key_: members are initialized in this order, and building key_ fills
  // the digest through material(). Declared after it, the {} initializer would zero the digest
  // again and open_key would get the wrong one.
  restore::Digest32 digest_{};
  ExportKey key_;
};

TEST_F(ExportKeyTest, SealsTheExportsOwnSecretTagsAndNames) {
  const restore::Bytes blob = key_.seal(adapter_);
  const restore::KeyContent content = restore::open_key(blob, digest_);
  EXPECT_EQ(std::vector<std::uint8_t>(content.secret().begin(), content.secret().end()), SECRET);
  EXPECT_EQ(content.tags().size(), 1u);
  EXPECT_EQ(content.public_part().plan()["members"].size(), 2u);
  bool renamed = false;
  for (const auto& [name, value] : content.names()) renamed |= name == "rename:s1";
  EXPECT_TRUE(renamed);
  // Each request seals anew; the material stays for the next one.
  EXPECT_NE(key_.seal(adapter_), blob);
  EXPECT_EQ(key_.tag_count(), 1u);
}

TEST_F(ExportKeyTest, AWipedKeyIsRefusedNotSealedEmpty) {
  key_.wipe();
  EXPECT_TRUE(key_.wiped());
  EXPECT_EQ(key_.tag_count(), 0u);
  EXPECT_MORVA_ERROR(key_.seal(adapter_), ErrorCode::FILE_NOT_FOUND, "no_key");
  key_.wipe();  // twice is harmless
}

TEST_F(ExportKeyTest, AWipeDuringSealsGivesWholeKeysOrRefusals) {
  // Seals race a wipe: each one either opens with every tag or is refused;
  // none holds a half-wiped material.
  std::vector<std::thread> sealers;
  // Sized before any thread starts, so each thread writes only its own slot and the vector never
  // reallocates under them.
  std::vector<std::optional<restore::Bytes>> blobs(4);
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    sealers.emplace_back([&, i] {
      try {
        blobs[i] = key_.seal(adapter_);
      } catch (const core::MorvaError& error) {
        // An exception leaving a thread would end the process, so the refusal is caught here and
        // the slot stays empty.
        EXPECT_EQ(error.code(), ErrorCode::FILE_NOT_FOUND);
      }
    });
  }
  key_.wipe();
  // Joining first makes the slots safe to read below.
  for (auto& t : sealers) t.join();
  for (const auto& blob : blobs) {
    if (blob) {
      EXPECT_EQ(restore::open_key(*blob, digest_).tags().size(), 1u);
    }
  }
}

TEST(KeyDownloadName, StemOfTheFirstFile) {
  // Only the last extension is replaced; earlier dots belong to the stem.
  EXPECT_EQ(key_download_name("sales.2024.xlsx"), "sales.2024.morvakey");
  EXPECT_EQ(key_download_name("people"), "people.morvakey");
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::api
