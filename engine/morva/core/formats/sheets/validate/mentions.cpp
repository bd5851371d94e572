// The mentions of originals in the other parts of a package.
#include "morva/core/formats/sheets/validate/mentions.hpp"

#include <algorithm>
#include <cctype>

#include "morva/base/secure.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/codes.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/links.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"

namespace morva::core::formats::sheets {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The residual code under which a part's mentions count, or nullopt for
// parts that are never searched.
std::optional<std::string> mention_code(std::string_view name) {
  const std::string low = lower(name);
  std::optional<std::string> code;
  if (const auto c = xlsx::part_code(name)) {
    code = std::string(*c);
  } else if (low.find("worksheets/_rels/") != std::string::npos) {
    // A worksheet's relationships hold its hyperlink targets.
    code = std::string(xlsx::code::HYPERLINKS);
  }
  if (!code) return std::nullopt;
  if (std::find(xlsx::BINARY.begin(), xlsx::BINARY.end(), *code) != xlsx::BINARY.end()) {
    return std::nullopt;
  }
  if (!low.ends_with(".xml") && !low.ends_with(".rels") && !low.ends_with(".vml")) {
    return std::nullopt;
  }
  return code;
}

bool is_sheet_rels(std::string_view name) {
  const std::string low = lower(name);
  return !xlsx::part_code(name) && low.find("worksheets/_rels/") != std::string::npos;
}

}  // namespace

std::map<std::string, Mention> collect_mentions(const xlsx::OoxmlPackage& pkg,
                                                const std::set<std::string, std::less<>>& skip,
                                                const replace::LeakMatcher& matcher) {
  std::map<std::string, Mention> out;
  if (!matcher) return out;
  for (const std::string& name : pkg.names()) {
    if (name.ends_with('/') || skip.contains(name)) continue;
    std::optional<std::string> code = mention_code(name);
    if (!code) continue;
    Mention mention{std::move(*code), {}};
    if (is_sheet_rels(name)) {
      // Hyperlink targets by the link rule, as the residual scan counts them.
      std::string data = pkg.read(name);
      mention.texts = xlsx::sheet_rels_mentions(data, matcher).texts;
      base::cleanse_capacity(data);
    } else {
      container::MemberSource member(pkg.open(name));
      for (std::string& text : xlsx::stream_texts(member)) {
        if (matcher.contains(text)) {
          mention.texts.push_back(std::move(text));
        } else {
          base::cleanse_capacity(text);
        }
      }
    }
    if (!mention.texts.empty()) out.emplace(name, std::move(mention));
  }
  return out;
}

void wipe(Mention& mention) {
  for (std::string& text : mention.texts) base::cleanse_capacity(text);
  mention.texts.clear();
}

}  // namespace morva::core::formats::sheets
