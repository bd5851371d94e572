#include "morva/core/restore/mapping/originals.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "morva/core/errors.hpp"
#include "morva/core/replace/names.hpp"
#include "morva/core/restore/key/fingerprint.hpp"
#include "morva/core/restore/key/reasons.hpp"

namespace morva::core::restore {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void wrong_original(const char* reason) {
  raise_error(ErrorCode::KEY_WRONG_ORIGINAL, reason);
}

// A zone digest is the one secret input of a Key: its copies on the stack
// are overwritten once used.
class CleansedOnExit {
 public:
  explicit CleansedOnExit(Digest32& digest) : digest_(digest) {}
  ~CleansedOnExit() { base::cleanse(digest_.data(), digest_.size()); }
  CleansedOnExit(const CleansedOnExit&) = delete;
  CleansedOnExit& operator=(const CleansedOnExit&) = delete;

 private:
  Digest32& digest_;
};

// Every located value of `targets` in `f`, added to `fp`.
void add_values(const formats::FormatAdapter& adapter, formats::OpenFile& f,
                const std::vector<Target>& targets, ZoneFingerprint& fp) {
  base::Pull<LocatedValue> values = adapter.iter_values(f, targets);
  while (std::optional<LocatedValue> lv = values.next()) fp.add(*lv);
}

// The fitting orders, in lexicographic order, by a depth-first search that
// tries each member's files in ascending order; it stops as soon as it holds
// `limit` orders, so a large set of files that fit everywhere never costs n!.
class OrderSearch {
 public:
  OrderSearch(const std::vector<std::vector<std::size_t>>& fits, std::size_t limit)
      : fits_(fits), limit_(limit), used_(fits.size(), false) {}

  std::vector<std::vector<std::size_t>> run() {
    current_.reserve(fits_.size());
    descend(0);
    return std::move(found_);
  }

 private:
  void descend(std::size_t member) {
    if (member == fits_.size()) {
      found_.push_back(current_);
      return;
    }
    for (const std::size_t file : fits_[member]) {
      if (found_.size() >= limit_) return;
      if (used_[file]) continue;
      used_[file] = true;
      current_.push_back(file);
      descend(member + 1);
      current_.pop_back();
      used_[file] = false;
    }
  }

  const std::vector<std::vector<std::size_t>>& fits_;
  const std::size_t limit_;
  std::vector<bool> used_;
  std::vector<std::size_t> current_;
  std::vector<std::vector<std::size_t>> found_;
};

}  // namespace

std::vector<Json> key_members(const KeyPublic& pub) {
  const Json& plan = pub.plan();
  if (auto it = plan.find("members"); it != plan.end() && it->is_array() && !it->empty()) {
    std::vector<Json> out;
    for (const Json& member : *it) {
      if (member.is_object()) out.push_back(member);
    }
    return out;
  }
  Json member = Json::object();
  auto targets = plan.find("targets");
  member["targets"] = targets == plan.end() ? Json() : *targets;
  member["cleanups"] = pub.cleanups();
  return {std::move(member)};
}

std::vector<Target> decode_member(const formats::FormatAdapter& adapter, formats::OpenFile& f,
                                  const Json& member, std::size_t index) {
  static const Json none;
  auto entry = member.find("targets");
  std::vector<Target> targets;
  try {
    targets = adapter.decode_targets(f, entry == member.end() ? none : *entry);
  } catch (const MorvaError& e) {
    if (e.code() != ErrorCode::INVALID_PLAN) throw;
    wrong_original(reason::ZONES);
  }
  const std::string prefix = replace::member_prefix(index);
  for (const Target& t : targets) {
    if (!t.id().starts_with(prefix)) raise_error(ErrorCode::KEY_INVALID, reason::PLAN);
  }
  return targets;
}

std::vector<formats::OpenFile*> match_originals(const formats::FormatAdapter& adapter,
                                                const std::vector<formats::OpenFile*>& files,
                                                std::span<const std::uint8_t> key_blob) {
  const std::vector<Json> members = key_members(read_public(key_blob));
  const std::size_t n = files.size();
  if (n != members.size()) wrong_original(reason::COUNT);
  if (n == 1) return files;

  std::vector<std::vector<std::size_t>> fits(n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      try {
        (void)decode_member(adapter, *files[j], members[i], i);
        fits[i].push_back(j);
      } catch (const MorvaError&) {
        // This file does not fit this member.
      }
    }
    if (fits[i].empty()) wrong_original(reason::ZONES);
  }

  const std::vector<std::vector<std::size_t>> orders = OrderSearch(fits, MAX_ORDERS + 1).run();
  auto in_order = [&](const std::vector<std::size_t>& p) {
    std::vector<formats::OpenFile*> out;
    out.reserve(n);
    for (const std::size_t j : p) out.push_back(files[j]);
    return out;
  };
  if (orders.empty()) wrong_original(reason::ZONES);
  if (orders.size() == 1) return in_order(orders.front());
  if (orders.size() > MAX_ORDERS) wrong_original(reason::AMBIGUOUS);

  // One fingerprint per fitting (member, file) pair, each file read once per
  // member however many orders use it; destroyed, and so wiped, on every way
  // out.
  std::map<std::pair<std::size_t, std::size_t>, ZoneFingerprint> prints;
  for (std::size_t i = 0; i < n; ++i) {
    for (const std::size_t j : fits[i]) {
      ZoneFingerprint& fp = prints[{i, j}];
      add_values(adapter, *files[j], decode_member(adapter, *files[j], members[i], i), fp);
    }
  }

  // Orders whose combined values are the same (files with equal zone data)
  // share a digest: a digest that failed once is not derived again.
  std::set<Digest32, std::less<>, base::SecureAllocator<Digest32>> failed;
  for (const std::vector<std::size_t>& p : orders) {
    std::vector<const ZoneFingerprint*> rest;
    rest.reserve(n - 1);
    for (std::size_t i = 1; i < n; ++i) rest.push_back(&prints.at({i, p[i]}));
    Digest32 digest = prints.at({0, p[0]}).digest_with(rest);
    const CleansedOnExit scrub(digest);
    if (failed.contains(digest)) continue;
    try {
      (void)open_key(key_blob, digest);
      return in_order(p);
    } catch (const MorvaError&) {
      failed.insert(digest);
    }
  }
  wrong_original(reason::ZONES);
}

std::vector<std::uint8_t> key_secret(const formats::FormatAdapter& adapter,
                                     const std::vector<formats::OpenFile*>& files,
                                     std::span<const std::uint8_t> key_blob) {
  const std::vector<formats::OpenFile*> ordered = match_originals(adapter, files, key_blob);
  const std::vector<Json> members = key_members(read_public(key_blob));
  ZoneFingerprint fp;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    add_values(adapter, *ordered[i], decode_member(adapter, *ordered[i], members[i], i), fp);
  }
  Digest32 digest = fp.digest();
  const CleansedOnExit scrub(digest);
  const KeyContent content = open_key(key_blob, digest);
  const std::span<const std::uint8_t> secret = content.secret();
  return std::vector<std::uint8_t>(secret.begin(), secret.end());
}

}  // namespace morva::core::restore
