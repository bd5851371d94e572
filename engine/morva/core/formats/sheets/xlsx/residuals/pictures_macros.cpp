#include "morva/core/formats/sheets/xlsx/residuals/pictures_macros.hpp"

#include <algorithm>

#include "morva/core/formats/sheets/xlsx/residuals/edits.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"
#include "morva/core/placeholders.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

using residual_lex::Element;
using residual_lex::Rewrite;

constexpr std::string_view kVbaType = "application/vnd.ms-office.vbaProject";
constexpr std::string_view kPrinterType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.printerSettings";
constexpr std::string_view kOleType = "application/vnd.openxmlformats-officedocument.oleObject";

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lower(c); });
  return out;
}

// A start tag rebuilt from its parts: "<" qname attrs ["/"] ">".
std::string start_tag(std::string_view d, const Element& e, std::string_view attrs) {
  std::string tag = "<";
  tag += d.substr(e.begin + 1, e.name_end - e.begin - 1);
  tag += attrs;
  tag += e.empty ? "/>" : ">";
  return tag;
}

std::string_view attributes(std::string_view d, const Element& e) {
  const std::size_t stop = e.empty ? e.tag_end - 1 : e.tag_end;
  return d.substr(e.name_end, stop - e.name_end);
}

// The cNvPr of a picture: no descr or title, named "Picture" and its id.
std::string picture_properties(std::string_view d, const Element& e) {
  std::string attrs = residual_lex::remove_attributes(attributes(d, e), {"descr", "title"});
  std::string id;
  for (std::size_t at = attrs.find("id=\""); at != std::string::npos;
       at = attrs.find("id=\"", at + 1)) {
    if (at == 0 || !residual_lex::is_space(attrs[at - 1])) continue;
    std::size_t end = at + 4;
    while (end < attrs.size() && attrs[end] >= '0' && attrs[end] <= '9') ++end;
    if (end == at + 4 || end >= attrs.size() || attrs[end] != '"') continue;
    id = attrs.substr(at + 4, end - at - 4);
    break;
  }
  const std::string name = " name=\"Picture " + id + "\"";
  // Every name attribute takes the new name in its place; without one, the
  // name comes last.
  Rewrite named(attrs);
  bool found = false;
  for (std::size_t at = attrs.find("name=\""); at != std::string::npos;
       at = attrs.find("name=\"", at + 1)) {
    if (at == 0 || !residual_lex::is_space(attrs[at - 1])) continue;
    const std::size_t close = attrs.find('"', at + 6);
    if (close == std::string::npos) break;
    named.replace(at - 1, close + 1, name);
    found = true;
    at = close;
  }
  std::string out = named.finish();
  if (!found) out += name;
  return start_tag(d, e, out);
}

// The override and default tags of the content types: ASCII case does not
// count; each tag must end in "/>" at its first ">".
template <typename Fn>
void each_type_tag(std::string_view d, std::string_view element, Fn&& fn) {
  const std::string low = lower(d);
  const std::string open = "<" + lower(element);
  residual_lex::NextByte gt_of(d, '>');
  for (std::size_t lt = low.find(open); lt != std::string::npos;) {
    const std::size_t k = lt + open.size();
    const std::size_t gt = gt_of.at_or_after(k);
    if (gt == std::string::npos) return;
    if ((k < d.size() && residual_lex::is_word(d[k])) || d[gt - 1] != '/') {
      lt = low.find(open, lt + 1);
      continue;
    }
    if (fn(lt, gt + 1, std::string_view(low).substr(k, gt - k))) return;
    lt = low.find(open, gt + 1);
  }
}

}  // namespace

std::string clean_picture_text(std::string_view data) {
  Rewrite out(data);
  residual_lex::each_element(data, "pic", [&](const residual_lex::Span& pic) {
    const std::string_view element = data.substr(pic.begin, pic.end - pic.begin);
    Rewrite inner(element);
    bool first = true;
    residual_lex::each_start_tag(element, {"cNvPr"}, [&](const Element& e) {
      if (!first) return;
      first = false;
      inner.replace(e.begin, e.end, picture_properties(element, e));
    });
    out.replace(pic.begin, pic.end, inner.finish());
  });
  return out.finish();
}

std::string clean_vml_pictures(std::string_view data) {
  Rewrite out(data);
  residual_lex::each_start_tag(data, {"imagedata"}, [&](const Element& e) {
    out.replace(
        e.begin, e.end,
        start_tag(data, e,
                  residual_lex::remove_attributes(attributes(data, e), {"title", "o:title"})));
  });
  return out.finish();
}

Stream picture_stream(std::string name) {
  return [name = std::move(name)](io::ByteSource&, io::ByteSink& output) {
    output.write(placeholder_for(name));
  };
}

bool is_macro_part(std::string_view name) {
  const std::string low = lower(name);
  std::string_view base = low;
  if (const std::size_t slash = base.rfind('/'); slash != std::string_view::npos) {
    base = base.substr(slash + 1);
  }
  if (low.find("/_rels/") != std::string::npos && base.ends_with(".rels")) {
    base.remove_suffix(5);
  }
  return base.starts_with("vbaproject") || base.starts_with("vbadata");
}

std::string clean_macro_rels(std::string_view data) {
  return residual_lex::remove_relationships(data, [](std::string_view type) {
    const std::size_t slash = type.rfind('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view last = type.substr(slash + 1);
    if (last == "vbaProject" || last == "wordVbaData") return true;
    if (!last.starts_with("vbaProjectSignature")) return false;
    return std::all_of(last.begin() + 19, last.end(), residual_lex::is_word);
  });
}

std::string clean_macro_links(std::string_view data) {
  const std::string links = residual_lex::remove_attributes(data, {"macro", "fmlaMacro"});
  Rewrite out(links);
  residual_lex::each_element_of(links, {"FmlaMacro"},
                                [&](const Element& e) { out.remove(e.begin, e.end); });
  return out.finish();
}

Edit content_types_without_macros(std::set<std::string, std::less<>> dropped,
                                  std::vector<std::string> kept) {
  return [dropped = std::move(dropped), kept = std::move(kept)](std::string_view data) {
    std::string types(data);
    for (std::size_t at = types.find(MACRO_WORKBOOK); at != std::string::npos;
         at = types.find(MACRO_WORKBOOK, at + PLAIN_WORKBOOK.size())) {
      types.replace(at, MACRO_WORKBOOK.size(), PLAIN_WORKBOOK);
    }

    Rewrite overrides(types);
    std::vector<std::string> wanted;
    for (const std::string& name : dropped) wanted.push_back("partname=\"/" + lower(name) + "\"");
    each_type_tag(types, "Override", [&](std::size_t begin, std::size_t end, std::string_view tag) {
      for (const std::string& w : wanted) {
        if (tag.find(w) != std::string_view::npos) {
          overrides.remove(begin, end);
          break;
        }
      }
      return false;
    });
    types = overrides.finish();

    // The default for "bin" named the macro project's type: every kept .bin
    // part needs a type of its own once that default goes.
    std::size_t def_begin = std::string::npos;
    std::size_t def_end = 0;
    each_type_tag(types, "Default", [&](std::size_t begin, std::size_t end, std::string_view tag) {
      if (tag.find("extension=\"bin\"") == std::string_view::npos) return false;
      def_begin = begin;
      def_end = end;
      return true;
    });
    if (def_begin == std::string::npos ||
        types.substr(def_begin, def_end - def_begin).find(kVbaType) == std::string::npos) {
      return types;
    }
    types.erase(def_begin, def_end - def_begin);
    std::string added;
    for (const std::string& name : kept) {
      const std::string low = lower(name);
      if (!low.ends_with(".bin")) continue;
      const std::string part = "/" + name;
      if (lower(types).find(lower(part)) != std::string::npos) continue;
      const std::string_view type =
          low.find("printersettings") != std::string::npos ? kPrinterType : kOleType;
      added += "<Override PartName=\"" + part + "\" ContentType=\"" + std::string(type) + "\"/>";
    }
    if (added.empty()) return types;
    std::string out;
    std::size_t copied = 0;
    for (std::size_t at = types.find("</Types>"); at != std::string::npos;
         at = types.find("</Types>", at + 1)) {
      out += types.substr(copied, at - copied);
      out += added;
      copied = at;
    }
    out += types.substr(copied);
    return out;
  };
}

}  // namespace morva::core::formats::sheets::xlsx
