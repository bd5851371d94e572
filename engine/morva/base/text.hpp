// Text primitives with Python's str rules. The engine's behaviour was first
// pinned against Python's str methods, so every module that trims, splits,
// folds or classifies text goes through these functions instead of <cctype>,
// ICU's own White_Space or ad-hoc loops.
//
// Strings are UTF-8 in std::string / std::string_view. Ill-formed UTF-8 never
// fails and never crashes: each maximal ill-formed subsequence (the unit
// Python's "replace" error handler uses) reads as one U+FFFD code point.
// Functions that return slices of their input (split, strip, splitlines) carry
// those bytes through unchanged; functions that build new text (casefold,
// upper, lower, nfkd, nfc) write U+FFFD in their place. U+FFFD is not white
// space, not a line break and not alphanumeric.
//
// Functions returning std::string_view point into the argument: the caller
// keeps the argument alive. Everything here is thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morva::base {

inline constexpr char32_t kReplacementChar = U'\uFFFD';

// ---- UTF-8 -------------------------------------------------------------

// One decoded code point and the number of bytes it took (at least 1).
struct Utf8Step {
  char32_t cp;
  std::size_t length;
};

// Decodes the code point at text[pos]; throws std::out_of_range when pos is
// not below text.size(). An ill-formed subsequence gives U+FFFD and the
// length of its maximal subpart.
Utf8Step decode_utf8_at(std::string_view text, std::size_t pos);

// All code points of the text, ill-formed parts as U+FFFD.
std::u32string decode_utf8(std::string_view text);

// UTF-8 of the code points; surrogates and values above U+10FFFF become U+FFFD.
std::string encode_utf8(std::u32string_view cps);
void append_utf8(std::string& out, char32_t cp);

bool is_valid_utf8(std::string_view text);

// The text with every ill-formed subsequence replaced by U+FFFD
// (bytes.decode("utf-8", "replace") followed by encode).
std::string sanitize_utf8(std::string_view text);

// len(str): the number of code points.
std::size_t cp_length(std::string_view text);

// ---- character classes (one code point) ----------------------------------

// str.isspace: bidirectional class WS, B or S, or general category Zs.
// U+0009–U+000D, U+001C–U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t cp);

// A line boundary of str.splitlines: \n \v \f \r \x1c \x1d \x1e \x85
// U+2028 U+2029 (\r\n counts as one boundary).
bool is_line_break(char32_t cp);

bool is_alpha(char32_t cp);    // general category Lu, Ll, Lt, Lm, Lo
bool is_decimal(char32_t cp);  // Numeric_Type=Decimal (category Nd)
bool is_digit(char32_t cp);    // Numeric_Type=Decimal or Digit ('²' yes)
bool is_numeric(char32_t cp);  // any Numeric_Type ('½', 'Ⅻ', '五' yes)
bool is_alnum(char32_t cp);    // is_alpha || is_numeric

// unicodedata.category: the two-letter general category ("Lu", "Nd", "Cn").
std::string_view general_category(char32_t cp);

// unicodedata.combining: the canonical combining class (0 for a starter).
int combining_class(char32_t cp);

// unicodedata.decimal / unicodedata.digit: the value 0–9, or -1 when the code
// point has none.
int decimal_value(char32_t cp);
int digit_value(char32_t cp);

// ---- character classes (whole string, Python's str.isX) -----------------
// Each is false for the empty string, as in Python.

bool isspace(std::string_view text);
bool isalpha(std::string_view text);
bool isdecimal(std::string_view text);
bool isdigit(std::string_view text);
bool isnumeric(std::string_view text);
bool isalnum(std::string_view text);
bool isascii(std::string_view text);  // true for "" as in Python
// str.isupper / str.islower: at least one cased character, none of the other
// case and no title-case letter ('AB-12' is upper; 'ǅ' is neither).
bool isupper(std::string_view text);
bool islower(std::string_view text);

// ---- split / strip / splitlines ------------------------------------------

// str.split() / str.split(None, maxsplit): runs of white space separate, no
// empty pieces. maxsplit < 0 means no limit.
std::vector<std::string_view> split(std::string_view text, int maxsplit = -1);
// split(text, ',') would otherwise compile as split(text, maxsplit = 44).
std::vector<std::string_view> split(std::string_view text, char sep, int maxsplit = -1) = delete;

// str.split(sep, maxsplit). Throws std::invalid_argument on an empty sep.
std::vector<std::string_view> split(std::string_view text, std::string_view sep, int maxsplit = -1);

// str.rsplit(sep, maxsplit).
std::vector<std::string_view> rsplit(std::string_view text, std::string_view sep,
                                     int maxsplit = -1);

// str.strip() and friends: white space per is_space.
std::string_view strip(std::string_view text);
std::string_view lstrip(std::string_view text);
std::string_view rstrip(std::string_view text);

// str.strip(chars): chars is a set of code points given as UTF-8.
std::string_view strip(std::string_view text, std::string_view chars);
std::string_view lstrip(std::string_view text, std::string_view chars);
std::string_view rstrip(std::string_view text, std::string_view chars);

// sep.join(parts): ' '.join(text.split()) folds white-space runs.
std::string join(const std::vector<std::string_view>& parts, std::string_view sep);

// Whether the text's only white space is single ASCII spaces between other
// characters, so that ' '.join(text.split()) is the text itself. Read byte
// by byte: every white space beyond ASCII that is_space knows starts with
// one of the bytes C2, E1, E2 or E3, which no other byte of UTF-8 can be
// part of, so accents and other letters beyond ASCII are read as they come.
bool singly_spaced(std::string_view text);

// str.replace(old, new, count): count < 0 replaces all. An empty old inserts
// new before every code point and at the end, as Python does.
std::string replace(std::string_view text, std::string_view old, std::string_view with,
                    int count = -1);

// str.splitlines(keepends).
std::vector<std::string_view> splitlines(std::string_view text, bool keepends = false);

// ---- case and normalization (ICU, root locale) ----------------------------

// str.casefold: full case folding ('ß' -> "ss", 'İ' -> "i̇", 'ﬁ' -> "fi").
std::string casefold(std::string_view text);
// Simple case folding, one code point to one (the C and S entries of
// CaseFolding.txt): 'ẞ' -> 'ß' but 'ß' stays, the Kelvin sign -> 'k', 'Σ' and
// 'ς' -> 'σ'; 'İ' has no simple folding and stays. This is the folding of a
// case-insensitive find and of case-insensitive regexes.
char32_t simple_casefold(char32_t cp);
std::string simple_casefold(std::string_view text);
// str.upper / str.lower: full case mapping ('ß' -> "SS", final sigma).
std::string upper(std::string_view text);
std::string lower(std::string_view text);
// Only the ASCII letters A-Z lowered, every other byte kept: package member
// names and format codes compare this way, so a name holding U+212A KELVIN
// SIGN is not spelled with "k", whatever Unicode lower-casing would make of it.
std::string ascii_lower(std::string_view text);
// str.capitalize (Python 3.8+): the first character in title case ('ß' ->
// "Ss", 'ǆ' -> 'ǅ'), the rest lower-cased.
std::string capitalize(std::string_view text);
// unicodedata.normalize("NFKD" / "NFC", text).
std::string nfkd(std::string_view text);
std::string nfc(std::string_view text);
// casefold(nfc(text)), with the text converted for ICU once each way.
std::string nfc_casefold(std::string_view text);
// True when NFC never joins `cp` with what stands before it, so a text cut
// right before such code points normalises piece by piece to the same result
// as whole (ICU's Normalizer2::hasBoundaryBefore for NFC). Callers that must
// map a normalised copy back to the original offsets cut there.
bool nfc_boundary_before(char32_t cp);

}  // namespace morva::base
