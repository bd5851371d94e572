#include "morva/api/routes/export_key.hpp"

#include "morva/api/routes/export_results.hpp"
#include "morva/core/errors.hpp"
#include "morva/jobs/restore/keys.hpp"

namespace morva::api {

namespace restore = core::restore;

namespace {

// A material that seals as `material` does: its digest taken as the sealed
// one, its tags, renames and flags copied.
std::unique_ptr<restore::KeyMaterial> copy_of(const restore::KeyMaterial& material) {
  auto copy = std::make_unique<restore::KeyMaterial>();
  copy->sealed_digest = material.digest();
  copy->tags = material.tags;
  copy->renames = material.renames;
  copy->auto_names = material.auto_names;
  copy->shared_text = material.shared_text;
  return copy;
}

}  // namespace

std::unique_ptr<ExportKey> ExportKey::of_group(const ExportGroup& group) {
  if (!group.key || group.secret.empty()) return nullptr;
  return std::make_unique<ExportKey>(group.targets, group.cleanups, group.lang, group.secret.span(),
                                     copy_of(*group.key));
}

ExportKey::ExportKey(std::vector<std::vector<core::Target>> targets,
                     std::vector<std::vector<std::string>> cleanups, std::string lang,
                     std::span<const std::uint8_t> secret,
                     std::unique_ptr<restore::KeyMaterial> material)
    : targets_(std::move(targets)),
      cleanups_(std::move(cleanups)),
      lang_(std::move(lang)),
      secret_(secret),
      material_(std::move(material)) {}

ExportKey::~ExportKey() {
  wipe();
}

restore::Bytes ExportKey::seal(const core::formats::FormatAdapter& adapter) const {
  // The copy is made whole under the lock; sealing, the slow part, runs on
  // the copy with the lock released.
  std::unique_ptr<restore::KeyMaterial> copy;
  base::SecureBuffer secret;
  {
    std::lock_guard hold(mutex_);
    if (!material_ || secret_.empty()) {
      core::raise_error(core::ErrorCode::FILE_NOT_FOUND, key_reasons::NO_KEY);
    }
    copy = copy_of(*material_);
    secret = base::SecureBuffer(secret_.span());
  }
  // The copy wipes itself on every way out.
  return restore::run::build_set_key(adapter, targets_, secret.span(), *copy, cleanups_, lang_);
}

std::size_t ExportKey::tag_count() const {
  std::lock_guard hold(mutex_);
  return material_ ? material_->tags.size() : 0;
}

void ExportKey::wipe() noexcept {
  std::lock_guard hold(mutex_);
  if (material_) {
    material_->wipe();
    material_.reset();
  }
  secret_.wipe();
}

bool ExportKey::wiped() const {
  std::lock_guard hold(mutex_);
  return !material_;
}

std::string key_download_name(std::string_view display_name) {
  return name_stem(display_name) + std::string(restore::SUFFIX);
}

}  // namespace morva::api
