// Texts of a part: decoding of raw values and the fragment and stream cuts.
#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "morva/base/html.hpp"
#include "morva/base/text.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

bool is_namespace_name(std::string_view text) {
  return text.starts_with("http://schemas") || text.starts_with("urn:schemas");
}

// The texts of a fragment, found one scan at a time: the text-node scan first,
// then the attribute scan, each run in full when its turn comes (the texts of
// one fragment are few next to its bytes).
class FragmentTexts {
 public:
  explicit FragmentTexts(std::string_view data) : data_(data) {}

  std::optional<std::string> next() {
    for (;;) {
      if (index_ < pending_.size()) return std::move(pending_[index_++]);
      pending_.clear();
      index_ = 0;
      if (stage_ == 0) {
        residual_lex::each_text_node(data_, [&](const residual_lex::Span& m) {
          std::string text = decode_value(m.group(data_));
          if (!text.empty()) pending_.push_back(std::move(text));
        });
      } else if (stage_ == 1) {
        residual_lex::each_attribute(data_, [&](const residual_lex::Span& m) {
          std::string text = decode_value(m.group(data_));
          if (!text.empty() && !is_namespace_name(text)) pending_.push_back(std::move(text));
        });
      } else {
        return std::nullopt;
      }
      ++stage_;
    }
  }

 private:
  std::string_view data_;
  int stage_ = 0;
  std::vector<std::string> pending_;
  std::size_t index_ = 0;
};

}  // namespace

std::string decode_value(std::string_view raw) {
  const std::string text = base::html_unescape(base::sanitize_utf8(raw));
  return std::string(base::strip(text));
}

std::int64_t count_mentions(const replace::LeakMatcher& matcher, base::Pull<std::string> texts) {
  std::int64_t n = 0;
  while (auto text = texts.next())
    if (matcher.contains(*text)) ++n;
  return n;
}

base::Pull<std::string> texts_of(std::string_view data) {
  return base::Pull<std::string>([texts = FragmentTexts(data)]() mutable { return texts.next(); });
}

base::Pull<std::string> stream_texts(io::ByteSource& src, std::size_t chunk) {
  struct State {
    io::ByteSource* src;
    std::size_t chunk;
    std::string carry;     // bytes from the last "<" on
    std::string fragment;  // the fragment whose texts are being handed out
    std::optional<FragmentTexts> texts;
    bool ended = false;
  };
  auto state = std::make_shared<State>();
  state->src = &src;
  state->chunk = chunk == 0 ? TEXT_CHUNK : chunk;
  return base::Pull<std::string>([state]() -> std::optional<std::string> {
    State& s = *state;
    for (;;) {
      if (s.texts) {
        if (auto text = s.texts->next()) return text;
        s.texts.reset();
      }
      if (s.ended) return std::nullopt;
      std::string bytes = s.src->read(s.chunk);
      if (bytes.empty()) {
        s.ended = true;
        if (s.carry.empty()) return std::nullopt;
        s.fragment = std::move(s.carry);
        s.carry.clear();
        s.texts.emplace(s.fragment);
        continue;
      }
      const std::size_t old_size = s.carry.size();
      s.carry += bytes;
      // Cut before the last "<" (never at the first byte), so that no text
      // node or attribute of well-formed XML is split between fragments. The
      // carried bytes hold no "<" after their first byte: only the new ones
      // are searched.
      const std::size_t fresh = std::string_view(s.carry).substr(old_size).rfind('<');
      if (fresh == std::string_view::npos || old_size + fresh == 0) continue;
      const std::size_t lt = old_size + fresh;
      s.fragment.assign(s.carry, 0, lt);
      s.carry.erase(0, lt);
      s.texts.emplace(s.fragment);
    }
  });
}

}  // namespace morva::core::formats::sheets::xlsx
