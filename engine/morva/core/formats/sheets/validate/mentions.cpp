// The mentions of originals in the other parts of a package.
#include "morva/core/formats/sheets/validate/mentions.hpp"

#include "morva/base/secure.hpp"

namespace morva::core::formats::sheets {

std::map<std::string, Mention> collect_mentions(const xlsx::OoxmlPackage& pkg,
                                                const std::set<std::string, std::less<>>& skip,
                                                const replace::LeakMatcher& matcher) {
  std::map<std::string, Mention> out;
  (void)pkg;
  (void)skip;
  (void)matcher;
  return out;
}

void wipe(Mention& mention) {
  for (std::string& text : mention.texts) base::cleanse_capacity(text);
  mention.texts.clear();
}

}  // namespace morva::core::formats::sheets
