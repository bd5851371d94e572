#include "morva/core/restore/text/tables.hpp"

#include "morva/base/text.hpp"
#include "morva/core/replace/keyed_secret.hpp"

namespace morva::core::restore::text {

std::string_view to_string(Direction direction) {
  return direction == Direction::BACK ? "b" : "f";
}

std::string fold(std::string_view text) {
  // Nearly every key is plain ASCII, which NFC leaves alone and full case
  // folding only lowers: its words are joined and lowered in one pass,
  // without the copies of the general form.
  if (!base::isascii(text)) return base::nfc_casefold(base::join(base::split(text), " "));
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (const char c : text) {
    if (base::is_space(static_cast<char32_t>(c))) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  return out;
}

bool same_value(std::string_view a, std::string_view b) {
  return replace::normalize(a) == replace::normalize(b);
}

}  // namespace morva::core::restore::text
