#include "morva/core/fake/text.hpp"

#include <unicode/uchar.h>

#include <algorithm>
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
