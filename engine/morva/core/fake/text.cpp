#include "morva/core/fake/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "morva/base/regex.hpp"
#include "morva/base/text.hpp"
#include "morva/core/detect/text.hpp"

namespace morva::core::fake {
namespace {

struct StreetStyle {
  std::string_view lang;
  std::vector<std::string_view> words;
};

const std::vector<std::string_view>& street_words(std::string_view lang) {
  static const std::vector<StreetStyle> styles = {
      {"it", {"Via", "Viale", "Piazza", "Corso"}},
      {"es", {"Calle", "Avenida", "Plaza"}},
      {"fr", {"rue", "avenue", "boulevard"}},
      {"pt", {"Rua", "Avenida", "Travessa"}},
      {"de",
       {"stra\xc3\x9f"
        "e",
        "weg", "platz", "allee"}},
      {"en", {"Road", "Street", "Lane", "Avenue"}},
  };
  for (const auto& style : styles)
    if (style.lang == lang) return style.words;
  return styles.back().words;
}

const std::vector<std::string_view>& company_suffixes(std::string_view lang) {
  static const std::vector<StreetStyle> rows = {
      {"it", {"S.r.l.", "S.p.A.", "S.n.c.", "& C."}},
      {"en", {"Ltd", "PLC", "LLP", "& Co."}},
      {"es", {"S.L.", "S.A.", "S.Coop."}},
      {"fr", {"SARL", "SAS", "SA"}},
      {"pt", {"Lda.", "S.A.", "Unipessoal Lda."}},
      {"de", {"GmbH", "AG", "KG", "GmbH & Co. KG"}},
  };
  for (const auto& row : rows)
    if (row.lang == lang) return row.words;
  return rows[1].words;
}

template <typename Seq>
std::string pick(Drbg& rng, const Seq& seq) {
  return std::string(rng.choice(seq));
}

std::string pick_view(Drbg& rng, const std::vector<std::string_view>& seq) {
  return std::string(rng.choice(seq));
}

bool has_digit(std::string_view text) {
  for (char32_t cp : base::decode_utf8(text))
    if (base::is_digit(cp)) return true;
  return false;
}

bool known_first_not_last(std::string_view token) {
  return is_first_name(token) && !is_last_name(token);
}

bool known_last_not_first(std::string_view token) {
  return is_last_name(token) && !is_first_name(token);
}

// The first `n` code points of `text`.
std::string_view first_code_points(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count)
    pos += base::decode_utf8_at(text, pos).length;
  return text.substr(0, pos);
}

std::string capitalize(std::string_view word) {
  const std::u32string cps = base::decode_utf8(word);
  std::string out;
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (i == 0) {
      base::append_utf8(out, static_cast<char32_t>(u_totitle(static_cast<UChar32>(cps[i]))));
    } else {
      base::append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(cps[i]))));
    }
  }
  return out;
}

std::string strip_underscores(std::string_view text) {
  return std::string(base::strip(text, "_"));
}

}  // namespace

std::string apply_case(std::string_view original, std::string_view fake) {
  bool any_upper = false;
  bool any_lower = false;
  bool any_title = false;
  for (char32_t cp : base::decode_utf8(original)) {
    const auto c = static_cast<UChar32>(cp);
    any_title = any_title || u_charType(c) == U_TITLECASE_LETTER;
    any_upper = any_upper || u_hasBinaryProperty(c, UCHAR_UPPERCASE);
    any_lower = any_lower || u_hasBinaryProperty(c, UCHAR_LOWERCASE);
  }
  if (any_upper && !any_lower && !any_title) return base::upper(fake);
  if (any_lower && !any_upper && !any_title) return base::lower(fake);
  return std::string(fake);
}

namespace {

// The case of one code point: 0 uncased, 1 upper (or title), 2 lower.
// ASCII, which most texts are, is answered without the character database:
// its only cased letters are A-Z and a-z, and it has no title-case letter.
int letter_case(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? 1 : cp >= 'a' && cp <= 'z' ? 2 : 0;
  const auto c = static_cast<UChar32>(cp);
  if (u_charType(c) == U_TITLECASE_LETTER || u_hasBinaryProperty(c, UCHAR_UPPERCASE)) return 1;
  if (u_hasBinaryProperty(c, UCHAR_LOWERCASE)) return 2;
  return 0;
}

bool is_letter(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  return u_isalpha(static_cast<UChar32>(cp)) != 0;
}

// The runs of letters of a text, as byte ranges, in order.
std::vector<std::pair<std::size_t, std::size_t>> letter_runs(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Step step = base::decode_utf8_at(text, pos);
    if (is_letter(step.cp)) {
      if (start == std::string_view::npos) start = pos;
    } else if (start != std::string_view::npos) {
      runs.emplace_back(start, pos);
      start = std::string_view::npos;
    }
    pos += step.length;
  }
  if (start != std::string_view::npos) runs.emplace_back(start, text.size());
  return runs;
}

// A run of letters spelled in `pattern`; mixed and none leave it as it is.
std::string run_in_case(CasePattern pattern, std::string_view run) {
  switch (pattern) {
    case CasePattern::UPPER:
      return base::upper(run);
    case CasePattern::LOWER:
      return base::lower(run);
    case CasePattern::TITLE:
      return base::cp_length(run) > 1 ? base::capitalize(run) : std::string(run);
    case CasePattern::NONE:
    case CasePattern::MIXED:
      break;
  }
  return std::string(run);
}

// The run with its first letter in title case, the rest as it is.
std::string raised_first(std::string_view run) {
  const base::Utf8Step step = base::decode_utf8_at(run, 0);
  std::string out = base::capitalize(run.substr(0, step.length));
  out.append(run.substr(step.length));
  return out;
}

// The fake run with the case of the original run letter by letter; the fake's
// letters past the original's length take the case of its last cased letter.
std::string run_letter_by_letter(std::string_view original, std::string_view fake) {
  std::vector<int> cases;
  for (char32_t cp : base::decode_utf8(original)) {
    if (const int c = letter_case(cp); c != 0) cases.push_back(c);
  }
  if (cases.empty()) return std::string(fake);
  std::string out;
  std::size_t i = 0;
  for (std::size_t pos = 0; pos < fake.size();) {
    const base::Utf8Step step = base::decode_utf8_at(fake, pos);
    const std::string_view one = fake.substr(pos, step.length);
    pos += step.length;
    if (letter_case(step.cp) == 0) {
      out += one;
      continue;
    }
    const int want = cases[std::min(i, cases.size() - 1)];
    ++i;
    out += want == 1 ? base::upper(one) : base::lower(one);
  }
  return out;
}

// Whether the white space split of the engine sees white space at text[pos].
bool space_at(std::string_view text, std::size_t pos, std::size_t& length) {
  const base::Utf8Step step = base::decode_utf8_at(text, pos);
  length = step.length;
  return base::is_space(step.cp);
}

// The words and the gaps between them of a trimmed text: words[i] and
// words[i + 1] have gaps[i] between them.
struct Spaced {
  std::vector<std::string_view> words;
  std::vector<std::string_view> gaps;
};

Spaced spaced(std::string_view text) {
  Spaced out;
  std::size_t word = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t length = 0;
    if (!space_at(text, pos, length)) {
      pos += length;
      continue;
    }
    const std::size_t gap = pos;
    while (pos < text.size() && space_at(text, pos, length)) pos += length;
    out.words.push_back(text.substr(word, gap - word));
    out.gaps.push_back(text.substr(gap, pos - gap));
    word = pos;
  }
  out.words.push_back(text.substr(word));
  return out;
}

// The letters of ASCII as case_pattern reads them, byte by byte: 1 for A-Z,
// 2 for a-z, 4 for a byte beyond ASCII (the text is read by code points
// then), 0 for every other byte.
constexpr std::array<std::uint8_t, 256> kAsciiCase = [] {
  std::array<std::uint8_t, 256> kinds{};
  for (int b = 'A'; b <= 'Z'; ++b) kinds[static_cast<std::size_t>(b)] = 1;
  for (int b = 'a'; b <= 'z'; ++b) kinds[static_cast<std::size_t>(b)] = 2;
  for (int b = 0x80; b <= 0xFF; ++b) kinds[static_cast<std::size_t>(b)] = 4;
  return kinds;
}();

// case_pattern of a text beyond ASCII, read by code points.
CasePattern unicode_case_pattern(std::string_view text) {
  bool any_upper = false;
  bool any_lower = false;
  bool any_title = false;
  // Read in the same pass: whether every run of letters is in title case
  // (its first cased letter upper or title case, the others lower; a run
  // without cased letters counts as one), and whether the current run has
  // met a cased letter yet.
  bool titled = true;
  bool in_run = false;
  bool run_cased = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const base::Utf8Step step = base::decode_utf8_at(text, pos);
    pos += step.length;
    const int c = letter_case(step.cp);
    any_upper = any_upper || c == 1;
    any_lower = any_lower || c == 2;
    // A title-case letter (U+01C5) is neither all upper nor all lower.
    any_title = any_title || (step.cp >= 0x80 &&
                              u_charType(static_cast<UChar32>(step.cp)) == U_TITLECASE_LETTER);
    if (!is_letter(step.cp)) {
      in_run = false;
      continue;
    }
    if (!in_run) {
      in_run = true;
      run_cased = false;
    }
    if (c == 0) continue;
    if (run_cased ? c != 2 : c != 1) titled = false;
    run_cased = true;
  }
  if (!any_upper && !any_lower) return CasePattern::NONE;
  if (!any_title && !any_lower) return CasePattern::UPPER;
  if (!any_title && !any_upper) return CasePattern::LOWER;
  return titled ? CasePattern::TITLE : CasePattern::MIXED;
}

}  // namespace

CasePattern case_pattern(std::string_view text) {
  // Most texts are ASCII: their letters are A-Z and a-z, every one cased and
  // none in title case. The first byte beyond ASCII hands the text over to
  // the reading by code points.
  bool any_upper = false;
  bool any_lower = false;
  bool titled = true;
  bool run_start = true;
  for (const char ch : text) {
    const std::uint8_t kind = kAsciiCase[static_cast<unsigned char>(ch)];
    if (kind == 0) {
      run_start = true;
      continue;
    }
    if (kind == 4) return unicode_case_pattern(text);
    const bool up = kind == 1;
    any_upper = any_upper || up;
    any_lower = any_lower || !up;
    if (run_start != up) titled = false;
    run_start = false;
  }
  if (!any_upper && !any_lower) return CasePattern::NONE;
  if (!any_lower) return CasePattern::UPPER;
  if (!any_upper) return CasePattern::LOWER;
  return titled ? CasePattern::TITLE : CasePattern::MIXED;
}

std::string follow_case(std::string_view original, std::string_view fake) {
  const CasePattern pattern = case_pattern(original);
  if (pattern == CasePattern::NONE) return std::string(fake);
  if (pattern == CasePattern::UPPER) return base::upper(fake);
  if (pattern == CasePattern::LOWER) return base::lower(fake);
  const bool upper_fake = case_pattern(fake) == CasePattern::UPPER;
  if (pattern == CasePattern::TITLE && !upper_fake && base::isascii(fake)) {
    // Only the first letter is raised, and an ASCII letter's title form is
    // its upper-case form.
    std::string out(fake);
    const auto first = std::find_if(out.begin(), out.end(), [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
    if (first != out.end() && *first >= 'a') *first = static_cast<char>(*first - 32);
    return out;
  }
  const auto fake_runs = letter_runs(fake);
  std::vector<std::pair<std::size_t, std::size_t>> original_runs;
  if (pattern == CasePattern::MIXED) {
    original_runs = letter_runs(original);
    if (original_runs.size() != fake_runs.size()) return std::string(fake);
  }
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < fake_runs.size(); ++i) {
    const auto [start, end] = fake_runs[i];
    out.append(fake.substr(copied, start - copied));
    const std::string_view run = fake.substr(start, end - start);
    if (pattern == CasePattern::TITLE) {
      // A fake all in upper case gets every run capitalised; any other only
      // its first letter raised ("Ragione_sociale_0001" stays).
      if (upper_fake || i == 0) {
        out += upper_fake ? run_in_case(CasePattern::TITLE, run) : raised_first(run);
      } else {
        out += run;
      }
    } else {
      const std::string_view mine =
          original.substr(original_runs[i].first, original_runs[i].second - original_runs[i].first);
      const CasePattern own = case_pattern(mine);
      out += own == CasePattern::MIXED ? run_letter_by_letter(mine, run) : run_in_case(own, run);
    }
    copied = end;
  }
  out.append(fake.substr(copied));
  return out;
}

std::string follow_spacing(std::string_view original, std::string_view fake) {
  // Nearly every pair: the words of the fake would be joined again as they are.
  if (base::singly_spaced(original) && base::singly_spaced(fake)) return std::string(fake);
  const std::string_view lead = original.substr(0, original.size() - base::lstrip(original).size());
  // White space alone is all lead.
  const std::string_view trail =
      original.substr(std::max(base::rstrip(original).size(), lead.size()));
  const std::string_view body = base::strip(fake);
  std::string out(lead);
  if (!body.empty()) {
    const Spaced fake_parts = spaced(body);
    const Spaced original_parts = spaced(base::strip(original));
    const std::size_t m = fake_parts.gaps.size();
    const std::size_t k = original_parts.gaps.size();
    std::vector<std::string_view> gaps(m, " ");
    std::vector<bool> placed(m, false);
    for (std::size_t i = 0; i < k && m > 0; ++i) {
      if (original_parts.gaps[i] == " ") continue;
      // Rounded (i + 1)(m + 1) / (k + 1), less one, kept in range.
      const std::size_t at = ((i + 1) * (m + 1) * 2 + (k + 1)) / (2 * (k + 1));
      const std::size_t j = std::min(at == 0 ? 0 : at - 1, m - 1);
      if (placed[j]) continue;
      gaps[j] = original_parts.gaps[i];
      placed[j] = true;
    }
    const auto odd = std::find_if(original_parts.gaps.begin(), original_parts.gaps.end(),
                                  [](std::string_view gap) { return gap != " "; });
    const std::size_t joint = body.rfind('_');
    if (m == 0 && odd != original_parts.gaps.end() && joint != std::string_view::npos) {
      // A placeholder has no gap of its own: its joint stands for one.
      out.append(body.substr(0, joint));
      out.append(*odd);
      out.append(body.substr(joint + 1));
    } else {
      for (std::size_t j = 0; j < fake_parts.words.size(); ++j) {
        if (j > 0) out += gaps[j - 1];
        out += fake_parts.words[j];
      }
    }
  }
  out += trail;
  return out;
}

std::string ascii_fold(std::string_view text) {
  std::string out;
  for (char c : base::nfkd(text)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string person_name(std::string_view original, Drbg& rng, std::string_view lang) {
  const LocaleData& data = locale_data(lang);
  const bool comma_form = original.find(',') != std::string_view::npos;
  std::string spaced(original);
  std::replace(spaced.begin(), spaced.end(), ',', ' ');
  std::vector<std::string> tokens;
  for (std::string_view piece : base::split(spaced)) tokens.emplace_back(piece);
  const std::size_t n = std::clamp<std::size_t>(tokens.size(), 1, 4);

  bool female = false;
  for (const auto& token : tokens) {
    if (is_female_first_name(token)) {
      female = true;
      break;
    }
  }
  const std::string first = pick(rng, female ? data.first_female : data.first_male);

  if (n == 1) {
    const std::string token = tokens.empty() ? std::string() : tokens.front();
    if (known_first_not_last(token)) return first;
    return pick(rng, data.last);
  }
  std::string surnames;
  for (std::size_t i = 1; i < n; ++i) {
    if (!surnames.empty()) surnames += ' ';
    surnames += pick(rng, data.last);
  }
  if (comma_form) return surnames + ", " + first;
  if (known_last_not_first(tokens.front()) && is_first_name(tokens.back()))
    return surnames + " " + first;
  return first + " " + surnames;
}

std::string street(Drbg& rng, const LocaleData& data) {
  const std::string surname = pick(rng, data.last);
  const std::string first = pick(rng, data.first_any);
  const std::string number = std::to_string(rng.between(1, 199));
  const std::string word = pick_view(rng, street_words(data.lang));
  if (data.lang == "it") return word + " " + first + " " + surname + " " + number;
  if (data.lang == "es") return word + " de " + first + " " + surname + ", " + number;
  if (data.lang == "fr") return number + " " + word + " " + first + " " + surname;
  if (data.lang == "pt") return word + " " + first + " " + surname + ", " + number;
  if (data.lang == "de") return surname + word + " " + number;
  return number + " " + surname + " " + word;
}

std::string place(std::string_view original, Drbg& rng, std::string_view lang) {
  const LocaleData& data = locale_data(lang);
  if (detect::looks_like_address(original) || has_digit(original)) return street(rng, data);
  return pick(rng, data.cities);
}

std::string email(std::string_view original, Drbg& rng, std::string_view lang) {
  const LocaleData& data = locale_data(lang);
  const std::string_view local = original.substr(0, original.find('@'));
  std::string first = ascii_fold(pick(rng, data.first_any));
  if (first.empty()) first = "user";
  std::string last = ascii_fold(pick(rng, data.last));
  if (last.empty()) last = "name";
  std::string user;
  if (local.find('.') != std::string_view::npos) {
    user = first + "." + last;
  } else if (local.find('_') != std::string_view::npos) {
    user = first + "_" + last;
  } else if (has_digit(local)) {
    user = first.substr(0, 1) + last + std::to_string(rng.between(1, 99));
  } else {
    user = first.substr(0, 1) + last;
  }
  return user + "@" +
         std::string(
             rng.choice(std::vector<std::string_view>(EMAIL_DOMAINS.begin(), EMAIL_DOMAINS.end())));
}

std::string company(Drbg& rng, std::string_view lang) {
  const LocaleData& data = locale_data(lang);
  const std::string surname = pick(rng, data.last);
  return surname + " " + pick_view(rng, company_suffixes(data.lang));
}

std::string placeholder_prefix(std::string_view label, std::string_view fallback) {
  static const base::Regex non_word(R"([^\w]+)");
  const std::string joined = non_word.sub(base::strip(label), "_");
  const std::string trimmed = strip_underscores(joined);
  const std::string cut = strip_underscores(first_code_points(trimmed, 30));
  return cut.empty() ? std::string(fallback) : cut;
}

std::string placeholder(std::string_view prefix, std::int64_t number) {
  // As Python's format(n, "04d"): the sign counts towards the width.
  std::string digits = std::to_string(number);
  const std::size_t sign = number < 0 ? 1 : 0;
  if (digits.size() < 4) digits.insert(sign, 4 - digits.size(), '0');
  std::string out(prefix);
  out += '_';
  return out + digits;
}

std::string free_text(std::string_view original, Drbg& rng) {
  const auto target =
      static_cast<std::int64_t>(std::max<std::size_t>(base::cp_length(base::strip(original)), 1));
  const std::vector<std::string>& vocabulary = words();
  std::int64_t sentence_length = rng.between(6, 14);
  std::int64_t running = 0;
  std::int64_t count = 0;
  std::vector<std::string> chosen;
  while (10 * running < 9 * target || chosen.empty()) {
    std::string word = rng.choice(vocabulary);
    if (count == 0) word = capitalize(word);
    ++count;
    if (count == sentence_length) {
      word += '.';
      count = 0;
      sentence_length = rng.between(6, 14);
    }
    running += static_cast<std::int64_t>(base::cp_length(word)) + 1;
    chosen.push_back(std::move(word));
  }
  std::string text;
  for (const auto& word : chosen) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  const auto length = static_cast<std::int64_t>(base::cp_length(text));
  if (10 * length > 11 * target && length > 3) {
    const auto keep = static_cast<std::size_t>(std::max<std::int64_t>(11 * target / 10, 3));
    text = std::string(base::rstrip(first_code_points(text, keep)));
  }
  if (base::rstrip(original).ends_with('.') && !text.ends_with('.')) {
    text = std::string(base::rstrip(text, ".,; "));
    text += '.';
  }
  return text;
}

}  // namespace morva::core::fake
