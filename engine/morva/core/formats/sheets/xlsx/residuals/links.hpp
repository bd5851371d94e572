// The one rule for mentions in links: how the residual scan, the check before
// export and the output validator decide whether a hyperlink's target or
// location names an original. A web address or a mail link holds a name as
// one of its pieces ("https://www.colombo.it/", "mailto:anna.rossi@x.it",
// "?q=Anna%20Rossi"): the leak matcher reads such a text as one long word and
// would miss it, so a link is searched in several forms — as written,
// percent-decoded, and each with its separators read as spaces.
//
// Pure; the forms hold user data and live in memory only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morva/core/replace/leaks.hpp"

namespace morva::core::formats::sheets::xlsx {

// The distinct forms of a link text, the text itself first: percent-decoded
// ("+" read as a space), then, for the text and its decoded form, the URL's
// structural separators (: / ? # & = ; @ and white space) read as spaces, and
// every ASCII punctuation but the apostrophe read as a space.
std::vector<std::string> link_forms(std::string_view text);

// The first form of the link text that holds an original (whole words, the
// matcher's own rules), or nullopt. A caller that asks the matcher which
// originals a mention holds asks about this form: the written one may hold
// none as a whole word.
std::optional<std::string> link_mention(const replace::LeakMatcher& matcher, std::string_view text);
bool link_mentions(const replace::LeakMatcher& matcher, std::string_view text);

// The texts of a worksheet's relationships part that name an original: the
// targets of its hyperlink relationships by the link rule (each as the form
// that holds the original), every other text
// (text nodes, attribute values other than namespace names) as the matcher
// reads it. `links` counts the hyperlink targets seen, empty ones included.
struct RelsMentions {
  std::int64_t links = 0;
  std::vector<std::string> texts;
};
RelsMentions sheet_rels_mentions(std::string_view data, const replace::LeakMatcher& matcher);

}  // namespace morva::core::formats::sheets::xlsx
