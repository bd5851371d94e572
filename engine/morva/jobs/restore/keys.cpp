#include "morva/jobs/restore/keys.hpp"

#include <string_view>
#include <utility>

#include "morva/base/secure.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/replace/names.hpp"
#include "morva/core/restore/mapping/constants.hpp"
#include "morva/jobs/restore/reasons.hpp"
#include "morva/version.hpp"

namespace morva::core::restore::run {

namespace {

using Json = nlohmann::ordered_json;

Json encoded(const formats::FormatAdapter& adapter, const std::vector<Target>& targets) {
  Json list = Json::array();
  for (Json& t : adapter.encode_targets(targets)) list.push_back(std::move(t));
  return list;
}

Json code_list(const std::vector<std::string>& codes) {
  Json list = Json::array();
  for (const std::string& code : codes) list.push_back(code);
  return list;
}

// Each named target's zone name under its id, in target order.
void add_zone_names(const std::vector<Target>& targets, KeyNames& names) {
  for (const Target& t : targets) {
    if (!t.name().empty()) names.emplace_back(t.id(), t.name());
  }
}

void cleanse_names(KeyNames& names) noexcept {
  for (auto& [key, name] : names) {
    base::cleanse_capacity(key);
    base::cleanse_capacity(name);
  }
  names.clear();
}

// The renames and flags of the material after the zone names, then the
// sealed bytes. The names are user data: they are cleansed on every way out
// that does not hand them to the content (which cleanses them itself).
Bytes seal_content(KeyPublic pub, KeyNames names, std::span<const std::uint8_t> secret,
                   const KeyMaterial& material) {
  Digest32 digest{};
  try {
    for (const auto& [key, name] : material.renames) {
      names.emplace_back(std::string(RENAME_PREFIX) + std::string(key), std::string(name));
    }
    if (!material.auto_names) names.emplace_back(replace::AUTO_NAMES_OFF, "1");
    if (material.shared_text) names.emplace_back(replace::SHARED_TEXT, "1");
    // Every export of this engine spells its text fakes after their originals,
    // keeps the spellings of one value apart and draws them clear of the
    // texts standing in the job's files; a Key without a flag replays the
    // fakes as they were drawn before it.
    names.emplace_back(replace::SPELLED_TEXT, "1");
    names.emplace_back(replace::OUTSIDE_TEXT, "1");
    names.emplace_back(replace::SPELLINGS_APART, "1");
    const KeyContent content(std::move(pub), secret, PairTags(material.tags), std::move(names));
    digest = material.digest();
    Bytes key = seal(content, digest);
    base::cleanse(digest.data(), digest.size());
    return key;
  } catch (...) {
    cleanse_names(names);
    base::cleanse(digest.data(), digest.size());
    throw;
  }
}

}  // namespace

Bytes build_key(const formats::FormatAdapter& adapter, const std::vector<Target>& targets,
                std::span<const std::uint8_t> secret, const KeyMaterial& material,
                const std::vector<std::string>& cleanups, const std::string& lang) {
  Json plan = Json::object();
  plan["targets"] = encoded(adapter, targets);
  KeyPublic pub(std::string(adapter.family()), std::move(plan), cleanups, lang,
                std::string(kVersion));
  KeyNames names;
  add_zone_names(targets, names);
  return seal_content(std::move(pub), std::move(names), secret, material);
}

Bytes build_set_key(const formats::FormatAdapter& adapter,
                    const std::vector<std::vector<Target>>& targets,
                    std::span<const std::uint8_t> secret, const KeyMaterial& material,
                    const std::vector<std::vector<std::string>>& cleanups,
                    const std::string& lang) {
  if (targets.empty() || targets.size() != cleanups.size()) {
    raise_error(ErrorCode::INTERNAL, reason::KEY_PLAN);
  }
  if (targets.size() == 1) {
    return build_key(adapter, targets[0], secret, material, cleanups[0], lang);
  }
  Json members = Json::array();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    Json member = Json::object();
    member["targets"] = encoded(adapter, targets[i]);
    member["cleanups"] = code_list(cleanups[i]);
    members.push_back(std::move(member));
  }
  Json plan = Json::object();
  plan["members"] = std::move(members);
  KeyPublic pub(std::string(adapter.family()), std::move(plan), cleanups[0], lang,
                std::string(kVersion));
  KeyNames names;
  for (const std::vector<Target>& file_targets : targets) add_zone_names(file_targets, names);
  return seal_content(std::move(pub), std::move(names), secret, material);
}

}  // namespace morva::core::restore::run
