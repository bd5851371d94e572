#include "morva/core/restore/text/tables.hpp"

#include "morva/base/text.hpp"
#include "morva/core/replace/keyed_secret.hpp"

namespace morva::core::restore::text {

std::string_view to_string(Direction direction) {
  return direction == Direction::BACK ? "b" : "f";
}

std::string fold(std::string_view text) {
  return base::casefold(base::nfc(base::join(base::split(text), " ")));
}

bool same_value(std::string_view a, std::string_view b) {
  return replace::normalize(a) == replace::normalize(b);
}

}  // namespace morva::core::restore::text
