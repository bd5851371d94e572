/*
 * Swaps the text tool's maps under the cache's lock and wipes the old set only after letting that
 * lock go, because the wipe may wait for a running conversion. A paused cache hands out no maps
 * until use() names their job or keep() brings new ones. Two free functions build the job's key
 * and the table of UTF-16 offsets.
 */
#include "morva/api/routes/text_cache.hpp"

#include <utility>

namespace morva::api {

void HeldMaps::wipe() {
  std::lock_guard hold(lock);
  maps.wipe();
  live = false;
}

void TextCache::keep(std::optional<std::string> job, core::restore::text::TextMaps maps) {
  auto fresh = std::make_shared<HeldMaps>(std::move(maps));
  std::shared_ptr<HeldMaps> before;
  {
    std::lock_guard hold(lock_);
    before = std::exchange(maps_, std::move(fresh));
    job_ = std::move(job);
    active_ = true;
  }
  if (before) before->wipe();
}

bool TextCache::use(std::string_view job) {
  std::lock_guard hold(lock_);
  // Maps kept without a job never match here, so once paused they cannot become current again.
  active_ = maps_ != nullptr && job_.has_value() && *job_ == job;
  return active_;
}

std::shared_ptr<HeldMaps> TextCache::current() {
  std::lock_guard hold(lock_);
  return active_ ? maps_ : nullptr;
}

void TextCache::pause() {
  std::lock_guard hold(lock_);
  active_ = false;
}

void TextCache::wipe() {
  std::shared_ptr<HeldMaps> before;
  {
    std::lock_guard hold(lock_);
    before = std::exchange(maps_, nullptr);
    job_.reset();
    active_ = false;
  }
  if (before) before->wipe();
}

// "/a//./b/" gives "/a/b" and "///a" gives "/a", while "//a" stays as it is; an empty path and
// "./" both give ".".
std::string job_key(std::string_view path) {
  std::string out;
  std::size_t i = 0;
  if (path.starts_with("//") && !path.starts_with("///")) {
    out = "//";
    i = 2;
  } else if (path.starts_with("/")) {
    out = "/";
  }
  const std::size_t lead = out.size();
  while (i < path.size()) {
    const std::size_t slash = path.find('/', i);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    const std::string_view segment = path.substr(i, end - i);
    if (!segment.empty() && segment != ".") {
      if (out.size() > lead) out += '/';
      out += segment;
    }
    i = end + 1;
  }
  if (out.empty()) out = ".";
  return out;
}

// For a one-byte, a two-byte and a four-byte character in a row the table is 0, 1, 2, 4.
std::vector<std::size_t> utf16_offsets(std::string_view text) {
  std::vector<std::size_t> table;
  table.reserve(text.size() + 1);
  std::size_t pos = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a code point
    table.push_back(pos);
    // A four-byte sequence is a code point above U+FFFF: a surrogate pair.
    pos += byte >= 0xF0 ? 2 : 1;
  }
  table.push_back(pos);
  return table;
}

}  // namespace morva::api
