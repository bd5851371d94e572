#include "morva/core/formats/sheets/xlsx/residuals/cleanups.hpp"

#include "morva/core/formats/sheets/xlsx/residuals/edits.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"

namespace morva::core::formats::sheets::xlsx {
namespace {

using residual_lex::Element;
using residual_lex::Rewrite;

// The prefix and name of a matched element, as written: "<" is at begin.
std::string_view qname(std::string_view d, const Element& e) {
  return d.substr(e.begin + 1, e.name_end - e.begin - 1);
}

// The start tag's attributes without the "/" of the empty form.
std::string_view attributes(std::string_view d, const Element& e) {
  const std::size_t stop = e.empty ? e.tag_end - 1 : e.tag_end;
  return d.substr(e.name_end, stop - e.name_end);
}

// The prefix part of a qualified name ("x:" or nothing).
std::string_view prefix_of(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon + 1);
}

// Every element of the names, emptied: <P NAME ATTRS/>.
std::string empty_elements(std::string_view d, std::initializer_list<std::string_view> names) {
  Rewrite out(d);
  residual_lex::each_element_of(d, names, [&](const Element& e) {
    std::string empty = "<";
    empty += qname(d, e);
    empty += attributes(d, e);
    empty += "/>";
    out.replace(e.begin, e.end, empty);
  });
  return out.finish();
}

// Every element of the names removed whole.
std::string remove_elements(std::string_view d, std::initializer_list<std::string_view> names) {
  Rewrite out(d);
  residual_lex::each_element_of(d, names, [&](const Element& e) { out.remove(e.begin, e.end); });
  return out.finish();
}

}  // namespace

std::string clean_core(std::string_view data) {
  return empty_elements(
      data, {"creator", "lastModifiedBy", "title", "subject", "description", "keywords", "category",
             "contentStatus", "identifier", "language", "version", "revision"});
}

std::string clean_app(std::string_view data) {
  const std::string lists = remove_elements(data, {"HeadingPairs", "TitlesOfParts"});
  return empty_elements(lists, {"Company", "Manager", "HyperlinkBase", "Template"});
}

std::string clean_custom(std::string_view data) {
  return remove_elements(data, {"property"});
}

std::string clean_comments(std::string_view data) {
  const bool threaded = data.substr(0, 2000).find("threadedComment") != std::string_view::npos;
  Rewrite texts(data);
  residual_lex::each_element_of(data, {"text"}, [&](const Element& e) {
    const std::string_view p = prefix_of(qname(data, e));
    std::string text = "<" + std::string(p) + "text>";
    if (threaded) {
      text += COMMENT_TEXT;
    } else {
      text +=
          "<" + std::string(p) + "t>" + std::string(COMMENT_TEXT) + "</" + std::string(p) + "t>";
    }
    text += "</" + std::string(p) + "text>";
    texts.replace(e.begin, e.end, text);
  });
  const std::string cleaned = texts.finish();

  Rewrite authors(cleaned);
  int n = 0;
  residual_lex::each_element_of(cleaned, {"author"}, [&](const Element& e) {
    const std::string p(prefix_of(qname(cleaned, e)));
    authors.replace(e.begin, e.end,
                    "<" + p + "author>Author " + std::to_string(++n) + "</" + p + "author>");
  });
  return authors.finish();
}

std::string clean_persons(std::string_view data) {
  Rewrite out(data);
  int n = 0;
  residual_lex::each_start_tag(data, {"person"}, [&](const Element& e) {
    const std::string number = std::to_string(++n);
    std::string tag = "<";
    tag += qname(data, e);
    tag += residual_lex::remove_attributes(attributes(data, e),
                                           {"displayName", "userId", "providerId"});
    tag += " displayName=\"Person " + number + "\" userId=\"person" + number +
           "\" providerId=\"None\"";
    tag += e.empty ? "/>" : ">";
    out.replace(e.begin, e.end, tag);
  });
  return out.finish();
}

std::string clean_chart(std::string_view data) {
  return remove_elements(data, {"strCache", "numCache", "multiLvlStrCache"});
}

std::string clean_external_link(std::string_view data) {
  return remove_elements(data, {"sheetDataSet"});
}

std::string clean_header_footer(std::string_view tail) {
  Rewrite out(tail);
  residual_lex::each_element(tail, "headerFooter", [&](const residual_lex::Span& hf) {
    const std::string_view element = tail.substr(hf.begin, hf.end - hf.begin);
    Rewrite children(element);
    residual_lex::each_header_footer_child(
        element, [&](const residual_lex::Span& child) { children.remove(child.begin, child.end); });
    out.replace(hf.begin, hf.end, children.finish());
  });
  return out.finish();
}

std::string clean_hyperlinks(std::string_view tail) {
  return remove_elements(tail, {"hyperlinks"});
}

std::string clean_hyperlink_rels(std::string_view data) {
  return residual_lex::remove_relationships(
      data, [](std::string_view type) { return type.ends_with("/hyperlink"); });
}

}  // namespace morva::core::formats::sheets::xlsx
