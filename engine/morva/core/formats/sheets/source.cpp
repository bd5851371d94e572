/*
 * Turns a path and an optional password into a SheetSource, from which later readers get their
 * bytes. open_source() checks the path, has the kind detected from the content and refuses what
 * cannot be handled; an encrypted kind is decrypted into a shared buffer and detected a second
 * time there. SheetSource::open() then reads from that buffer if the source holds one, else from
 * the file. The order of the checks decides which error a caller sees when several would apply.
 * Printed forms pass their free strings through is_safe_token().
 */
#include "morva/core/formats/sheets/source.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <system_error>

#include "morva/core/formats/office/encryption.hpp"
#include "morva/core/formats/office/rc4.hpp"
#include "morva/core/formats/sheets/reasons.hpp"

namespace morva::core::formats::sheets {
namespace {

namespace fs = std::filesystem;

// Reads the decrypted bytes; holds them alive for as long as it exists.
class SecureBytesSource final : public io::RandomSource {
 public:
  explicit SecureBytesSource(std::shared_ptr<const base::SecureBuffer> bytes)
      : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_->size(); }
  std::size_t read_at(std::uint64_t offset, char* out, std::size_t n) const override {
    // Must come before the subtraction below, which is unsigned and would wrap for an offset past
    // the end. With 10 bytes held, a read of 4 at offset 8 returns 2, and one at offset 10 returns
    // 0.
    if (offset >= bytes_->size()) return 0;
    std::size_t count = std::min<std::uint64_t>(n, bytes_->size() - offset);
    std::memcpy(out, bytes_->data() + offset, count);
    return count;
  }

 private:
  std::shared_ptr<const base::SecureBuffer> bytes_;
};

bool is_permission(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

// A file that cannot be reached: held by another program, or not there.
ErrorCode access_code(const std::error_code& ec) {
  return is_permission(ec) ? ErrorCode::FILE_LOCKED : ErrorCode::FILE_NOT_FOUND;
}

// Keeps the order of first insertion and drops repeats, so a code appears once, where it was first
// added.
void add_warning(std::vector<std::string>& warnings, std::string code) {
  if (std::find(warnings.begin(), warnings.end(), code) == warnings.end()) {
    warnings.push_back(std::move(code));
  }
}

std::string token_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += "'" + (is_safe_token(items[i]) ? items[i] : std::string("<redacted>")) + "'";
  }
  return out + "]";
}

}  // namespace

std::shared_ptr<const io::RandomSource> SheetSource::open() const {
  if (data) return std::make_shared<SecureBytesSource>(data);
  return io::FileSource::open(path);
}

// Leaves out the path and does not mention the buffer. The file_id is tested like the warnings
// because the constructor accepts any string for it.
std::string to_string(const SheetSource& source) {
  return "SheetSource(kind=" + std::string(to_string(source.kind)) + ", file_id='" +
         (is_safe_token(source.file_id) ? source.file_id : std::string("<redacted>")) +
         "', size_bytes=" + std::to_string(source.size_bytes) +
         ", encrypted=" + (source.encrypted ? "True" : "False") +
         ", warnings=" + token_list(source.warnings) + ")";
}

std::ostream& operator<<(std::ostream& os, const SheetSource& source) {
  return os << to_string(source);
}

SheetSource open_source(const std::filesystem::path& path,
                        const std::optional<std::string>& password) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (status.type() == fs::file_type::not_found) raise_error(ErrorCode::FILE_NOT_FOUND);
  if (ec) raise_error(access_code(ec));
  // fs::status() follows symbolic links, so a link to a regular file passes, while a directory,
  // pipe or device is reported as not found.
  if (!fs::is_regular_file(status)) raise_error(ErrorCode::FILE_NOT_FOUND);

  // FILE_LOCKED or FILE_NOT_FOUND when it cannot be opened, as above.
  std::shared_ptr<const io::FileSource> file = io::FileSource::open(path);
  const std::uint64_t size = file->size();
  if (size == 0) raise_error(ErrorCode::FILE_CORRUPT, reason::EMPTY_FILE);

  const SheetKind kind = detect(file, path);
  if (kind == SheetKind::UNKNOWN) raise_error(detail::classify_unknown(*file, &path));
  if (kind == SheetKind::STRICT_OOXML) {
    raise_error(ErrorCode::UNSUPPORTED_FORMAT, reason::STRICT_OOXML);
  }

  std::vector<std::string> warnings;
  // Judged against the outer kind, before any decryption, and only a warning: the kind found in
  // the content is the one used.
  if (!extension_matches(kind, path.filename().string())) {
    add_warning(warnings, "extension_mismatch");
  }

  if (kind == SheetKind::ENCRYPTED_OOXML || kind == SheetKind::ENCRYPTED_XLS) {
    if (!password) raise_error(ErrorCode::FILE_ENCRYPTED);
    std::optional<office::CompoundFile> cf;
    try {
      cf.emplace(office::CompoundFile::open_path(path));
    } catch (const MorvaError& e) {
      // Running out of memory says nothing about the file, so it must not be turned into a
      // corrupt-file error.
      if (e.code() == ErrorCode::OUT_OF_MEMORY) throw;
      raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
    }
    auto data = std::make_shared<const base::SecureBuffer>(detail::decrypt(kind, *cf, *password));
    // The decrypted bytes are in their own buffer by now, so the compound file is released before
    // the second detection.
    cf.reset();
    const SheetKind inner = detect(std::make_shared<SecureBytesSource>(data));
    // Decryption may yield anything, including another encrypted or a strict package; only the
    // three plain workbook kinds go on.
    if (inner != SheetKind::XLSX && inner != SheetKind::XLSM && inner != SheetKind::XLS) {
      raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTED_NOT_SPREADSHEET);
    }
    add_warning(warnings, "was_encrypted");
    // The source carries the inner kind but the size of the encrypted file on disk. An encrypted
    // xlsm therefore gets "was_encrypted" and not "vba_present".
    return SheetSource(path, inner, file_id_for(path), size, true, std::move(data),
                       std::move(warnings));
  }

  // Drops this function's hold on the open file; the SheetSource keeps just the path, and its
  // open() opens the file anew.
  file.reset();
  if (kind == SheetKind::XLSM) add_warning(warnings, "vba_present");
  if (kind == SheetKind::XLS) add_warning(warnings, "xls_output_is_xlsx");
  return SheetSource(path, kind, file_id_for(path), size, false, nullptr, std::move(warnings));
}

// The id follows the path and not the content: an edited file keeps its id, a moved one gets
// another. Different spellings of one existing path, such as "a/../b.xlsx" and "b.xlsx", resolve
// to the same text and so share an id.
std::string file_id_for(const std::filesystem::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  // Without a canonical path the id falls back to the absolute path, or to the path as given, with
  // "." and ".." removed by text alone; symbolic links are then not resolved.
  if (ec) {
    resolved = fs::absolute(path, ec);
    if (ec) resolved = path;
    resolved = resolved.lexically_normal();
  }
  const std::string& text = resolved.native();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    raise_error(ErrorCode::INTERNAL, reason::SHA256);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Six digest bytes give the 12 digits, high half first: 0xA7 becomes "a7".
  for (unsigned int i = 0; i < 6; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0F]);
  }
  return out;
}

namespace detail {

ErrorCode classify_unknown(const io::RandomSource& source, const std::filesystem::path* path) {
  const std::string head = read_head(source);
  auto starts = [&head](const auto& magic) {
    // The size test comes first so that a file shorter than the signature is not compared past its
    // end.
    return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
  };
  if (starts(ZIP_MAGIC)) {
    return has_zip_end_record(source) ? ErrorCode::UNSUPPORTED_FORMAT : ErrorCode::FILE_CORRUPT;
  }
  if (starts(OLE_MAGIC)) {
    try {
      if (path != nullptr) {
        // Opened only to see whether it parses; the result is dropped at once, and a throw marks
        // the file as damaged.
        office::CompoundFile::open_path(*path);
      } else {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(source.size()));
        // Cut to the count really read, so that a short read does not leave zero bytes at the end
        // for the parser to take as file content.
        bytes.resize(source.read_at(0, reinterpret_cast<char*>(bytes.data()), bytes.size()));
        office::CompoundFile::open(bytes);
      }
    } catch (const MorvaError& e) {
      if (e.code() == ErrorCode::OUT_OF_MEMORY) throw;
      return ErrorCode::FILE_CORRUPT;
    }
    return ErrorCode::UNSUPPORTED_FORMAT;
  }
  return ErrorCode::UNSUPPORTED_FORMAT;
}

base::SecureBuffer decrypt(SheetKind kind, const office::CompoundFile& file,
                           std::string_view password) {
  try {
    // Any kind other than ENCRYPTED_OOXML goes to the xls decryptor, so callers must pass one of
    // the two encrypted kinds, as open_source() does.
    if (kind == SheetKind::ENCRYPTED_OOXML) return office::decrypt_package(file, password);
    return office::decrypt_xls(file, password);
  } catch (const MorvaError& e) {
    // A wrong password is told apart from everything else; the decryptor's
    // own reasons stay inside.
    if (e.code() == ErrorCode::BAD_PASSWORD) raise_error(ErrorCode::BAD_PASSWORD);
    if (e.code() == ErrorCode::OUT_OF_MEMORY) throw;
    raise_error(ErrorCode::FILE_CORRUPT, reason::DECRYPTION_FAILED);
  }
}

}  // namespace detail

}  // namespace morva::core::formats::sheets
