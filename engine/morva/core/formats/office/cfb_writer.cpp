/*
 * Turns a list of path-named streams into a complete compound file image in one buffer. The paths
 * first become a tree of nodes, whose index in the vector is also their directory entry number.
 * All sectors are counted before the buffer is allocated at its final size. Sectors are then
 * handed out in the order directory, mini FAT, mini stream, large streams, FAT, DIFAT, and the
 * header is filled in last from those positions. The count and the handing out must agree, or the
 * copies would run past the buffer.
 */
#include "morva/core/formats/office/cfb_writer.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "morva/base/bytes.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/office/crypto.hpp"
#include "morva/core/formats/office/reasons.hpp"

namespace morva::core::formats::office {

using base::SecureBuffer;

namespace {

// FREESECT and NOSTREAM share a value but belong to different tables: one marks an unused FAT
// entry, the other an absent link in the directory.
constexpr std::uint32_t FREESECT = 0xFFFFFFFF;
constexpr std::uint32_t ENDOFCHAIN = 0xFFFFFFFE;
constexpr std::uint32_t FATSECT = 0xFFFFFFFD;
constexpr std::uint32_t DIFSECT = 0xFFFFFFFC;
constexpr std::uint32_t NOSTREAM = 0xFFFFFFFF;
constexpr std::size_t SECTOR = 512;
constexpr std::size_t MINI = 64;
constexpr std::size_t CUTOFF = 4096;

// Reuses the password converter and joins each byte pair into one unit, so a character beyond
// U+FFFF counts as two units toward the name limit.
std::u16string utf16(std::string_view text) {
  SecureBuffer le = password_utf16le(text);  // names are valid UTF-8 from the reader
  std::u16string out;
  for (std::size_t i = 0; i + 1 < le.size(); i += 2) {
    out.push_back(static_cast<char16_t>(base::load_le16(le.data() + i)));
  }
  return out;
}

// A directory entry in the making. `data` only views the caller's bytes, which must stay alive
// until they are copied; `start` counts 64-byte units for a small stream and 512-byte sectors for
// a large one.
struct Node {
  std::u16string name;
  std::uint8_t type;  // 1 storage, 2 stream, 5 root
  std::span<const std::uint8_t> data;
  std::vector<std::size_t> kids;
  std::uint32_t left = NOSTREAM, right = NOSTREAM, child = NOSTREAM;
  std::uint32_t start = ENDOFCHAIN;
};

// Directory order: shorter names first, then by upper-cased code units.
bool name_less(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] >= u'a' && a[i] <= u'z' ? a[i] - 32 : a[i];
    char16_t y = b[i] >= u'a' && b[i] <= u'z' ? b[i] - 32 : b[i];
    if (x != y) return x < y;
  }
  return false;
}

// Rounds up: 4097 bytes in units of 512 give (4097 + 511) / 512 = 9, and zero bytes give 0.
std::size_t sectors_for(std::uint64_t bytes, std::size_t unit) {
  return static_cast<std::size_t>((bytes + unit - 1) / unit);
}

}  // namespace

SecureBuffer write_compound_file(const std::vector<CfbStream>& streams) try {
  std::vector<Node> nodes;
  // The root must be entry 0, where a reader starts its walk.
  nodes.push_back(Node{u"Root Entry", 5, {}, {}});
  for (const auto& s : streams) {
    // The directory entry stores the size in 32 bits.
    if (s.data.size() >= (std::uint64_t{1} << 32))
      raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
    // Walks one path component per turn: "A/B" finds or makes storage A under the root, then makes
    // stream B under A.
    std::size_t dir = 0;
    std::string_view rest = s.path;
    while (true) {
      auto slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      if (part.empty()) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
      std::u16string name = utf16(part);
      // The 64-byte name field holds 32 units, one of them for the terminating zero.
      if (name.size() > 31) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
      bool last = slash == std::string_view::npos;
      // This value means no match, and it is also the index a new node will get.
      std::size_t found = nodes.size();
      for (std::size_t k : nodes[dir].kids) {
        if (nodes[k].name == name) found = k;
      }
      if (found == nodes.size()) {
        nodes[dir].kids.push_back(found);
        nodes.push_back(Node{std::move(name), static_cast<std::uint8_t>(last ? 2 : 1), {}, {}});
      } else if (last || nodes[found].type != 1) {
        raise_error(ErrorCode::FILE_CORRUPT,
                    reason::BAD_CFB);  // a duplicate stream, or a stream used as a storage
      }
      if (last) {
        nodes[found].data = s.data;
        break;
      }
      dir = found;
      rest = rest.substr(slash + 1);
    }
  }

  // Each storage's children as a balanced binary tree (all black).
  auto build = [&](auto& self, std::vector<std::size_t>& kids, std::size_t lo,
                   std::size_t hi) -> std::uint32_t {
    // With five children, number 2 becomes the top, 0 and 1 go left, 3 and 4 go right. An empty
    // range yields NOSTREAM, which ends the branch.
    if (lo >= hi) return NOSTREAM;
    std::size_t mid = lo + (hi - lo) / 2;
    Node& n = nodes[kids[mid]];
    n.left = self(self, kids, lo, mid);
    nodes[kids[mid]].right = self(self, kids, mid + 1, hi);
    return static_cast<std::uint32_t>(kids[mid]);
  };
  // Sorting has to come before build, which takes the order of `kids` as the left-to-right order
  // of the sibling tree.
  for (auto& n : nodes) {
    std::sort(n.kids.begin(), n.kids.end(), [&](std::size_t a, std::size_t b) {
      return name_less(nodes[a].name, nodes[b].name);
    });
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    auto kids = nodes[i].kids;
    nodes[i].child = build(build, kids, 0, kids.size());
  }

  // Small streams live in the mini stream, the others in sectors of their own.
  std::vector<std::uint32_t> minifat;
  std::size_t mini_bytes = 0;
  std::size_t big_sectors = 0;
  for (auto& n : nodes) {
    // An empty stream takes no space and keeps ENDOFCHAIN as its start.
    if (n.type != 2 || n.data.empty()) continue;
    if (n.data.size() < CUTOFF) {
      // If the first small stream has 130 bytes, it takes three mini sectors: the entries become
      // 1, 2, ENDOFCHAIN, and its start is 0.
      std::size_t count = sectors_for(n.data.size(), MINI);
      n.start = static_cast<std::uint32_t>(minifat.size());
      for (std::size_t k = 1; k < count; ++k) {
        minifat.push_back(static_cast<std::uint32_t>(minifat.size() + 1));
      }
      minifat.push_back(ENDOFCHAIN);
      // Whole mini sectors are counted, so each small stream begins at a multiple of 64 within the
      // mini stream.
      mini_bytes += count * MINI;
    } else {
      big_sectors += sectors_for(n.data.size(), SECTOR);
    }
  }
  const std::size_t dir_sectors = sectors_for(nodes.size() * 128, SECTOR);
  const std::size_t minifat_sectors = sectors_for(minifat.size() * 4, SECTOR);
  const std::size_t mini_sectors = sectors_for(mini_bytes, SECTOR);
  const std::size_t content = dir_sectors + minifat_sectors + mini_sectors + big_sectors;
  // The FAT also has to describe its own sectors and the DIFAT's, so the counts are recomputed
  // until they stop changing. With 128 content sectors, one FAT sector is too few for 129 entries;
  // two cover 130, and the loop ends.
  std::size_t fat_sectors = 1, difat_sectors = 0;
  while (true) {
    std::size_t need_fat = sectors_for(content + fat_sectors + difat_sectors, SECTOR / 4);
    // The header lists 109 FAT sectors; each DIFAT sector lists 127 more and keeps its last four
    // bytes for a link.
    std::size_t need_difat = need_fat > 109 ? sectors_for(need_fat - 109, SECTOR / 4 - 1) : 0;
    if (need_fat == fat_sectors && need_difat == difat_sectors) break;
    fat_sectors = need_fat;
    difat_sectors = need_difat;
  }
  const std::size_t total = content + fat_sectors + difat_sectors;

  // The header takes the first 512 bytes, so sector i starts at byte (i + 1) * 512.
  SecureBuffer out((1 + total) * SECTOR);
  std::uint8_t* base = out.data() + SECTOR;
  auto sector = [&](std::size_t i) { return base + i * SECTOR; };
  std::vector<std::uint32_t> fat(fat_sectors * (SECTOR / 4), FREESECT);
  std::size_t next = 0;
  // Hands out `count` consecutive sectors and links them. With `next` at 5 and a count of 3,
  // entries 5, 6 and 7 become 6, 7 and ENDOFCHAIN, and 5 is returned.
  auto chain = [&](std::size_t count) -> std::uint32_t {
    if (count == 0) return ENDOFCHAIN;
    auto start = static_cast<std::uint32_t>(next);
    for (std::size_t k = 0; k < count; ++k, ++next) {
      fat[next] = k + 1 < count ? static_cast<std::uint32_t>(next + 1) : ENDOFCHAIN;
    }
    return start;
  };
  const std::uint32_t dir_start = chain(dir_sectors);
  const std::uint32_t minifat_start = chain(minifat_sectors);
  const std::uint32_t mini_start = chain(mini_sectors);

  // Stream contents.
  std::uint8_t* mini = mini_sectors ? sector(mini_start) : nullptr;
  // The tests here must match those of the counting pass, so that the large streams claim exactly
  // `big_sectors` sectors.
  for (auto& n : nodes) {
    if (n.type != 2 || n.data.empty()) continue;
    if (n.data.size() < CUTOFF) {
      std::memcpy(mini + n.start * MINI, n.data.data(), n.data.size());
    } else {
      n.start = chain(sectors_for(n.data.size(), SECTOR));
      std::memcpy(sector(n.start), n.data.data(), n.data.size());
    }
  }
  // The root entry has no data of its own; its start and size fields locate the mini stream.
  nodes[0].start = mini_sectors ? mini_start : ENDOFCHAIN;
  for (std::size_t k = 0; k < minifat.size(); ++k) {
    base::store_le32(sector(minifat_start) + 4 * k, minifat[k]);
  }
  // The rest of the last mini FAT sector is free.
  for (std::size_t k = minifat.size(); k < minifat_sectors * (SECTOR / 4); ++k) {
    base::store_le32(sector(minifat_start) + 4 * k, FREESECT);
  }

  // Directory.
  for (std::size_t i = 0; i < dir_sectors * (SECTOR / 128); ++i) {
    std::uint8_t* e = sector(dir_start) + i * 128;
    // Entries come four to a sector, so five nodes leave three unused entries, whose links must
    // not point at entry 0.
    if (i >= nodes.size()) {
      base::store_le32(e + 68, NOSTREAM);
      base::store_le32(e + 72, NOSTREAM);
      base::store_le32(e + 76, NOSTREAM);
      continue;
    }
    const Node& n = nodes[i];
    for (std::size_t k = 0; k < n.name.size(); ++k) {
      base::store_le16(e + 2 * k, n.name[k]);
    }
    // The length is in bytes and includes the terminating zero: the ten units of "Root Entry" give
    // 22.
    e[64] = static_cast<std::uint8_t>((n.name.size() + 1) * 2);
    e[66] = n.type;
    e[67] = 1;  // black
    base::store_le32(e + 68, n.left);
    base::store_le32(e + 72, n.right);
    base::store_le32(e + 76, n.child);
    base::store_le32(e + 116, n.type == 1 ? 0 : n.start);
    std::uint64_t size = n.type == 5 ? mini_bytes : n.data.size();
    base::store_le32(e + 120, static_cast<std::uint32_t>(size));
  }

  // FAT and DIFAT.
  const std::size_t fat_start = next;
  // The FAT and DIFAT sectors must be marked before the table is written out, because it describes
  // them too.
  for (std::size_t k = 0; k < fat_sectors; ++k) fat[next++] = FATSECT;
  const std::size_t difat_start = next;
  for (std::size_t k = 0; k < difat_sectors; ++k) fat[next++] = DIFSECT;
  for (std::size_t k = 0; k < fat.size(); ++k) base::store_le32(sector(fat_start) + 4 * k, fat[k]);
  for (std::size_t d = 0; d < difat_sectors; ++d) {
    std::uint8_t* s = sector(difat_start + d);
    for (std::size_t k = 0; k < 127; ++k) {
      // The header covers indexes 0 to 108, so the first DIFAT sector begins at 109 and the second
      // at 236.
      std::size_t index = 109 + d * 127 + k;
      base::store_le32(s + 4 * k, index < fat_sectors
                                      ? static_cast<std::uint32_t>(fat_start + index)
                                      : FREESECT);
    }
    base::store_le32(s + 508, d + 1 < difat_sectors
                                  ? static_cast<std::uint32_t>(difat_start + d + 1)
                                  : ENDOFCHAIN);
  }

  // Header.
  std::uint8_t* h = out.data();
  static constexpr std::uint8_t magic[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(h, magic, 8);
  h[24] = 0x3E;  // minor version
  h[26] = 3;     // major version
  h[28] = 0xFE, h[29] = 0xFF;
  h[30] = 9;  // 512-byte sectors
  h[32] = 6;  // 64-byte mini sectors
  base::store_le32(h + 44, static_cast<std::uint32_t>(fat_sectors));
  base::store_le32(h + 48, dir_start);
  base::store_le32(h + 56, CUTOFF);
  base::store_le32(h + 60, minifat_sectors ? minifat_start : ENDOFCHAIN);
  base::store_le32(h + 64, static_cast<std::uint32_t>(minifat_sectors));
  // Without DIFAT sectors `difat_start` is one past the last sector, so ENDOFCHAIN has to replace
  // it.
  base::store_le32(h + 68, difat_sectors ? static_cast<std::uint32_t>(difat_start) : ENDOFCHAIN);
  base::store_le32(h + 72, static_cast<std::uint32_t>(difat_sectors));
  for (std::size_t k = 0; k < 109; ++k) {
    base::store_le32(h + 76 + 4 * k,
                     k < fat_sectors ? static_cast<std::uint32_t>(fat_start + k) : FREESECT);
  }
  return out;
} catch (const std::bad_alloc&) {
  // The handler belongs to the whole function, so a failed allocation at any step above ends here.
  raise_error(ErrorCode::OUT_OF_MEMORY);
}

}  // namespace morva::core::formats::office
