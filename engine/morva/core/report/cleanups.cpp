#include "morva/core/report/cleanups.hpp"

#include <algorithm>

#include "morva/base/text.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/report/job.hpp"
#include "morva/core/report/reasons.hpp"

namespace morva::core::report {

std::vector<std::string> choose_cleanups(const std::vector<formats::Finding>& findings,
                                         const std::optional<std::vector<std::string>>& requested,
                                         const std::vector<std::string>& keep) {
  if (requested) {
    for (const auto& code : *requested)
      if (!CLEANUP_CODES.contains(code))
        raise_error(ErrorCode::INVALID_PLAN, reason::UNKNOWN_CLEANUP);
  }
  std::set<std::string, std::less<>> cleanable;
  for (const auto& f : findings)
    if (f.cleanable && !f.always) cleanable.insert(f.code);

  std::vector<std::string> chosen;
  if (requested) {
    for (const auto& code : *requested) {
      if (cleanable.contains(code) && std::find(chosen.begin(), chosen.end(), code) == chosen.end())
        chosen.push_back(code);
    }
  } else {
    for (const auto& f : findings)
      if (f.recommended && cleanable.contains(f.code)) chosen.push_back(f.code);
  }
  std::erase_if(chosen, [&](const std::string& code) {
    return std::find(keep.begin(), keep.end(), code) != keep.end();
  });
  return chosen;
}

std::string residual_action(const formats::Finding& finding,
                            const std::set<std::string, std::less<>>& cleaned) {
  if (finding.always) return "always";
  if (cleaned.contains(finding.code)) return "cleaned";
  if (finding.cleanable) return "kept";
  return "flagged";
}

std::string format_label(const std::filesystem::path& path) {
  const std::string ext = path.filename().extension().string();
  if (ext.size() <= 1) return "?";
  return base::upper(std::string_view(ext).substr(1));
}

}  // namespace morva::core::report
