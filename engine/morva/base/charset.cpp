// ICU's charset detector, renamed to python3 codec names.
#include "morva/base/charset.hpp"

#include <unicode/ucsdet.h>

#include <climits>
#include <memory>

namespace morva::base {

// The table match is exact and case-sensitive; anything else goes to the rewrite below it. Several
// ICU names share one codec, as IBM424_rtl and IBM424_ltr both give cp424, so detect_charsets has
// to drop repeats.
std::string codec_name_for_icu(std::string_view icu_name) {
  static const std::pair<std::string_view, std::string_view> names[] = {
      {"UTF-8", "utf_8"},
      {"UTF-16LE", "utf_16"},
      {"UTF-16BE", "utf_16_be"},
      {"UTF-32LE", "utf_32_le"},
      {"UTF-32BE", "utf_32_be"},
      {"ISO-8859-1", "latin_1"},
      {"ISO-8859-2", "iso8859_2"},
      {"ISO-8859-5", "iso8859_5"},
      {"ISO-8859-6", "iso8859_6"},
      {"ISO-8859-7", "iso8859_7"},
      {"ISO-8859-8", "iso8859_8"},
      {"ISO-8859-8-I", "iso8859_8"},
      {"ISO-8859-9", "iso8859_9"},
      {"windows-1250", "cp1250"},
      {"windows-1251", "cp1251"},
      {"windows-1252", "cp1252"},
      {"windows-1253", "cp1253"},
      {"windows-1254", "cp1254"},
      {"windows-1255", "cp1255"},
      {"windows-1256", "cp1256"},
      {"KOI8-R", "koi8_r"},
      {"Shift_JIS", "shift_jis"},
      {"EUC-JP", "euc_jp"},
      {"EUC-KR", "euc_kr"},
      {"GB18030", "gb18030"},
      {"Big5", "big5"},
      {"ISO-2022-JP", "iso2022_jp"},
      {"ISO-2022-KR", "iso2022_kr"},
      {"ISO-2022-CN", "iso2022_cn"},
      {"IBM424_rtl", "cp424"},
      {"IBM424_ltr", "cp424"},
      {"IBM420_rtl", "cp420"},
      {"IBM420_ltr", "cp420"},
  };
  for (const auto& [icu, codec] : names) {
    if (icu == icu_name) return std::string(codec);
  }
  // Only ASCII letters are lowered, whatever the locale: "ISO-8859-3" is not in the table and
  // becomes "iso_8859_3".
  std::string out;
  for (char c : icu_name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> detect_charsets(std::string_view sample) {
  std::vector<std::string> out;
  // ucsdet_setText takes an int32_t length, so a longer sample could not be passed whole and gives
  // no candidates.
  if (sample.empty() || sample.size() > static_cast<std::size_t>(INT32_MAX)) return out;
  UErrorCode status = U_ZERO_ERROR;
  // The matches belong to the detector and go when it is closed, so the results are copied into
  // strings before this pointer leaves scope.
  std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&status),
                                                                      &ucsdet_close);
  if (U_FAILURE(status) || !detector) return out;
  ucsdet_setText(detector.get(), sample.data(), static_cast<int32_t>(sample.size()), &status);
  int32_t count = 0;
  const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
  // ICU calls do nothing once status holds a failure, so this one check also covers
  // ucsdet_setText.
  if (U_FAILURE(status) || matches == nullptr) return out;
  for (int32_t i = 0; i < count; ++i) {
    // Each match has its own status, so one unreadable name skips that match and not those after
    // it.
    UErrorCode name_status = U_ZERO_ERROR;
    const char* name = ucsdet_getName(matches[i], &name_status);
    if (U_FAILURE(name_status) || name == nullptr) continue;
    std::string codec = codec_name_for_icu(name);
    // ICU's UTF-16 recogniser starts every sample at a confidence of 10 and
    // raises it only for code units that look like text; at the baseline it
    // has seen no evidence, and reading single-byte text as UTF-16 would
    // garble it, so such a candidate is left out.
    if (codec == "utf_16" && ucsdet_getConfidence(matches[i], &name_status) < 50) continue;
    // ICU lists its matches by falling confidence, so keeping the first of equal codec names keeps
    // the best rank.
    bool seen = false;
    for (const auto& c : out) seen = seen || c == codec;
    if (!seen) out.push_back(std::move(codec));
  }
  return out;
}

}  // namespace morva::base
