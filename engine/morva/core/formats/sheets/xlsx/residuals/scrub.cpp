// Texts that name an original, replaced after a cleanup.
#include "morva/core/formats/sheets/xlsx/residuals/scrub.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "morva/base/secure.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/edits.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/scanners.hpp"
#include "morva/core/formats/sheets/xlsx/residuals/texts.hpp"

namespace morva::core::formats::sheets::xlsx {

namespace {

bool is_namespace_name(std::string_view text) {
  return text.starts_with("http://schemas") || text.starts_with("urn:schemas");
}

// The local name of the element whose start tag precedes the text node that
// begins after the ">" at `gt`: a text after an end tag or after no tag has
// none.
std::string_view element_before(std::string_view d, std::size_t gt) {
  const std::size_t lt = d.rfind('<', gt);
  if (lt == std::string_view::npos || lt + 1 >= d.size() || d[lt + 1] == '/') return {};
  std::size_t end = lt + 1;
  while (end < gt && d[end] != ' ' && d[end] != '\t' && d[end] != '\r' && d[end] != '\n' &&
         d[end] != '>' && d[end] != '/')
    ++end;
  std::string_view name = d.substr(lt + 1, end - lt - 1);
  if (const std::size_t colon = name.rfind(':'); colon != std::string_view::npos)
    name.remove_prefix(colon + 1);
  return name;
}

// The attribute's name: `m.begin` is the white space before it.
std::string_view attribute_name(std::string_view d, const residual_lex::Span& m) {
  return d.substr(m.begin + 1, m.group_begin - 2 - (m.begin + 1));
}

struct Hit {
  std::size_t begin;
  std::size_t end;
};

}  // namespace

std::string scrub_mentions(std::string_view data, const replace::LeakMatcher& matcher) {
  if (!matcher) return std::string(data);
  std::vector<Hit> hits;
  const auto test = [&](std::size_t begin, std::size_t end) {
    std::string text = decode_value(data.substr(begin, end - begin));
    const bool mention = !text.empty() && !is_namespace_name(text) && matcher.contains(text);
    base::cleanse_capacity(text);
    if (mention) hits.push_back({begin, end});
  };
  residual_lex::each_text_node(data, [&](const residual_lex::Span& m) {
    if (element_before(data, m.begin) == "f") return;
    test(m.group_begin, m.group_end);
  });
  residual_lex::each_attribute(data, [&](const residual_lex::Span& m) {
    if (attribute_name(data, m).starts_with("xmlns")) return;
    test(m.group_begin, m.group_end);
  });
  if (hits.empty()) return std::string(data);
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.begin < b.begin; });
  residual_lex::Rewrite out(data);
  std::size_t done = 0;
  int n = 0;
  for (const Hit& hit : hits) {
    // An attribute-like run inside a replaced text node went with it.
    if (hit.begin < done) continue;
    char number[16];
    std::snprintf(number, sizeof number, "%04d", ++n);
    out.replace(hit.begin, hit.end, std::string(SCRUB_PREFIX) + number);
    done = hit.end;
  }
  return out.finish();
}

namespace {

// Holds what a stream writes and passes it on scrubbed, cut before a "<".
class ScrubSink final : public io::ByteSink {
 public:
  ScrubSink(io::ByteSink& out, const replace::LeakMatcher& matcher, std::size_t chunk)
      : out_(out), matcher_(matcher), chunk_(chunk) {}
  ~ScrubSink() override { base::cleanse_capacity(held_); }
  ScrubSink(const ScrubSink&) = delete;
  ScrubSink& operator=(const ScrubSink&) = delete;

  void write(std::string_view data) override {
    held_.append(data);
    if (held_.size() < chunk_) return;
    const std::size_t cut = held_.rfind('<');
    if (cut == std::string::npos || cut == 0) return;
    pass(std::string_view(held_).substr(0, cut));
    held_.erase(0, cut);
  }
  // What is still held, scrubbed; the stream has ended.
  void finish() {
    if (!held_.empty()) pass(held_);
    base::cleanse_capacity(held_);
    held_.clear();
  }
  void commit() override {
    finish();
    out_.commit();
  }
  void abandon() override {
    base::cleanse_capacity(held_);
    held_.clear();
    out_.abandon();
  }

 private:
  void pass(std::string_view piece) {
    std::string scrubbed = scrub_mentions(piece, matcher_);
    out_.write(scrubbed);
    base::cleanse_capacity(scrubbed);
  }

  io::ByteSink& out_;
  const replace::LeakMatcher& matcher_;
  std::size_t chunk_;
  std::string held_;
};

}  // namespace

Stream scrub_stream(Stream inner, std::shared_ptr<const replace::LeakMatcher> matcher,
                    std::size_t chunk) {
  return [inner = std::move(inner), matcher = std::move(matcher), chunk](io::ByteSource& input,
                                                                         io::ByteSink& output) {
    ScrubSink sink(output, *matcher, chunk == 0 ? SCRUB_CHUNK : chunk);
    inner(input, sink);
    sink.finish();
  };
}

}  // namespace morva::core::formats::sheets::xlsx
