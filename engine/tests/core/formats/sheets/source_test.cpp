/*
 * Opens real workbook, text and encrypted files through open_source and checks the kind, error,
 * warnings and byte access that come back. Tables of cases drive the kind, error and warning
 * tests, while single tests cover file permissions, wiping, the printed form and file ids.
 * Fixtures are opened in place when only their content matters, and copied into a scratch folder
 * when a test depends on the file's name or changes the file. The decrypted package is held in the
 * returned SheetSource, so the wipe test depends on which streams were opened before the wipe.
 */
#include "morva/core/formats/sheets/source.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/core/formats/sheets/open_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/morva_error.hpp"

namespace morva::core::formats::sheets {
namespace MORVA_TEST_FILE {

namespace fs = std::filesystem;
using ::morva::testing::NO_PART;

// The encrypted fixtures open with this value, so changing it means making them again.
const char* kPassword = "Secret-Pass1";

using ::morva::testing::office_fixture;
using ::morva::testing::open_fixture;

// A private folder for files the tests name or break themselves.
class SourceTest : public ::testing::Test {
 protected:
  // Working on a copy keeps the shared fixture untouched. A second copy under the same name
  // replaces the first within a test.
  fs::path copy(const fs::path& from, const std::string& name) {
    fs::path to = dir_ / name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
  }
  // This must stay declared above dir_: members are initialised in declaration order, and dir_
  // takes its value from it.
  const morva::testing::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
};

TEST_F(SourceTest, KindsAndErrorsInOrder) {
  fs::path empty = dir_ / "empty.xlsx";
  // Opening and closing the stream without writing leaves a file of zero bytes.
  std::ofstream(empty).close();
  fs::path link = dir_ / "broken-link.xlsx";
  // The target is never created, so the link itself exists but leads to no file, and it is
  // expected to fail like a missing path.
  fs::create_symlink(dir_ / "nowhere", link);
  struct Case {
    fs::path path;
    // No value and an empty string are different cases: for enc_macro.xlsx the first gives
    // FILE_ENCRYPTED, the second BAD_PASSWORD.
    std::optional<std::string> password;
    const char* kind;  // nullptr: opening fails with `code` and `reason`
    // Rows that expect a kind leave this default alone, since the loop reads code and reason only
    // when kind is null.
    ErrorCode code = ErrorCode::INTERNAL;
    const char* reason = "";
  };
  // The kind follows the content, not the extension: macro_ct.xlsx is expected to be xlsm. A
  // strict workbook is refused differently once encrypted: strict.xlsx gives UNSUPPORTED_FORMAT,
  // but enc_strict.xlsx, after decryption, gives FILE_CORRUPT.
  const Case cases[] = {
      {open_fixture("book.xlsx"), {}, "xlsx"},
      {open_fixture("macro.xlsm"), {}, "xlsm"},
      {open_fixture("macro_ct.xlsx"), {}, "xlsm"},
      {open_fixture("no_types.xlsx"), {}, "xlsx"},
      {open_fixture("clients.csv"), {}, "csv"},
      {office_fixture("plain.xls"), {}, "xls"},
      {dir_ / "missing.xlsx", {}, nullptr, ErrorCode::FILE_NOT_FOUND},
      {dir_, {}, nullptr, ErrorCode::FILE_NOT_FOUND},
      {link, {}, nullptr, ErrorCode::FILE_NOT_FOUND},
      {empty, {}, nullptr, ErrorCode::FILE_CORRUPT, "empty_file"},
      {open_fixture("word.docx"), {}, nullptr, ErrorCode::UNSUPPORTED_FORMAT},
      {open_fixture("upper.zip"), {}, nullptr, ErrorCode::UNSUPPORTED_FORMAT},
      {open_fixture("truncated.xlsx"), {}, nullptr, ErrorCode::FILE_CORRUPT},
      {open_fixture("picture.png"), {}, nullptr, ErrorCode::UNSUPPORTED_FORMAT},
      {open_fixture("no_workbook.cfb"), {}, nullptr, ErrorCode::UNSUPPORTED_FORMAT},
      {open_fixture("ole_garbage.bin"), {}, nullptr, ErrorCode::FILE_CORRUPT},
      {open_fixture("strict.xlsx"), {}, nullptr, ErrorCode::UNSUPPORTED_FORMAT, "strict_ooxml"},
      {open_fixture("enc_strict.xlsx"), kPassword, nullptr, ErrorCode::FILE_CORRUPT,
       "decrypted_not_spreadsheet"},
      {open_fixture("enc_macro.xlsx"), {}, nullptr, ErrorCode::FILE_ENCRYPTED},
      {open_fixture("enc_macro.xlsx"), std::string(), nullptr, ErrorCode::BAD_PASSWORD},
      {open_fixture("enc_macro.xlsx"), std::string("wrong"), nullptr, ErrorCode::BAD_PASSWORD},
      {open_fixture("enc_macro.xlsx"), kPassword, "xlsm"},
      {office_fixture("standard_aes128.xlsx"), kPassword, "xlsx"},
      {office_fixture("standard_aes128.xlsx"), std::string("nope"), nullptr,
       ErrorCode::BAD_PASSWORD},
      {office_fixture("rc4.xls"), {}, nullptr, ErrorCode::FILE_ENCRYPTED},
      {office_fixture("rc4.xls"), std::string("nope"), nullptr, ErrorCode::BAD_PASSWORD},
      {office_fixture("rc4.xls"), kPassword, "xls"},
      {office_fixture("rc4_cryptoapi.xls"), kPassword, "xls"},
  };
  for (const Case& c : cases) {
    if (c.kind != nullptr) {
      EXPECT_EQ(to_string(open_source(c.path, c.password).kind), c.kind) << c.path;
    } else {
      EXPECT_MORVA_ERROR(open_source(c.path, c.password), c.code, c.reason, NO_PART) << c.path;
    }
  }
}

TEST_F(SourceTest, UnreadableFileIsLocked) {
  // Permission bits don't stop root, so the open would succeed and the expected error would not
  // come.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  fs::path p = copy(open_fixture("book.xlsx"), "locked.xlsx");
  // Removing a file needs write access to its folder, not to the file, so the scratch folder can
  // still be cleaned up.
  fs::permissions(p, fs::perms::none);
  EXPECT_MORVA_ERROR(open_source(p), ErrorCode::FILE_LOCKED, "", NO_PART);
}

TEST_F(SourceTest, WarningsInOrder) {
  struct Case {
    fs::path path;
    std::optional<std::string> password;
    std::vector<std::string> warnings;
    bool encrypted;
  };
  // All the copies are made while this array is built, before the loop opens any, so each row
  // needs its own file name or a later copy would overwrite an earlier one. Where
  // extension_mismatch applies it comes first. Encrypted rows expect was_encrypted without
  // vba_present or xls_output_is_xlsx, and a password given for a plain file adds no warning.
  const Case cases[] = {
      {copy(open_fixture("book.xlsx"), "Book.xls"), {}, {"extension_mismatch"}, false},
      {copy(open_fixture("macro.xlsm"), "Macro.xlsx"),
       {},
       {"extension_mismatch", "vba_present"},
       false},
      {copy(open_fixture("macro.xlsm"), "Book.xlsm"), {}, {"vba_present"}, false},
      {copy(open_fixture("clients.csv"), "data.txt"), {}, {}, false},
      {copy(office_fixture("plain.xls"), "Old.xls"), {}, {"xls_output_is_xlsx"}, false},
      {copy(office_fixture("plain.xls"), "Old.csv"),
       {},
       {"extension_mismatch", "xls_output_is_xlsx"},
       false},
      {copy(open_fixture("book.xlsx"), "plain.xlsx"), std::string("ignored"), {}, false},
      {copy(open_fixture("enc_macro.xlsx"), "Secret.xlsx"), kPassword, {"was_encrypted"}, true},
      {copy(office_fixture("rc4.xls"), "Locked.xls"), kPassword, {"was_encrypted"}, true},
      {copy(office_fixture("rc4.xls"), "Locked.xlsx"),
       kPassword,
       {"extension_mismatch", "was_encrypted"},
       true},
  };
  for (const Case& c : cases) {
    SheetSource s = open_source(c.path, c.password);
    EXPECT_EQ(s.warnings, c.warnings) << c.path;
    EXPECT_EQ(s.encrypted, c.encrypted) << c.path;
    // Bytes are kept in memory exactly when the file was encrypted; for a plain file data stays
    // null.
    EXPECT_EQ(s.data != nullptr, c.encrypted) << c.path;
    // The size is that of the file on disk, so for an encrypted source it is not the size of the
    // decrypted package.
    EXPECT_EQ(s.size_bytes, fs::file_size(c.path)) << c.path;
    EXPECT_EQ(s.file_id, file_id_for(c.path));
  }
}

TEST_F(SourceTest, DecryptedBytesLiveInMemoryUntilWiped) {
  fs::path p = copy(open_fixture("enc_macro.xlsx"), "Book.xlsx");
  SheetSource s = open_source(p, std::string(kPassword));
  EXPECT_EQ(s.kind, SheetKind::XLSM);
  // This stream has to be opened before wipe(), because the later check is about a reader that
  // outlives the source's own hold on the bytes.
  auto before = s.open();
  EXPECT_EQ(detect(before), SheetKind::XLSM);
  s.wipe();
  EXPECT_EQ(s.data, nullptr);
  // A stream opened before the wipe still reads the decrypted package; a new
  // one reads the encrypted file on disk.
  EXPECT_EQ(detect(before), SheetKind::XLSM);
  // The file on disk was never rewritten, so without the data in memory the source shows the
  // encrypted container again.
  EXPECT_EQ(detect(s.open()), SheetKind::ENCRYPTED_OOXML);

  SheetSource xls = open_source(copy(office_fixture("rc4.xls"), "old.xls"), std::string(kPassword));
  EXPECT_EQ(detect(xls.open()), SheetKind::XLS);
}

TEST_F(SourceTest, PrintedFormHidesPathAndData) {
  fs::path p = copy(open_fixture("enc_macro.xlsx"), "Salaries of Jane.xlsx");
  SheetSource s = open_source(p, std::string(kPassword));
  std::string text = to_string(s);
  EXPECT_EQ(text.find("Salaries"), std::string::npos) << text;
  // The exact comparison fixes field order, quoting and the capital "True", so a field added to
  // to_string must be added here too.
  EXPECT_EQ(text, "SheetSource(kind=xlsm, file_id='" + s.file_id +
                      "', size_bytes=" + std::to_string(s.size_bytes) +
                      ", encrypted=True, warnings=['was_encrypted'])");
}

TEST_F(SourceTest, FileIdIgnoresHowThePathIsWritten) {
  fs::path p = copy(open_fixture("book.xlsx"), "same.xlsx");
  // The folder must exist for the "sub/.." path below to resolve on disk.
  fs::create_directories(dir_ / "sub");
  fs::create_symlink(p, dir_ / "alias.xlsx");
  const std::string id = file_id_for(p);
  EXPECT_EQ(id.size(), 12u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(file_id_for(dir_ / "sub" / ".." / "." / "same.xlsx"), id);
  EXPECT_EQ(file_id_for(dir_ / "alias.xlsx"), id);
  // The working directory belongs to the whole process, so it is saved here and put back before
  // later tests run and before the scratch folder goes away.
  fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  EXPECT_EQ(file_id_for("same.xlsx"), id);
  fs::current_path(cwd);
  // No file of this name was created, so an id can be made for a path with nothing behind it.
  EXPECT_NE(file_id_for(dir_ / "other.xlsx"), id);
}

}  // namespace MORVA_TEST_FILE
}  // namespace morva::core::formats::sheets
