// Character-set detection for undecoded text, by ICU's detector.
//
// ICU names its candidates by IANA charset names; the engine names codecs the
// way python3 does ("cp1252", "latin_1", "iso8859_2", ...), so every candidate
// is renamed here. Callers choose among the names they can decode.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morva::base {

// The candidate encodings of `sample`, best first, named as python3 codecs
// ("utf_8", "latin_1", "cp1252", "iso8859_2", "cp1251", "shift_jis", ...).
// UTF-16LE without a mark is named "utf_16" (that codec reads little-endian
// when no mark is present), and only when ICU found evidence for it (a
// confidence of 50 or more: its baseline is 10); UTF-16BE is named "utf_16_be", which no reader of
// the engine accepts, because "utf_16" would misread it. An empty sample or a
// detector failure gives no candidates. Thread-safe.
std::vector<std::string> detect_charsets(std::string_view sample);

// python3's codec name for an ICU charset name; an unknown name is lower-cased
// with "-" turned into "_".
std::string codec_name_for_icu(std::string_view icu_name);

}  // namespace morva::base
