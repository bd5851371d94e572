#include "morva/core/formats/sheets/detect.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <unordered_map>
#include <vector>

#include "morva/base/bytes.hpp"
#include "morva/base/text.hpp"
#include "morva/core/enum_text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/office/cfb.hpp"
#include "morva/core/formats/sheets/reasons.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"

namespace morva::core::formats::sheets {
namespace {

constexpr auto kNames = base::enum_texts<SheetKind::UNKNOWN>({
    "xlsx",
    "xlsm",
    "xls",
    "csv",
    "encrypted_ooxml",
    "encrypted_xls",
    "strict_ooxml",
    "unknown",
});

constexpr std::size_t kMaxBiffRecords = 64;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kBoundSheet = 0x0085;
// The end-of-central-directory record: signature, 18 more bytes, a comment
// of at most 65535 bytes.
constexpr std::uint32_t kEndRecordSize = 22;
constexpr std::uint64_t kEndRecordWindow = 65535 + kEndRecordSize;
constexpr std::string_view kEndSignature = "PK\x05\x06";
constexpr std::string_view kMacroMarker = "macroEnabled";

template <std::size_t N>
bool starts_with(std::string_view head, const std::array<std::uint8_t, N>& magic) {
  return head.size() >= N && std::memcmp(head.data(), magic.data(), N) == 0;
}

// Opens a compound file for listing; raises MorvaError when it is no valid one.
using OleOpener = std::function<office::CompoundFile()>;

SheetKind detect_ole(const OleOpener& open_ole) {
  std::optional<office::CompoundFile> cf;
  try {
    cf.emplace(open_ole());
  } catch (const MorvaError&) {
    // Not a compound file we can list: no spreadsheet kind (running out of
    // memory, std::bad_alloc, is no answer about the file and passes).
    return SheetKind::UNKNOWN;
  }
  if (cf->has_stream("EncryptionInfo") && cf->has_stream("EncryptedPackage")) {
    return SheetKind::ENCRYPTED_OOXML;
  }
  for (const char* name : {"Workbook", "Book"}) {
    if (!cf->has_stream(name)) continue;
    std::vector<std::uint8_t> head = cf->read_stream(name, DETECT_MEMBER_BYTES);
    return detail::has_filepass(head) ? SheetKind::ENCRYPTED_XLS : SheetKind::XLS;
  }
  return SheetKind::UNKNOWN;
}

// Whether `needle` occurs in the member's inflated bytes, read in chunks and
// never more than `limit` of them; a member declared larger than `limit` is
// refused (FILE_CORRUPT "member_too_large") before any inflation.
bool member_contains(const container::ZipReader& zip, const container::ZipInfo& info,
                     std::string_view needle, std::uint64_t limit) {
  if (info.file_size > limit) raise_error(ErrorCode::FILE_CORRUPT, reason::MEMBER_TOO_LARGE);
  auto stream = zip.open(info);
  constexpr std::size_t kChunk = 65536;
  std::string window;
  std::uint64_t seen = 0;
  while (seen < limit) {
    std::string chunk = stream->read(kChunk);
    if (chunk.empty()) break;
    seen += chunk.size();
    window += chunk;
    if (window.find(needle) != std::string::npos) return true;
    // Keep the last needle-1 bytes so a match across chunks is found.
    if (window.size() >= needle.size()) window.erase(0, window.size() - (needle.size() - 1));
  }
  return false;
}

SheetKind detect_with(std::shared_ptr<const io::RandomSource> source, const OleOpener& open_ole) {
  const std::string head = detail::read_head(*source);
  if (starts_with(head, ZIP_MAGIC)) return detail::detect_zip(std::move(source));
  if (starts_with(head, OLE_MAGIC)) return detect_ole(open_ole);
  if (detail::looks_like_text(head)) return SheetKind::CSV;
  return SheetKind::UNKNOWN;
}

}  // namespace

std::string_view to_string(SheetKind kind) {
  return kNames.text(kind);
}

SheetKind sheet_kind_from_string(std::string_view text) {
  return parse_enum_text(kNames, text);
}

std::ostream& operator<<(std::ostream& os, SheetKind kind) {
  return os << to_string(kind);
}

SheetKind detect(std::shared_ptr<const io::RandomSource> source) {
  const io::RandomSource& src = *source;
  return detect_with(std::move(source), [&src] {
    // A source other than a file is in memory already (decrypted bytes);
    // the compound-file reader takes its own copy.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(src.size()));
    std::size_t got = src.read_at(0, reinterpret_cast<char*>(bytes.data()), bytes.size());
    bytes.resize(got);
    return office::CompoundFile::open(bytes);
  });
}

SheetKind detect(const std::filesystem::path& path) {
  return detect(io::FileSource::open(path), path);
}

SheetKind detect(std::shared_ptr<const io::RandomSource> file, const std::filesystem::path& path) {
  return detect_with(std::move(file), [&path] { return office::CompoundFile::open_path(path); });
}

bool extension_matches(SheetKind kind, std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = base::ascii_lower(name.substr(dot));
  auto any = [&ext](std::initializer_list<std::string_view> fits) {
    return std::find(fits.begin(), fits.end(), ext) != fits.end();
  };
  switch (kind) {
    case SheetKind::XLSX:
      return any({".xlsx"});
    case SheetKind::XLSM:
      return any({".xlsm"});
    case SheetKind::XLS:
    case SheetKind::ENCRYPTED_XLS:
      return any({".xls"});
    case SheetKind::CSV:
      return any({".csv", ".txt", ".tsv"});
    case SheetKind::ENCRYPTED_OOXML:
      return any({".xlsx", ".xlsm"});
    case SheetKind::STRICT_OOXML:
    case SheetKind::UNKNOWN:
      return false;
  }
  return false;
}

namespace detail {

std::string read_head(const io::RandomSource& source) {
  std::string head(SNIFF_BYTES, '\0');
  head.resize(source.read_at(0, head.data(), head.size()));
  return head;
}

bool has_filepass(std::span<const std::uint8_t> biff) {
  std::size_t offset = 0;
  for (std::size_t i = 0; i < kMaxBiffRecords; ++i) {
    if (offset + 4 > biff.size()) return false;
    const std::uint16_t type = base::load_le16(biff.data() + offset);
    const std::uint16_t length = base::load_le16(biff.data() + offset + 2);
    if (type == kFilePass) return true;
    if (type == kBoundSheet) return false;
    offset += 4 + std::size_t{length};
  }
  return false;
}

bool looks_like_text(std::string_view head) {
  if (head.empty()) return false;
  auto starts = [&head](std::string_view bom) { return head.substr(0, bom.size()) == bom; };
  if (starts("\xEF\xBB\xBF") || starts("\xFF\xFE") || starts("\xFE\xFF")) return true;
  std::string_view sample = head.substr(0, SNIFF_BYTES);
  if (sample.find('\0') != std::string_view::npos) return false;
  std::size_t texty = 0;
  for (char ch : sample) {
    auto b = static_cast<unsigned char>(ch);
    if (b == 9 || b == 10 || b == 13 || b >= 32) ++texty;
  }
  // texty / size > 0.95, in integers.
  return texty * 100 > sample.size() * 95;
}

SheetKind detect_zip(std::shared_ptr<const io::RandomSource> source) {
  try {
    container::ZipReader zip(std::move(source));
    // The last record of a repeated name wins, as in the package reader.
    std::unordered_map<std::string_view, const container::ZipInfo*> members;
    for (const container::ZipInfo& info : zip.entries()) members[info.filename] = &info;
    auto workbook = members.find("xl/workbook.xml");
    if (workbook == members.end()) return SheetKind::UNKNOWN;
    if (members.contains("xl/vbaProject.bin")) return SheetKind::XLSM;
    auto types = members.find("[Content_Types].xml");
    if (types != members.end() &&
        member_contains(zip, *types->second, kMacroMarker, xlsx::MAX_READ_BYTES)) {
      return SheetKind::XLSM;
    }
    std::string head = zip.open(*workbook->second)->read(DETECT_MEMBER_BYTES);
    if (head.find(STRICT_NS) != std::string::npos) return SheetKind::STRICT_OOXML;
    return SheetKind::XLSX;
  } catch (const MorvaError& e) {
    if (e.code() == ErrorCode::OUT_OF_MEMORY) throw;
    // A damaged directory or member, an unsupported method, an I/O failure,
    // an oversized content-types part: not a workbook we can read.
    return SheetKind::UNKNOWN;
  }
}

bool has_zip_end_record(const io::RandomSource& source) {
  const std::uint64_t size = source.size();
  if (size < kEndRecordSize) return false;
  const std::uint64_t start = size > kEndRecordWindow ? size - kEndRecordWindow : 0;
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  tail.resize(source.read_at(start, tail.data(), tail.size()));
  // The last signature that leaves room for a whole record.
  std::size_t pos = tail.rfind(kEndSignature);
  while (pos != std::string::npos && tail.size() - pos < kEndRecordSize) {
    if (pos == 0) return false;
    pos = tail.rfind(kEndSignature, pos - 1);
  }
  return pos != std::string::npos;
}

}  // namespace detail

}  // namespace morva::core::formats::sheets
