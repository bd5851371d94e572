// The mentions of originals in the other parts of a package.
#include "morva/core/formats/sheets/validate/mentions.hpp"

#include <algorithm>
#include <cctype>

#include "morva/base/secure.hpp"
#include "morva/core/formats/container/zipread.hpp"
#include "morva/core/formats/sheets/xlsx/package.hpp"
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

namespace {

bool cuts(unsigned char c) {
  return c == '<' || c == '>' || c == '"' || (c < 0x20 && c != '\t' && c != '\n' && c != '\r');
}

}  // namespace

std::vector<std::string> plain_mentions(io::ByteSource& src, const replace::LeakMatcher& matcher,
                                        std::size_t chunk) {
  std::vector<std::string> found;
  if (!matcher) return found;
  // An original spans at most this many bytes; a long run is carried on by
  // that much, so a hit across the cut is still seen whole.
  const std::size_t overlap = matcher.longest() * 4 + 8;
  base::SecretString run;
  std::string piece;
  const auto search = [&](std::string_view raw) {
    if (raw.empty()) return;
    std::string text = xlsx::decode_value(raw);
    if (!text.empty() && matcher.contains(text)) {
      found.push_back(std::move(text));
    } else {
      base::cleanse_capacity(text);
    }
  };
  for (;;) {
    src.read_into(piece, chunk);
    if (piece.empty()) break;
    for (const char ch : piece) {
      if (cuts(static_cast<unsigned char>(ch))) {
        search(run);
        run.clear();
        continue;
      }
      run.push_back(ch);
      if (run.size() > PLAIN_RUN + overlap) {
        search(run);
        run.erase(0, run.size() - overlap);
      }
    }
    base::cleanse_capacity(piece);
  }
  search(run);
  return found;
}

std::map<std::string, Mention> collect_plain_mentions(const xlsx::OoxmlPackage& pkg,
                                                      const std::vector<std::string>& names,
                                                      const replace::LeakMatcher& matcher) {
  std::map<std::string, Mention> out;
  if (!matcher) return out;
  for (const std::string& name : names) {
    container::MemberSource member(pkg.open(name));
    // A known part cut off from the workbook counts under its own residual
    // code (a document properties part, say); anything else as itself.
    const std::optional<std::string_view> code = xlsx::part_code(name);
    Mention mention{std::string(code.value_or(UNREACHED_MEMBER)), plain_mentions(member, matcher)};
    if (!mention.texts.empty()) out.emplace(name, std::move(mention));
  }
  return out;
}

void wipe(Mention& mention) {
  for (std::string& text : mention.texts) base::cleanse_capacity(text);
  mention.texts.clear();
}

}  // namespace morva::core::formats::sheets
