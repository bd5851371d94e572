#include "morva/core/report/texts.hpp"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "morva/base/numbers.hpp"
#include "morva/base/resources.hpp"
#include "morva/core/errors.hpp"
#include "morva/core/io/data_file.hpp"
#include "morva/core/report/reasons.hpp"

namespace morva::core::report {
namespace {

// Process-wide memo: one entry per argument value, added once and never
// changed, so references handed out stay valid for the life of the process.
struct Memo {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<const Catalog>, std::less<>> catalogs;
};

Memo& memo() {
  static Memo instance;
  return instance;
}

struct NumberStyle {
  std::string_view group;
  std::string_view decimal;
};

NumberStyle number_style(std::string_view lang) {
  if (lang == "it" || lang == "es" || lang == "pt" || lang == "de") return {".", ","};
  if (lang == "fr") return {"\u202F", ","};
  return {",", "."};
}

std::string regroup(std::string_view grouped, std::string_view separator) {
  std::string out;
  out.reserve(grouped.size() + grouped.size() / 3 * separator.size());
  for (char c : grouped) {
    if (c == ',') {
      out += separator;
    } else {
      out += c;
    }
  }
  return out;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string_view report_lang(std::string_view lang) {
  for (auto code : LANGS)
    if (code == lang) return code;
  return FALLBACK_LANG;
}

Catalog load_catalog_file(const std::filesystem::path& file) {
  static constexpr io::DataFileReasons kReasons{
      .missing = reason::REPORT_CATALOG_MISSING,
      .unreadable = reason::REPORT_CATALOG_MISSING,
      .byte_order_mark = reason::REPORT_CATALOG_NOT_JSON,
      .not_utf8 = reason::REPORT_CATALOG_NOT_JSON,
      .not_json = reason::REPORT_CATALOG_NOT_JSON,
  };
  const nlohmann::json doc = io::read_data_json(file, kReasons);
  if (!doc.is_object()) raise_error(ErrorCode::INTERNAL, reason::BAD_REPORT_CATALOG);
  Catalog out;
  for (const auto& [key, value] : doc.items())
    out.emplace(key, value.is_string() ? value.get<std::string>() : value.dump());
  return out;
}

const Catalog& catalog(std::string_view lang) {
  Memo& m = memo();
  {
    std::lock_guard lock(m.mutex);
    if (auto it = m.catalogs.find(lang); it != m.catalogs.end()) return *it->second;
  }
  // Read outside the lock: two first readers may both load; the first stored wins.
  std::string relative = "morva/core/report/i18n/";
  relative += report_lang(lang);
  relative += ".json";
  auto loaded = std::make_unique<const Catalog>(load_catalog_file(base::resource_path(relative)));
  std::lock_guard lock(m.mutex);
  auto [it, added] = m.catalogs.try_emplace(std::string(lang), std::move(loaded));
  return *it->second;
}

std::string fill_placeholders(std::string_view text, const Placeholders& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        out += '}';
        i += 2;
        continue;
      }
      raise_error(ErrorCode::INTERNAL, reason::BAD_PLACEHOLDER);
    }
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) raise_error(ErrorCode::INTERNAL, reason::BAD_PLACEHOLDER);
    const std::string_view name = text.substr(i + 1, close - i - 1);
    if (name.empty()) raise_error(ErrorCode::INTERNAL, reason::BAD_PLACEHOLDER);
    for (char n : name)
      if (!is_name_char(n)) raise_error(ErrorCode::INTERNAL, reason::BAD_PLACEHOLDER);
    const std::string* value = nullptr;
    for (const auto& [given, text_value] : values) {
      if (given == name) {
        value = &text_value;
        break;
      }
    }
    if (value == nullptr) raise_error(ErrorCode::INTERNAL, reason::UNKNOWN_PLACEHOLDER);
    out += *value;
    i = close + 1;
  }
  return out;
}

Translator::Translator(std::string_view lang)
    : lang_(report_lang(lang)), own_(&catalog(lang_)), english_(&catalog(FALLBACK_LANG)) {}

std::string_view Translator::raw(std::string_view key) const {
  if (auto it = own_->find(key); it != own_->end()) return it->second;
  if (auto it = english_->find(key); it != english_->end()) return it->second;
  return key;
}

std::string Translator::operator()(std::string_view key) const {
  return std::string(raw(key));
}

std::string Translator::operator()(std::string_view key, const Placeholders& values) const {
  if (values.empty()) return std::string(raw(key));
  return fill_placeholders(raw(key), values);
}

std::string int_text(std::int64_t n, std::string_view lang) {
  return regroup(base::format_int(n, true), number_style(lang).group);
}

std::string num_text(double x, std::string_view lang, int decimals) {
  const NumberStyle style = number_style(lang);
  const std::string fixed = base::format_fixed(x, decimals, true);
  const std::size_t point = fixed.find('.');
  std::string out = regroup(std::string_view(fixed).substr(0, point), style.group);
  if (point != std::string::npos && point + 1 < fixed.size()) {
    out += style.decimal;
    out += std::string_view(fixed).substr(point + 1);
  }
  return out;
}

std::string size_text(std::int64_t n, std::string_view lang) {
  constexpr double kMegabyte = 1048576.0;
  constexpr double kKilobyte = 1024.0;
  // Both divisors are powers of two: the quotient of the double is exact.
  if (n >= 1048576) return num_text(static_cast<double>(n) / kMegabyte, lang) + " MB";
  return num_text(static_cast<double>(n) / kKilobyte, lang) + " KB";
}

}  // namespace morva::core::report
