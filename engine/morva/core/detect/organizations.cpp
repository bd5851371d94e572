/*
 * Decides from one text alone whether it names an organisation, as a chain of tests in which the
 * first hit answers. The text is normalised and bounded, tried against two end-of-text patterns
 * built from the legal-form tables, then cut into words that are looked up as exact-case acronyms,
 * as folded kind words and as folded phrases. Table entries must therefore be in the shape their
 * own test compares with. The sets and patterns are built on first use and only read afterwards.
 */
#include "morva/core/detect/organizations.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>
#include <vector>

#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"

namespace morva::core::detect {

namespace {

// Legal forms, lower case without dots; dots and single spaces may stand
// between their letters, and any case counts.
constexpr std::array<std::string_view, 31> kLongForms = {
    "spa",  "srl",   "srls", "snc",  "sas",  "sapa", "scarl", "scrl", "scpa", "onlus", "slu",
    "sll",  "slne",  "lda",  "sgps", "sarl", "eurl", "sasu",  "sca",  "scop", "gmbh",  "ohg",
    "kgaa", "ggmbh", "ev",   "ltd",  "llc",  "llp",  "plc",   "inc",  "corp",
};

// Endings taken literally, in any case.
constexpr std::array<std::string_view, 6> kLongWords = {
    "limited", "unipessoal", "cooperativa", "coop", "co. kg", "& co. kg",
};

// Two-letter forms, in exactly this case.
constexpr std::array<std::string_view, 9> kShortForms = {"SA", "SL", "AG", "KG", "UG",
                                                         "NV", "BV", "SE", "SC"};

// Entries must be in the shape org_fold gives, lower case without accents: 'Università' reaches
// the lookup as 'universita', so an entry spelled with its accent would not be found.
const std::unordered_set<std::string>& org_words() {
  static const std::unordered_set<std::string> set = {
      "agenzia",     "ambulatorio",  "association",  "ateneo",       "ayuntamiento",
      "azienda",     "aziende",      "clinic",       "clinica",      "clinique",
      "company",     "comune",       "consejeria",   "consorcio",    "consorzio",
      "cooperativa", "corporation",  "council",      "diputacion",   "ente",
      "farmacia",    "fondation",    "fondazione",   "foundation",   "fundacao",
      "fundacion",   "gemeinde",     "generalitat",  "gesellschaft", "groupement",
      "hopital",     "hospital",     "hospitales",   "institut",     "institute",
      "instituto",   "istituti",     "istituto",     "klinik",       "kliniken",
      "klinikum",    "krankenhaus",  "laboratoire",  "laboratories", "laboratorio",
      "mairie",      "ministero",    "misericordia", "mutua",        "mutuelle",
      "ospedale",    "ospedali",     "pharmacie",    "pharmacy",     "poliambulatorio",
      "policlinico", "prefettura",   "provincia",    "regione",      "sociedad",
      "sociedade",   "societa",      "societe",      "stadtwerke",   "stiftung",
      "universidad", "universidade", "universita",   "universitat",  "universitatsklinikum",
      "universite",  "university",   "verband",
  };
  return set;
}

// Folded words with single spaces between them, because they are searched for in a string that
// looks_like_organization joins in the same way.
constexpr std::array<std::string_view, 25> kOrgPhrases = {
    "casa di cura",         "casa di riposo",      "centro medico",
    "centro diagnostico",   "centro di salute",    "residenza sanitaria",
    "camera di commercio",  "azienda ospedaliera", "azienda sanitaria",
    "presidio ospedaliero", "centro de salud",     "complejo hospitalario",
    "servicio de salud",    "centro hospitalar",   "unidade local de saude",
    "santa casa",           "camara municipal",    "centre hospitalier",
    "groupe hospitalier",   "centre de sante",     "medizinisches versorgungszentrum",
    "health board",         "medical center",      "medical centre",
    "health system",
};

// Looked up with the word as it was written, so case counts: 'VA' is a hit and 'va' is not.
const std::unordered_set<std::string_view>& acronyms() {
  static const std::unordered_set<std::string_view> set = {
      "AO",  "AORN",   "AOU",    "AP-HP", "APHP", "ARNAS", "ASL",   "ASP",   "ASST",  "ASUR",
      "ATS", "AUSL",   "CH",     "CHR",   "CHRU", "CHU",   "CHULN", "EHPAD", "ESTAR", "GHT",
      "IB",  "ICS",    "INAIL",  "INPS",  "IPO",  "IRCCS", "MVZ",   "NHS",   "RSA",   "SACYL",
      "SAS", "SERGAS", "SESCAM", "SNS",   "SPMS", "ULS",   "ULSS",  "USL",   "VA",
  };
  return set;
}

// Each letter escaped, joined by "\.?\s?", with "\.?" after the last.
std::string form_pattern(std::string_view letters) {
  std::string out;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    // For 'srl' the result takes 'srl', 's.r.l.' and 's. r. l.', but not two spaces between
    // letters.
    if (i > 0) out += R"(\.?\s?)";
    out += base::escape(letters.substr(i, 1));
  }
  out += R"(\.?)";
  return out;
}

std::string form_end_pattern() {
  std::vector<std::string_view> sorted(kLongForms.begin(), kLongForms.end());
  // Longer forms come first, so 'srls' is tried before 'srl'. The stable sort keeps table order
  // among equal lengths, which makes the pattern text the same on each build.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  // The form must follow the start, white space, a comma, a hyphen or '(', and only a ')' and
  // white space may come after it. 'Rossi (S.r.l.)' matches; 'Rossisrl' does not, as nothing
  // separates the form from the name.
  std::string pattern = R"((?:^|[\s,\-(])(?:)";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) pattern += '|';
    pattern += form_pattern(sorted[i]);
  }
  for (std::string_view word : kLongWords) {
    pattern += '|';
    pattern += base::escape(word);
  }
  pattern += R"()\)?\s*$)";
  return pattern;
}

// Compiled without IGNORECASE, unlike the long forms: 'Muster AG' and 'Muster A.G.' match, while a
// sentence ending in the ordinary word 'se' does not.
std::string short_end_pattern() {
  std::string pattern = R"((?:^|[\s,\-])(?:)";
  for (std::size_t i = 0; i < kShortForms.size(); ++i) {
    if (i > 0) pattern += '|';
    pattern += form_pattern(kShortForms[i]);
  }
  pattern += R"()\s*$)";
  return pattern;
}

struct Patterns {
  base::Regex form_end{form_end_pattern(), base::RegexFlags::IGNORECASE};
  base::Regex short_end{short_end_pattern()};
  base::Regex word{R"([^\W\d_](?:[\w'\-]*[^\W_])?)"};
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// NFKD, combining marks dropped, full case folding. Unlike `fold`, the result
// keeps characters outside ASCII, punctuation and spacing.
std::string org_fold(std::string_view text) {
  // Decomposition must come before the filter: it splits 'à' into 'a' and a combining accent, and
  // only then can the accent be dropped by its non-zero combining class.
  const std::u32string cps = base::decode_utf8(base::nfkd(text));
  std::u32string kept;
  kept.reserve(cps.size());
  for (char32_t cp : cps)
    if (u_getCombiningClass(static_cast<UChar32>(cp)) == 0) kept.push_back(cp);
  return base::casefold(base::encode_utf8(kept));
}

}  // namespace

bool looks_like_organization(std::string_view text) {
  std::string value;
  // Joins the pieces with single spaces, so that runs of white space neither count towards the
  // length limits nor come between the words of a literal ending such as 'co. kg'.
  for (std::string_view piece : base::split(text)) {
    if (!value.empty()) value.push_back(' ');
    value.append(piece);
  }
  const std::size_t length = base::cp_length(value);
  if (length < 3 || length > ORG_MAX_LEN) return false;
  if (value.find('@') != std::string::npos) return false;

  const Patterns& p = patterns();
  try {
    // Runs ahead of the word count, so a legal form at the end is enough even for a name of more
    // than 12 words.
    if (p.form_end.found_in(value) || p.short_end.found_in(value)) return true;

    const std::vector<base::Match> words = p.word.find_all(value);
    if (words.empty() || words.size() > 12) return false;
    for (const auto& w : words)
      if (acronyms().count(w.group())) return true;

    std::vector<std::string> folded;
    folded.reserve(words.size());
    for (const auto& w : words) folded.push_back(org_fold(w.group()));
    // The first kind word found settles the answer: 'Ospedale Maggiore' is accepted, 'Ospedale'
    // alone is not.
    for (const auto& f : folded)
      if (org_words().count(f)) return words.size() >= 2;

    // The spaces at both ends let a phrase match at the edges and on whole words only: ' santa
    // casa ' is found in ' santa casa lisboa ' but not in ' santa casale '.
    std::string joined = " ";
    for (const auto& f : folded) {
      joined += f;
      joined += ' ';
    }
    for (std::string_view phrase : kOrgPhrases) {
      std::string framed = " ";
      framed += phrase;
      framed += ' ';
      if (joined.find(framed) != std::string::npos) return true;
    }
    return false;
  } catch (const base::RegexLimitError&) {
    return false;  // never fails: a subject the patterns give up on is no organisation
  }
}

}  // namespace morva::core::detect
