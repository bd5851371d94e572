#include "morva/core/formats/office/cfb.hpp"

#include <gsf/gsf.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>

#include "morva/base/bytes.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/formats/office/reasons.hpp"

namespace morva::core::formats::office {

namespace {

// A directory tree deeper than this, or with more streams, is refused: real
// files nest a few levels and hold a few dozen streams.
constexpr int MAX_DEPTH = 32;
constexpr std::size_t MAX_STREAMS = 100'000;
constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;

// libgsf reports damaged files through GLib warnings that may quote stream
// names; they are dropped so that nothing of a user's file reaches stderr.
// Some of libgsf's warnings carry no log domain (nullptr): the engine logs
// nothing through GLib itself, so the default domain is silenced too.
void quiet_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void silence_libgsf() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const char* domain : {static_cast<const char*>(nullptr), "libgsf", "libgsf:msole",
                               "libgsf:utils", "GLib-GObject"}) {
      g_log_set_handler(
          domain,
          static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
          quiet_log, nullptr);
    }
  });
}

// libgsf walks the directory tree recursively, one stack frame per link, so a
// hostile file whose entries form a long chain exhausts the stack. The tree is
// walked here first, without recursion, through the header, the FAT and the
// directory chain; deeper than this is refused. Real files nest a few dozen
// links at most (a balanced sibling tree of n entries is about 2 log n deep).
constexpr std::size_t MAX_TREE_DEPTH = 512;
constexpr std::uint32_t MAX_REGSECT = 0xFFFFFFFA;

// Reads `size` bytes at `offset` of the file; false when they are not there.
using ReadAt = bool (*)(void* source, std::uint64_t offset, std::size_t size, std::uint8_t* out);

void check_directory_tree(void* source, ReadAt read_at, std::uint64_t file_size) {
  std::uint8_t header[512];
  if (!read_at(source, 0, sizeof header, header))
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
  const unsigned shift = base::load_le16(header + 30);
  if (shift != 9 && shift != 12) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
  const std::size_t sector_size = std::size_t{1} << shift;
  const std::uint64_t sectors = file_size / sector_size;  // upper bound on sector ids
  auto sector_offset = [&](std::uint32_t id) -> std::uint64_t {
    if (id > MAX_REGSECT || id >= sectors) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
    return (static_cast<std::uint64_t>(id) + 1) * sector_size;
  };
  const std::uint32_t fat_sectors = base::load_le32(header + 44);
  const std::uint32_t first_dir = base::load_le32(header + 48);
  if (fat_sectors > sectors) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);

  // The FAT sector ids: 109 in the header, then the DIFAT chain.
  std::vector<std::uint32_t> fat_ids;
  for (std::size_t i = 0; i < 109 && fat_ids.size() < fat_sectors; ++i) {
    fat_ids.push_back(base::load_le32(header + 76 + 4 * i));
  }
  std::vector<std::uint8_t> buf(sector_size);
  std::uint32_t difat = base::load_le32(header + 68);
  for (std::uint64_t hops = 0; fat_ids.size() < fat_sectors; ++hops) {
    if (hops > sectors || !read_at(source, sector_offset(difat), sector_size, buf.data()))
      raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
    for (std::size_t i = 0; i + 4 < sector_size && fat_ids.size() < fat_sectors; i += 4) {
      fat_ids.push_back(base::load_le32(buf.data() + i));
    }
    difat = base::load_le32(buf.data() + sector_size - 4);
  }
  const std::size_t per_sector = sector_size / 4;
  auto next_sector = [&](std::uint32_t id) -> std::uint32_t {
    std::size_t index = id / per_sector;
    if (index >= fat_ids.size()) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
    std::uint8_t entry[4];
    if (!read_at(source, sector_offset(fat_ids[index]) + 4 * (id % per_sector), 4, entry)) {
      raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
    }
    return base::load_le32(entry);
  };

  // Each entry's three links (left, right, child), along the directory chain.
  std::vector<std::uint32_t> links;
  std::uint32_t id = first_dir;
  for (std::uint64_t hops = 0; id != 0xFFFFFFFE; ++hops) {
    if (hops > sectors || !read_at(source, sector_offset(id), sector_size, buf.data()))
      raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
    for (std::size_t e = 0; e < sector_size; e += 128) {
      for (std::size_t k = 0; k < 3; ++k)
        links.push_back(base::load_le32(buf.data() + e + 68 + 4 * k));
    }
    id = next_sector(id);
  }
  const std::size_t entries = links.size() / 3;
  if (entries == 0) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);

  // Depth-first from the root, as libgsf would recurse; an entry reached twice
  // is not walked again.
  std::vector<bool> seen(entries, false);
  std::vector<std::pair<std::uint32_t, std::size_t>> stack = {{0, 1}};
  seen[0] = true;
  while (!stack.empty()) {
    auto [entry, depth] = stack.back();
    stack.pop_back();
    if (depth > MAX_TREE_DEPTH) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
    for (std::size_t k = 0; k < 3; ++k) {
      std::uint32_t next = links[entry * 3 + k];
      if (next < entries && !seen[next]) {
        seen[next] = true;
        stack.emplace_back(next, depth + 1);
      }
    }
  }
}

struct ObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using InputPtr = std::unique_ptr<GsfInput, ObjectUnref>;
using InfilePtr = std::unique_ptr<GsfInfile, ObjectUnref>;

struct Entry {
  std::string name;                     // components joined with "/"
  std::vector<std::string> components;  // as libgsf names them
  std::uint64_t size;
};

}  // namespace

struct CompoundFile::Impl {
  std::vector<std::uint8_t> bytes;  // the file for open(); empty for open_path()
  InputPtr source;
  InfilePtr root;
  std::uint64_t file_size = 0;
  std::vector<Entry> entries;

  void list(GsfInfile* dir, std::vector<std::string>& path, int depth) {
    if (depth > MAX_DEPTH) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
    int n = gsf_infile_num_children(dir);
    for (int i = 0; i < n; ++i) {
      InputPtr child(gsf_infile_child_by_index(dir, i));
      const char* name = gsf_infile_name_by_index(dir, i);
      if (!child || name == nullptr) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
      path.emplace_back(name);
      if (GSF_IS_INFILE(child.get()) && gsf_infile_num_children(GSF_INFILE(child.get())) >= 0) {
        list(GSF_INFILE(child.get()), path, depth + 1);
      } else {
        if (entries.size() >= MAX_STREAMS) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
        std::string joined;
        for (const auto& part : path) {
          if (!joined.empty()) joined += '/';
          joined += part;
        }
        gsf_off_t size = gsf_input_size(child.get());
        if (size < 0) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
        entries.push_back(Entry{std::move(joined), path, static_cast<std::uint64_t>(size)});
      }
      path.pop_back();
    }
  }

  const Entry* find(std::string_view name) const {
    for (const auto& e : entries) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }

  InputPtr open_entry(const Entry& entry) const {
    GsfInfile* dir = root.get();
    InfilePtr holder;
    for (std::size_t i = 0; i < entry.components.size(); ++i) {
      InputPtr child(gsf_infile_child_by_name(dir, entry.components[i].c_str()));
      if (!child) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
      if (i + 1 == entry.components.size()) return child;
      if (!GSF_IS_INFILE(child.get())) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
      holder.reset(GSF_INFILE(child.release()));
      dir = holder.get();
    }
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
  }

  static std::unique_ptr<Impl> finish(std::unique_ptr<Impl> impl) {
    GError* error = nullptr;
    GsfInfile* root = gsf_infile_msole_new(impl->source.get(), &error);
    if (error != nullptr) g_error_free(error);
    if (root == nullptr) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
    impl->root.reset(root);
    std::vector<std::string> path;
    impl->list(impl->root.get(), path, 0);
    return impl;
  }
};

CompoundFile::CompoundFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
CompoundFile::CompoundFile(CompoundFile&&) noexcept = default;
CompoundFile& CompoundFile::operator=(CompoundFile&&) noexcept = default;
CompoundFile::~CompoundFile() {
  if (impl_) {
    // Children hold references on the source: drop the tree first.
    impl_->root.reset();
    impl_->source.reset();
  }
}

CompoundFile CompoundFile::open(std::span<const std::uint8_t> bytes) {
  silence_libgsf();
  // The smallest compound file is its 512-byte header plus one sector.
  if (bytes.size() < 512 || std::memcmp(bytes.data(), CFB_MAGIC, sizeof CFB_MAGIC) != 0)
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
  auto impl = std::make_unique<Impl>();
  impl->bytes.assign(bytes.begin(), bytes.end());
  impl->file_size = impl->bytes.size();
  check_directory_tree(
      &impl->bytes,
      [](void* source, std::uint64_t offset, std::size_t size, std::uint8_t* out) {
        const auto& b = *static_cast<std::vector<std::uint8_t>*>(source);
        if (offset > b.size() || size > b.size() - offset) return false;
        std::memcpy(out, b.data() + offset, size);
        return true;
      },
      impl->bytes.size());
  impl->source.reset(
      gsf_input_memory_new(impl->bytes.data(), static_cast<gsf_off_t>(impl->bytes.size()), FALSE));
  if (!impl->source) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
  return CompoundFile(Impl::finish(std::move(impl)));
}

CompoundFile CompoundFile::open_path(const std::filesystem::path& path) {
  silence_libgsf();
  auto impl = std::make_unique<Impl>();
  GError* error = nullptr;
  GsfInput* input = gsf_input_mmap_new(path.c_str(), &error);
  if (error != nullptr) {
    g_error_free(error);
    error = nullptr;
  }
  if (input == nullptr) input = gsf_input_stdio_new(path.c_str(), &error);
  if (error != nullptr) g_error_free(error);
  if (input == nullptr) raise_error(ErrorCode::FILE_NOT_FOUND);
  impl->source.reset(input);
  gsf_off_t size = gsf_input_size(input);
  if (size < 512) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
  impl->file_size = static_cast<std::uint64_t>(size);
  std::uint8_t head[sizeof CFB_MAGIC];
  if (gsf_input_read(input, sizeof head, head) == nullptr ||
      std::memcmp(head, CFB_MAGIC, sizeof head) != 0 ||
      gsf_input_seek(input, 0, G_SEEK_SET) != FALSE) {
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
  }
  check_directory_tree(
      input,
      [](void* source, std::uint64_t offset, std::size_t size, std::uint8_t* out) {
        auto* in = static_cast<GsfInput*>(source);
        return gsf_input_seek(in, static_cast<gsf_off_t>(offset), G_SEEK_SET) == FALSE &&
               gsf_input_read(in, size, out) != nullptr;
      },
      impl->file_size);
  if (gsf_input_seek(input, 0, G_SEEK_SET) != FALSE)
    raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
  return CompoundFile(Impl::finish(std::move(impl)));
}

std::vector<std::string> CompoundFile::stream_names() const {
  std::vector<std::string> names;
  names.reserve(impl_->entries.size());
  for (const auto& e : impl_->entries) names.push_back(e.name);
  return names;
}

bool CompoundFile::has_stream(std::string_view name) const {
  return impl_->find(name) != nullptr;
}

std::uint64_t CompoundFile::stream_size(std::string_view name) const {
  const Entry* entry = impl_->find(name);
  if (entry == nullptr) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
  return entry->size;
}

std::uint64_t CompoundFile::file_size() const {
  return impl_->file_size;
}

std::vector<std::uint8_t> CompoundFile::read_stream(std::string_view name,
                                                    std::size_t max_bytes) const {
  const Entry* entry = impl_->find(name);
  if (entry == nullptr) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
  // A stream's sectors are distinct sectors of the file, so a stream that claims
  // more than the file holds is damaged; refusing it also bounds the allocation.
  if (entry->size > impl_->file_size) raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
  auto want = static_cast<std::size_t>(std::min<std::uint64_t>(entry->size, max_bytes));
  InputPtr input = impl_->open_entry(*entry);
  std::vector<std::uint8_t> out(want);
  std::size_t done = 0;
  while (done < want) {
    std::size_t n = std::min(READ_CHUNK, want - done);
    if (gsf_input_read(input.get(), n, out.data() + done) == nullptr)
      raise_error(ErrorCode::FILE_CORRUPT, reason::BAD_CFB);
    done += n;
  }
  return out;
}

}  // namespace morva::core::formats::office
