#define PCRE2_CODE_UNIT_WIDTH 8
#include "morva/base/regex.hpp"

#include <pcre2.h>

#include <cstdint>
#include <mutex>

#include "morva/base/text.hpp"

namespace morva::base {

namespace {

// The bodies of the classes that replace \s, \w and \d (without brackets).
struct ClassBodies {
  std::string_view space;
  std::string_view word;
  std::string_view digit;
};

constexpr ClassBodies kUnicodeBodies{
    "\\x{9}-\\x{d}\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
    "\\x{202f}\\x{205f}\\x{3000}",
    "\\p{L}\\p{N}_", "\\p{Nd}"};

constexpr ClassBodies kByteBodies{"\\x{9}-\\x{d}\\x{20}", "A-Za-z0-9_", "0-9"};

[[noreturn]] void bad_pattern(const char* what) {
  throw std::invalid_argument(std::string("regex: ") + what);
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Rewrites a pattern in Python's syntax into PCRE2's, spelling out the
// classes whose meaning differs (see the header).
class Translator {
 public:
  Translator(std::string_view pattern, bool utf, bool verbose)
      : p_(pattern), bodies_(utf ? kUnicodeBodies : kByteBodies), utf_(utf), verbose_(verbose) {}

  std::string run() {
    leading_flags();
    while (i_ < p_.size()) {
      char c = p_[i_];
      if (c == '\\') {
        escape_outside();
      } else if (c == '[') {
        char_class();
      } else if (c == '(' && p_.substr(i_, 3) == "(?#") {
        copy_until(')');
      } else if (c == '#' && verbose_) {
        copy_until('\n');
      } else if (c == '{' && i_ + 1 < p_.size() && p_[i_ + 1] == ',' && open_lower_bound()) {
        out_ += "{0";
        ++i_;
      } else if (verbose_ && utf_ && unicode_pattern_space()) {
        // handled: PCRE2 would skip it in extended mode, Python keeps it.
      } else {
        out_ += c;
        ++i_;
      }
    }
    return std::move(out_);
  }

 private:
  // Python's global flags "(?imsx)" at the start: PCRE2 understands i, m, s
  // and x, but the translator must know about x itself (comments may hold
  // brackets), u is Python's default, and a and L change the classes in ways
  // this wrapper does not offer.
  void leading_flags() {
    if (p_.substr(0, 2) != "(?") return;
    std::size_t close = p_.find(')', 2);
    if (close == std::string_view::npos || close == 2) return;
    std::string_view letters = p_.substr(2, close - 2);
    if (letters.find_first_not_of("aiLmsux") != std::string_view::npos) return;
    std::string kept;
    for (char f : letters) {
      if (f == 'a' || f == 'L') bad_pattern("the ASCII and LOCALE flags are not supported");
      if (f == 'x') verbose_ = true;
      if (f != 'u') kept += f;
    }
    if (!kept.empty()) out_ += "(?" + kept + ")";
    i_ = close + 1;
  }

  // Copies through the terminator (or to the end of the pattern).
  void copy_until(char terminator) {
    std::size_t end = p_.find(terminator, i_);
    end = end == std::string_view::npos ? p_.size() : end + 1;
    out_.append(p_.substr(i_, end - i_));
    i_ = end;
  }

  // Python reads "{,n}" as "{0,n}"; PCRE2 before 10.43 reads it literally.
  bool open_lower_bound() const {
    std::size_t j = i_ + 2;
    while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') ++j;
    return j < p_.size() && p_[j] == '}';
  }

  // In extended mode PCRE2 also skips U+0085, U+200E, U+200F, U+2028 and
  // U+2029, which Python's verbose mode matches literally: spell them out.
  bool unicode_pattern_space() {
    static constexpr std::pair<std::string_view, std::string_view> kSpaces[] = {
        {"\xC2\x85", "\\x{85}"},
        {"\xE2\x80\x8E", "\\x{200e}"},
        {"\xE2\x80\x8F", "\\x{200f}"},
        {"\xE2\x80\xA8", "\\x{2028}"},
        {"\xE2\x80\xA9", "\\x{2029}"}};
    for (const auto& [utf8, escaped] : kSpaces) {
      if (p_.substr(i_, utf8.size()) == utf8) {
        out_.append(escaped);
        i_ += utf8.size();
        return true;
      }
    }
    return false;
  }

  std::string set(std::string_view body, bool negated) const {
    std::string s = negated ? "[^" : "[";
    s.append(body);
    s += ']';
    return s;
  }

  std::string word_boundary(bool inside) const {
    std::string w = set(bodies_.word, false);
    // Python's \B never matches in an empty text.
    if (inside) return "(?:(?<=" + w + ")(?=" + w + ")|(?<!" + w + ")(?!" + w + ")(?!\\A\\z))";
    return "(?:(?<=" + w + ")(?!" + w + ")|(?<!" + w + ")(?=" + w + "))";
  }

  // \uXXXX, \UXXXXXXXX -> \x{...}; i_ points at the 'u' or 'U'.
  std::string code_point_escape() {
    if (!utf_) bad_pattern("\\u in a byte pattern");
    std::size_t digits = p_[i_] == 'u' ? 4 : 8;
    if (i_ + digits >= p_.size()) bad_pattern("incomplete \\u escape");
    std::string_view hex = p_.substr(i_ + 1, digits);
    for (char h : hex) {
      if (!is_hex(h)) bad_pattern("bad \\u escape");
    }
    i_ += 1 + digits;
    return "\\x{" + std::string(hex) + "}";
  }

  // Escapes whose meaning is the same in both positions; returns false when
  // the escape is none of them.
  bool common_escape(char e, std::string& dst) {
    switch (e) {
      case 'v':
        dst += "\\x{b}";
        ++i_;
        return true;
      case 'u':
      case 'U':
        dst += code_point_escape();
        return true;
      case 'N':
        bad_pattern("\\N{...} is not supported");
      default:
        return false;
    }
  }

  void escape_outside() {
    if (i_ + 1 >= p_.size()) bad_pattern("trailing backslash");
    char e = p_[++i_];
    if (common_escape(e, out_)) return;
    ++i_;
    switch (e) {
      case 's':
        out_ += set(bodies_.space, false);
        break;
      case 'S':
        out_ += set(bodies_.space, true);
        break;
      case 'w':
        out_ += set(bodies_.word, false);
        break;
      case 'W':
        out_ += set(bodies_.word, true);
        break;
      case 'd':
        out_ += utf_ ? "\\p{Nd}" : "[0-9]";
        break;
      case 'D':
        out_ += utf_ ? "\\P{Nd}" : "[^0-9]";
        break;
      case 'b':
        out_ += word_boundary(false);
        break;
      case 'B':
        out_ += word_boundary(true);
        break;
      case 'Z':
        out_ += "\\z";
        break;
      default:
        out_ += '\\';
        out_ += e;
    }
  }

  // [...] with Python's rules: a ']' right after '[' or '[^' is literal, a
  // '[' inside is literal (PCRE2 would read "[:" as a POSIX class). A class
  // holding \S, \W or \D cannot be a single PCRE2 class once \s, \w and \d
  // are explicit, so it becomes an alternation (or lookaheads when negated).
  void char_class() {
    std::size_t j = i_ + 1;
    bool negated = j < p_.size() && p_[j] == '^';
    if (negated) ++j;
    std::string items;
    std::vector<std::string_view> complements;
    bool first = true;
    bool closed = false;
    while (j < p_.size()) {
      char c = p_[j];
      if (c == ']' && !first) {
        closed = true;
        ++j;
        break;
      }
      first = false;
      if (c == '\\') {
        if (j + 1 >= p_.size()) bad_pattern("trailing backslash");
        char e = p_[j + 1];
        i_ = j + 1;
        if (common_escape(e, items)) {
          j = i_;
          continue;
        }
        j += 2;
        switch (e) {
          case 's':
            items.append(bodies_.space);
            break;
          case 'w':
            items.append(bodies_.word);
            break;
          case 'd':
            items.append(bodies_.digit);
            break;
          case 'S':
            complements.push_back(bodies_.space);
            break;
          case 'W':
            complements.push_back(bodies_.word);
            break;
          case 'D':
            complements.push_back(bodies_.digit);
            break;
          default:
            items += '\\';
            items += e;
        }
      } else if (c == '[' || c == ']') {
        items += '\\';
        items += c;
        ++j;
      } else {
        items += c;
        ++j;
      }
    }
    if (!closed) bad_pattern("unterminated character set");
    i_ = j;

    if (complements.empty()) {
      out_ += set(items, negated);
      return;
    }
    std::string alt = "(?:";
    if (!negated) {
      // Any of the items, or outside any of the complemented sets.
      bool first_alt = true;
      if (!items.empty()) {
        alt += set(items, false);
        first_alt = false;
      }
      for (std::string_view body : complements) {
        if (!first_alt) alt += '|';
        alt += set(body, true);
        first_alt = false;
      }
    } else {
      // None of the items, and inside every complemented set.
      if (!items.empty()) alt += "(?!" + set(items, false) + ")";
      for (std::size_t k = 0; k + 1 < complements.size(); ++k) {
        alt += "(?=" + set(complements[k], false) + ")";
      }
      alt += set(complements.back(), false);
    }
    alt += ')';
    out_ += alt;
  }

  std::string_view p_;
  ClassBodies bodies_;
  bool utf_;
  bool verbose_;
  std::size_t i_ = 0;
  std::string out_;
};

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Per-thread match state: the match data grows to the largest capture count
// seen; the JIT stack lets deep patterns run without failing at 32 KiB.
struct Scratch {
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;

  Scratch() {
    context = pcre2_match_context_create(nullptr);
    jit_stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
    if (context != nullptr && jit_stack != nullptr) {
      pcre2_jit_stack_assign(context, nullptr, jit_stack);
    }
  }
  ~Scratch() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(jit_stack);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  pcre2_match_data* get(std::uint32_t need) {
    if (data == nullptr || pairs < need) {
      pcre2_match_data_free(data);
      data = pcre2_match_data_create(need, nullptr);
      if (data == nullptr) throw std::bad_alloc();
      pairs = need;
    }
    return data;
  }
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

enum Mode { kSearch = 0, kAnchored = 1, kFull = 2 };

}  // namespace

namespace detail {

struct RegexImpl {
  std::string pattern;  // as written, in Python's syntax
  bool utf;
  std::string translated;  // what PCRE2 compiles
  std::uint32_t options = 0;
  std::uint32_t captures = 0;
  // [kSearch] is compiled up front (so a bad pattern throws at once); the
  // anchored variants are compiled on first use. Anchoring is a compile
  // option rather than a match option because JIT code ignores match-time
  // anchoring and would fall back to the interpreter.
  mutable pcre2_code* code[3] = {nullptr, nullptr, nullptr};
  mutable std::once_flag once[2];

  RegexImpl(std::string_view pat, RegexFlags flags, bool unicode) : pattern(pat), utf(unicode) {
    translated = Translator(pat, utf, has_flag(flags, RegexFlags::VERBOSE)).run();
    options = PCRE2_ALT_CIRCUMFLEX | PCRE2_NEVER_BACKSLASH_C;
    if (utf) options |= PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (has_flag(flags, RegexFlags::IGNORECASE)) options |= PCRE2_CASELESS;
    if (has_flag(flags, RegexFlags::MULTILINE)) options |= PCRE2_MULTILINE;
    if (has_flag(flags, RegexFlags::DOTALL)) options |= PCRE2_DOTALL;
    if (has_flag(flags, RegexFlags::VERBOSE)) options |= PCRE2_EXTENDED;
    code[kSearch] = compile(0);
    pcre2_pattern_info(code[kSearch], PCRE2_INFO_CAPTURECOUNT, &captures);
  }
  ~RegexImpl() {
    for (pcre2_code* c : code) pcre2_code_free(c);
  }
  RegexImpl(const RegexImpl&) = delete;
  RegexImpl& operator=(const RegexImpl&) = delete;

  std::size_t group_index(std::string_view name) const {
    std::string key(name);
    int n =
        pcre2_substring_number_from_name(code[kSearch], reinterpret_cast<PCRE2_SPTR>(key.c_str()));
    return n < 0 ? Match::npos : static_cast<std::size_t>(n);
  }

  pcre2_code* compile(std::uint32_t extra) const {
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    if (ctx == nullptr) throw std::bad_alloc();
    pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()),
                                  translated.size(), options | extra, &error, &offset, ctx);
    pcre2_compile_context_free(ctx);
    if (c == nullptr) {
      throw std::invalid_argument("regex: " + pcre2_message(error) + " (at offset " +
                                  std::to_string(offset) + " of the translated pattern)");
    }
    // Without JIT (unsupported platform) the interpreter is used instead.
    pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);
    return c;
  }

  const pcre2_code* get(int mode) const {
    if (mode != kSearch) {
      std::call_once(once[mode - 1], [this, mode] {
        code[mode] = compile(mode == kFull ? PCRE2_ANCHORED | PCRE2_ENDANCHORED : PCRE2_ANCHORED);
      });
    }
    return code[mode];
  }

  // Runs one match; returns the PCRE2 result (>= 1 on a match, 0 for none)
  // and leaves the offsets in the thread's scratch data.
  int exec(std::string_view text, std::size_t pos, int mode, std::uint32_t match_options,
           pcre2_match_data*& data) const {
    Scratch& s = scratch();
    data = s.get(captures + 1);
    if (pos > text.size()) pos = text.size();
    auto subject = reinterpret_cast<PCRE2_SPTR>(text.data() != nullptr ? text.data() : "");
    int rc = pcre2_match(get(mode), subject, text.size(), pos, match_options, data, s.context);
    if (rc == PCRE2_ERROR_NOMATCH) return 0;
    if (rc < 0) throw RegexLimitError("regex match failed: " + pcre2_message(rc));
    return rc;
  }
};

}  // namespace detail

// ---- Match --------------------------------------------------------------------

std::size_t Match::start(std::size_t n) const {
  if (n > group_count()) throw std::out_of_range("regex: no such group");
  return offsets_[2 * n];
}

std::size_t Match::end(std::size_t n) const {
  if (n > group_count()) throw std::out_of_range("regex: no such group");
  return offsets_[2 * n + 1];
}

std::string_view Match::group(std::size_t n) const {
  std::size_t s = start(n);
  if (s == npos) return {};
  return subject_.substr(s, offsets_[2 * n + 1] - s);
}

std::size_t Match::index_of(std::string_view name) const {
  std::size_t n = re_->group_index(name);
  if (n == npos) throw std::out_of_range("regex: no such group name");
  return n;
}

std::string_view Match::group(std::string_view name) const {
  return group(index_of(name));
}
bool Match::matched(std::string_view name) const {
  return matched(index_of(name));
}

namespace {

// A replacement template, parsed once: literal text and group references.
struct TemplatePart {
  std::string literal;
  std::size_t group = Match::npos;
};

bool is_digit_ascii(char c) {
  return c >= '0' && c <= '9';
}
bool is_octal(char c) {
  return c >= '0' && c <= '7';
}

void add_literal(std::vector<TemplatePart>& parts, std::string_view text) {
  if (parts.empty() || parts.back().group != Match::npos) parts.emplace_back();
  parts.back().literal.append(text);
}

void add_literal_byte(std::vector<TemplatePart>& parts, unsigned value, bool utf) {
  std::string one;
  if (utf) {
    append_utf8(one, value);
  } else {
    one += static_cast<char>(value);
  }
  add_literal(parts, one);
}

// Python's template rules: \g<name> and \g<number>, \N for a one- or
// two-digit group number, \0 and three-digit octal escapes, the escapes of
// ESCAPES, and any other non-letter escape kept as written.
std::vector<TemplatePart> parse_template(std::string_view t, const detail::RegexImpl& re) {
  const bool utf = re.utf;
  std::vector<TemplatePart> parts;
  auto add_group = [&](std::size_t n) {
    if (n > re.captures) throw std::invalid_argument("regex: invalid group reference");
    TemplatePart part;
    part.group = n;
    parts.push_back(std::move(part));
  };
  std::size_t i = 0;
  while (i < t.size()) {
    std::size_t bs = t.find('\\', i);
    if (bs == std::string_view::npos) {
      add_literal(parts, t.substr(i));
      break;
    }
    if (bs > i) add_literal(parts, t.substr(i, bs - i));
    if (bs + 1 >= t.size()) throw std::invalid_argument("regex: bad escape (end of template)");
    char c = t[bs + 1];
    i = bs + 2;
    if (c == 'g') {
      if (i >= t.size() || t[i] != '<') throw std::invalid_argument("regex: missing <");
      std::size_t close = t.find('>', i);
      if (close == std::string_view::npos) throw std::invalid_argument("regex: missing >");
      std::string_view name = t.substr(i + 1, close - i - 1);
      if (name.empty()) throw std::invalid_argument("regex: missing group name");
      i = close + 1;
      bool numeric = true;
      for (char d : name) numeric = numeric && is_digit_ascii(d);
      if (numeric) {
        if (name.size() > 9) throw std::invalid_argument("regex: invalid group reference");
        add_group(static_cast<std::size_t>(std::stoul(std::string(name))));
      } else {
        std::size_t n = re.group_index(name);
        if (n == Match::npos) throw std::out_of_range("regex: unknown group name");
        add_group(n);
      }
    } else if (c == '0') {
      unsigned value = 0;
      for (int k = 0; k < 2 && i < t.size() && is_octal(t[i]); ++k, ++i) {
        value = value * 8 + static_cast<unsigned>(t[i] - '0');
      }
      add_literal_byte(parts, value, utf);
    } else if (is_digit_ascii(c)) {
      if (i + 1 < t.size() && is_octal(c) && is_octal(t[i]) && is_octal(t[i + 1])) {
        unsigned value =
            static_cast<unsigned>((c - '0') * 64 + (t[i] - '0') * 8 + (t[i + 1] - '0'));
        if (value > 0377) throw std::invalid_argument("regex: octal escape out of range");
        add_literal_byte(parts, value, utf);
        i += 2;
      } else {
        std::size_t n = static_cast<std::size_t>(c - '0');
        if (i < t.size() && is_digit_ascii(t[i])) {
          n = n * 10 + static_cast<std::size_t>(t[i] - '0');
          ++i;
        }
        add_group(n);
      }
    } else {
      switch (c) {
        case 'a':
          add_literal(parts, "\a");
          break;
        case 'b':
          add_literal(parts, "\b");
          break;
        case 'f':
          add_literal(parts, "\f");
          break;
        case 'n':
          add_literal(parts, "\n");
          break;
        case 'r':
          add_literal(parts, "\r");
          break;
        case 't':
          add_literal(parts, "\t");
          break;
        case 'v':
          add_literal(parts, "\v");
          break;
        case '\\':
          add_literal(parts, "\\");
          break;
        default:
          if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            throw std::invalid_argument("regex: bad escape in template");
          }
          add_literal(parts, t.substr(bs, 2));
      }
    }
  }
  return parts;
}

void apply_template(const std::vector<TemplatePart>& parts, const Match& m, std::string& out) {
  for (const TemplatePart& part : parts) {
    if (part.group == Match::npos) {
      out += part.literal;
    } else {
      out.append(m.group(part.group));
    }
  }
}

}  // namespace

std::string Match::expand(std::string_view templ) const {
  std::string out;
  apply_template(parse_template(templ, *re_), *this, out);
  return out;
}

// ---- Regex ----------------------------------------------------------------

Regex::Regex(std::string_view pattern, RegexFlags flags)
    : impl_(std::make_shared<const Impl>(pattern, flags, true)) {}

Regex Regex::bytes(std::string_view pattern, RegexFlags flags) {
  return Regex(std::make_shared<const Impl>(pattern, flags, false));
}

std::size_t Regex::group_count() const {
  return impl_->captures;
}
const std::string& Regex::pattern() const {
  return impl_->pattern;
}
bool Regex::is_unicode() const {
  return impl_->utf;
}

std::size_t Regex::group_index(std::string_view name) const {
  return impl_->group_index(name);
}

std::optional<Match> Regex::run(std::string_view text, std::size_t pos, int mode,
                                unsigned options) const {
  pcre2_match_data* data = nullptr;
  if (impl_->exec(text, pos, mode, options, data) == 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  std::vector<std::size_t> offsets(ov, ov + 2 * (impl_->captures + 1));
  // PCRE2 leaves every group that took no part as PCRE2_UNSET (== npos).
  return Match(impl_.get(), text, std::move(offsets));
}

bool Regex::test(std::string_view text, std::size_t pos, int mode) const {
  pcre2_match_data* data = nullptr;
  return impl_->exec(text, pos, mode, 0, data) != 0;
}

std::optional<Match> Regex::search(std::string_view text, std::size_t pos) const {
  return run(text, pos, kSearch, 0);
}
std::optional<Match> Regex::match(std::string_view text, std::size_t pos) const {
  return run(text, pos, kAnchored, 0);
}
std::optional<Match> Regex::full_match(std::string_view text) const {
  return run(text, 0, kFull, 0);
}
bool Regex::found_in(std::string_view text) const {
  return test(text, 0, kSearch);
}
bool Regex::matches_start(std::string_view text) const {
  return test(text, 0, kAnchored);
}
bool Regex::matches_fully(std::string_view text) const {
  return test(text, 0, kFull);
}

void Regex::for_each(std::string_view text, const std::function<bool(const Match&)>& fn) const {
  std::size_t pos = 0;
  bool last_empty = false;
  while (pos <= text.size()) {
    // After an empty match the next one may start at the same place only if
    // it is not empty (Python 3.7+); PCRE2 then moves on by one character.
    std::optional<Match> m = run(text, pos, kSearch, last_empty ? PCRE2_NOTEMPTY_ATSTART : 0);
    if (!m) break;
    if (!fn(*m)) break;
    last_empty = m->start() == m->end();
    pos = m->end();
  }
}

std::vector<Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> all;
  for_each(text, [&all](const Match& m) {
    all.push_back(m);
    return true;
  });
  return all;
}

std::string Regex::sub(std::string_view text, const std::function<std::string(const Match&)>& repl,
                       std::size_t count) const {
  std::string out;
  std::size_t last = 0, done = 0;
  for_each(text, [&](const Match& m) {
    out.append(text.substr(last, m.start() - last));
    out += repl(m);
    last = m.end();
    return count == 0 || ++done < count;
  });
  out.append(text.substr(last));
  return out;
}

std::string Regex::sub(std::string_view text, std::string_view templ, std::size_t count) const {
  std::vector<TemplatePart> parts = parse_template(templ, *impl_);
  std::string out;
  std::size_t last = 0, done = 0;
  for_each(text, [&](const Match& m) {
    out.append(text.substr(last, m.start() - last));
    apply_template(parts, m, out);
    last = m.end();
    return count == 0 || ++done < count;
  });
  out.append(text.substr(last));
  return out;
}

std::vector<std::string_view> Regex::split(std::string_view text, std::size_t maxsplit) const {
  std::vector<std::string_view> pieces;
  std::size_t last = 0, done = 0;
  for_each(text, [&](const Match& m) {
    if (maxsplit != 0 && done >= maxsplit) return false;
    pieces.push_back(text.substr(last, m.start() - last));
    for (std::size_t g = 1; g <= m.group_count(); ++g) pieces.push_back(m.group(g));
    last = m.end();
    ++done;
    return true;
  });
  pieces.push_back(text.substr(last));
  return pieces;
}

std::string escape(std::string_view text) {
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace morva::base
