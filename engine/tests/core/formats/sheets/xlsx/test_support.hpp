// Test and fuzz helpers: small in-memory ZIP packages.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "morva/base/bytes.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"

namespace morva::core::formats::sheets::xlsx::testing {

// Produces a bare DEFLATE stream, the form a ZIP member of method 8 holds. The input length must
// fit zlib's uInt.
inline std::string raw_deflate(const std::string& data) {
  z_stream z{};
  // The negative window bits (-15) leave out the zlib header and checksum trailer. With plain 15,
  // a ZIP reader would meet header bytes where it expects compressed data.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // At least deflateBound bytes are reserved, so the single Z_FINISH call below can write the
  // whole stream, even for empty or incompressible data. The surplus is cut off afterwards by
  // total_out.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A ZIP of the given members (name, data), DEFLATE-compressed unless `stored`.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members,
                            bool stored = false) {
  // One pass fills both halves: body gets each local header with its data, central the directory
  // entry repeating the same fields. They stay apart because the directory has to follow the last
  // member.
  std::string body;
  std::string central;
  for (const auto& [name, data] : members) {
    const std::string packed = stored ? data : raw_deflate(data);
    // The checksum covers the uncompressed data, whichever method is used.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Taken before the local header is appended, so it is that header's own position. The header
    // is 30 bytes long: a stored member "a" holding "hi" starts at 0 and puts the next one at 30 +
    // 1 + 2 = 33.
    const auto offset = static_cast<std::uint32_t>(body.size());
    const std::uint16_t method = stored ? 0 : 8;
    base::append_le32(body, 0x04034b50);
    base::append_le16(body, 20);
    base::append_le16(body, 0x800);
    base::append_le16(body, method);
    base::append_le16(body, 0);
    // The DOS date 1 January 1980 (month 1 shifted by 5, plus day 1). A fixed stamp keeps the
    // clock out of the archive bytes.
    base::append_le16(body, 0x21);
    base::append_le32(body, crc);
    base::append_le32(body, static_cast<std::uint32_t>(packed.size()));
    base::append_le32(body, static_cast<std::uint32_t>(data.size()));
    base::append_le16(body, static_cast<std::uint16_t>(name.size()));
    base::append_le16(body, 0);
    body += name;
    body += packed;
    base::append_le32(central, 0x02014b50);
    base::append_le16(central, 20);
    base::append_le16(central, 20);
    base::append_le16(central, 0x800);
    base::append_le16(central, method);
    base::append_le16(central, 0);
    base::append_le16(central, 0x21);
    base::append_le32(central, crc);
    base::append_le32(central, static_cast<std::uint32_t>(packed.size()));
    base::append_le32(central, static_cast<std::uint32_t>(data.size()));
    base::append_le16(central, static_cast<std::uint16_t>(name.size()));
    base::append_le16(central, 0);
    base::append_le16(central, 0);
    base::append_le16(central, 0);
    base::append_le16(central, 0);
    base::append_le32(central, 0);
    base::append_le32(central, offset);
    central += name;
  }
  std::string out = body + central;
  base::append_le32(out, 0x06054b50);
  base::append_le16(out, 0);
  base::append_le16(out, 0);
  base::append_le16(out, static_cast<std::uint16_t>(members.size()));
  base::append_le16(out, static_cast<std::uint16_t>(members.size()));
  base::append_le32(out, static_cast<std::uint32_t>(central.size()));
  // The directory starts where body ends, so the length of body is its offset.
  base::append_le32(out, static_cast<std::uint32_t>(body.size()));
  base::append_le16(out, 0);
  return out;
}

// Moves the bytes into a memory source, so no file is needed. They can be something other than
// make_zip's output, such as a damaged archive.
inline OoxmlPackage open_bytes(std::string bytes) {
  return OoxmlPackage(std::make_shared<io::MemorySource>(std::move(bytes)));
}

inline OoxmlPackage open_members(const std::vector<std::pair<std::string, std::string>>& members) {
  return open_bytes(make_zip(members));
}

inline const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A worksheet part around `rows`, with `before` ahead of sheetData.
inline std::string worksheet(const std::string& rows, const std::string& before = "") {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
             "xmlns=\"") +
         kMainNs + "\">" + before + "<sheetData>" + rows + "</sheetData></worksheet>";
}

}  // namespace morva::core::formats::sheets::xlsx::testing
