// The set of originals of one job: the normalized original texts that must
// appear nowhere in an output. Only the no-leak checks read it. It never
// touches disk, never prints an element, never leaves its process, and is
// wiped (memory overwritten) by its last holder and on destruction: its
// storage is base::SecretSet, whose memory is cleansed whenever it is freed.
//
// The set normalizes nothing: callers add and look up the session's normalized
// form. No serialisation exists: the type is move-only and has no JSON
// conversion (a to_json overload is deleted, so any attempt fails to compile).
//
// Thread safety: one thread at a time changes the set, the owner's; while
// nobody changes it, any number may read it, and ask for or keep its index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morva/base/hash_filter.hpp"
#include "morva/base/secure.hpp"
#include "morva/core/values.hpp"

namespace morva::core {

class SecretValueSet {
 public:
  // Elements are base::SecretString: they read as std::string_view.
  using const_iterator = base::SecretSet::const_iterator;

  SecretValueSet() = default;
  explicit SecretValueSet(const std::vector<std::string>& texts);
  SecretValueSet(std::initializer_list<std::string_view> texts);
  SecretValueSet(SecretValueSet&& other) noexcept;
  SecretValueSet& operator=(SecretValueSet&& other) noexcept;
  SecretValueSet(const SecretValueSet&) = delete;
  SecretValueSet& operator=(const SecretValueSet&) = delete;
  ~SecretValueSet();

  // A text already in the set changes nothing. The set keeps its own copy;
  // the caller's text stays the caller's to wipe.
  void add(std::string_view text);
  // add of each, the set grown once for them all.
  void add_all(std::span<const std::string_view> texts);

  bool contains(std::string_view text) const {
    // Nearly every text asked for is none of the originals: the filter
    // answers those without a search of the set.
    return filter_.may_contain(base::text_hash(text)) && set_.find(text) != set_.end();
  }
  // Only a text content can be a member.
  bool contains(const Raw& raw) const;
  bool contains(const char* text) const { return contains(std::string_view(text)); }
  bool contains(const std::string& text) const { return contains(std::string_view(text)); }

  std::size_t size() const { return set_.size(); }
  bool empty() const { return set_.empty(); }
  // No defined order; the set must not change while iterated.
  const_iterator begin() const { return set_.begin(); }
  const_iterator end() const { return set_.end(); }

  // Removes every element; the memory that held each one is overwritten as
  // it is freed (the set's storage cleanses itself). The set stays usable.
  void wipe();

  // Changes whenever the elements change (an add of a new text, a wipe, a
  // move), so that an index built over the set can tell it is stale even when
  // the size came back to the same number.
  std::uint64_t version() const { return version_; }

  // The leak matcher's word index of the elements as they stand now, kept
  // with the set so that the next matcher of the same elements takes it
  // instead of building its own: the export's residual scan and its
  // validation ask about one set. Null once the elements changed since it
  // was kept; a change or a wipe lets it go, and with it the originals it
  // spells.
  std::shared_ptr<const void> word_index() const;
  void keep_word_index(std::shared_ptr<const void> index) const;

 private:
  // Lets the kept index go: its elements are no longer the set's.
  void drop_index();
  // Brings the filter up to date once `fresh` joined the set.
  void grown(std::span<const std::string_view> fresh);

  base::SecretSet set_;
  base::GrowingFilter filter_;
  std::uint64_t version_ = 0;
  // The kept index and the version it was built for; readers ask and keep
  // it under the mutex.
  mutable std::mutex index_mutex_;
  mutable std::shared_ptr<const void> index_;
  mutable std::uint64_t index_version_ = 0;
};

// "SecretValueSet(<N redacted>)", whatever the elements.
std::string to_string(const SecretValueSet& set);
std::ostream& operator<<(std::ostream& os, const SecretValueSet& set);

// The set has no serialised form.
void to_json(nlohmann::json&, const SecretValueSet&) = delete;
void to_json(nlohmann::ordered_json&, const SecretValueSet&) = delete;

}  // namespace morva::core
