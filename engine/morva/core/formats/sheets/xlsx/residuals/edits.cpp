#include "morva/core/formats/sheets/xlsx/residuals/edits.hpp"

#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"

namespace morva::core::formats::sheets::xlsx::residual_lex {

void Rewrite::replace(std::size_t begin, std::size_t end, std::string_view with) {
  out_.append(data_.substr(copied_, begin - copied_));
  out_.append(with);
  copied_ = end;
  changed_ = true;
}

std::string Rewrite::finish() {
  if (!changed_) return std::string(data_);
  out_.append(data_.substr(copied_));
  return std::move(out_);
}

std::string remove_attributes(std::string_view text,
                              std::initializer_list<std::string_view> names) {
  Rewrite out(text);
  NextByte quote_of(text, '"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_space(text[i])) continue;
    for (std::string_view name : names) {
      const std::string_view rest = text.substr(i + 1);
      if (!rest.starts_with(name) || rest.substr(name.size(), 2) != "=\"") continue;
      const std::size_t close = quote_of.at_or_after(i + 1 + name.size() + 2);
      // No closing quote here means none for any later attribute either.
      if (close == std::string_view::npos) return out.finish();
      out.remove(i, close + 1);
      i = close;
      break;
    }
  }
  return out.finish();
}

namespace {

// Whether the tag holds \bType="V" with V accepted.
bool has_type(std::string_view tag, const std::function<bool(std::string_view)>& drop) {
  for (std::size_t t = tag.find("Type=\""); t != std::string_view::npos;
       t = tag.find("Type=\"", t + 1)) {
    if (t > 0 && is_word(tag[t - 1])) continue;
    const std::size_t close = tag.find('"', t + 6);
    if (close == std::string_view::npos) return false;
    if (drop(tag.substr(t + 6, close - t - 6))) return true;
  }
  return false;
}

}  // namespace

std::string remove_relationships(std::string_view data,
                                 const std::function<bool(std::string_view type)>& drop) {
  Rewrite out(data);
  NextByte gt_of(data, '>');
  constexpr std::string_view kOpen = "<Relationship";
  constexpr std::string_view kClose = "</Relationship>";
  std::size_t close = 0;  // the next end tag found so far; npos: none is left
  for (std::size_t lt = data.find(kOpen); lt != std::string_view::npos;) {
    const std::size_t k = lt + kOpen.size();
    const std::size_t gt = gt_of.at_or_after(k);
    if (gt == std::string_view::npos) break;
    const bool boundary = k >= data.size() || !is_word(data[k]);
    if (!boundary) {
      lt = data.find(kOpen, lt + 1);
      continue;
    }
    // A later start inside this same tag sees a suffix of it: it matches
    // only if this one does, so the search goes on after the tag.
    const bool empty = data[gt - 1] == '/';
    std::size_t end = gt + 1;
    if (!empty) {
      // The written-out form holds no children; its end tag ends it. The
      // search is kept: many start tags without an end tag cost one pass.
      if (close != std::string_view::npos && close <= gt) close = data.find(kClose, gt + 1);
      end = close == std::string_view::npos ? std::string_view::npos : close + kClose.size();
    }
    if (end != std::string_view::npos && has_type(data.substr(k, gt - k), drop)) {
      out.remove(lt, end);
      lt = data.find(kOpen, end);
      continue;
    }
    lt = data.find(kOpen, gt + 1);
  }
  return out.finish();
}

}  // namespace morva::core::formats::sheets::xlsx::residual_lex
