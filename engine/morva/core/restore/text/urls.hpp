// Web addresses in free text, written shorter than a cell holds them: a
// question names "www.acme.com" or "acme.com" for the cell's
// "https://www.acme.com/". The text maps find those shorter forms too, so
// that no shortening lets a real address through to the AI.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morva::core::restore::text {

// The shorter forms of a web address: without its final "/", without its
// scheme ("http://", "https://"), without its "www.", and the three
// together. An address with a path keeps it; a form is only given when what
// is left holds a dot. Nothing for a text that is no web address (no
// scheme and no leading "www.").
std::vector<std::string> shorter_url_forms(std::string_view text);

}  // namespace morva::core::restore::text
