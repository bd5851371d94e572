// The anonymisation report as one self-contained HTML page: inline style
// sheet and theme script, inline vector icon, system fonts, a content
// security policy that lets the page load nothing, no link and no address of
// any kind. The reader's light or dark choice is the one thing it keeps in the
// browser. Stage: serve — the job driver renders it beside each output.
//
// Every word comes from the report catalogs (texts.hpp) and every number is
// written in the report language's style. The page shows codes, counts, file
// names and zone names and places, never a value: the model holds none. Every
// text is HTML-escaped once, as a whole, before it is inserted.
//
// Pure and thread-safe apart from the catalogs' process-wide memo.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/report/model.hpp"

namespace morva::core::report {

// The whole document, "<!doctype html>" to "</html>\n", in `lang` when it is
// one of LANGS, else in English. A catalog that cannot be read or a catalog
// text with a placeholder the page does not pass fails (texts.hpp).
std::string render_html(const Report& report, std::string_view lang = "en");

// "&", "<", ">", '"' and "'" as character references; everything else as is.
std::string html_escape(std::string_view text);

// Every catalog key the page can look up: the single keys, then one per
// strategy, value kind, residual code, action and notice code. The residual
// codes are the document families' own (the spreadsheet family's are its
// residual scan's codes, in their order): the caller names them, so the
// report reads none of a family's code.
std::vector<std::string> page_keys(std::span<const std::string_view> residual_codes);

}  // namespace morva::core::report
