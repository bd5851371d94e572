// Fuzz target of the writer's lexical edits of package parts. The input's
// first four bytes choose a chunk size, the reader's entry count, which
// entries are kept and how many fake texts are appended; the rest is the
// part. The shared-string rewrite must fail only with MorvaError, leave no
// output when it fails, and give the same bytes (or the same failure) at a
// small chunk size and at the standard one whenever the part is well-formed
// XML and ends its table at most once. In a part that is no XML the cuts
// between entries may fall anywhere (an end tag inside an attribute value,
// several ends of the table), and where they fall may change which failure
// it meets first. The recalculation edits must fail only with their
// documented error.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/validate/integrity.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/formats/sheets/xlsx/writer/recalc.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shared_strings.hpp"
#include "morva/core/io/sink.hpp"
#include "morva/core/io/source.hpp"

using namespace morva::core::formats::sheets::xlsx;

namespace {

struct Result {
  std::string out;
  std::optional<std::string> failure;  // the reason, when it failed
};

Result rewrite(const std::string& part, std::size_t chunk, std::int64_t count, std::uint8_t kept,
               std::size_t fakes) {
  static const char* const kFakes[] = {"f&<>", " lead", "x\xC2\xA0", "f&<>"};
  SharedStringBook book(count, true);
  for (std::int64_t i = 0; i < 8; ++i) {
    if ((kept >> i) & 1) book.keep(i);
  }
  for (std::size_t i = 0; i < fakes; ++i) book.add(kFakes[i]);
  Result r;
  morva::core::io::StringSource src(part);
  morva::core::io::StringSink sink(r.out);
  try {
    write_shared_strings(src, sink, book, "xl/sharedStrings.xml", chunk);
  } catch (const morva::core::MorvaError& e) {
    const auto* reason = e.param("reason");
    r.failure = reason ? std::get<std::string>(reason->get()) : std::string();
    if (!r.out.empty()) __builtin_trap();  // a failed rewrite leaves no output
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const std::int64_t count = data[1] % 8;
  const std::uint8_t kept = data[2];
  const std::size_t fakes = data[3] % 5;
  const std::string part(reinterpret_cast<const char*>(data) + 4, size - 4);

  const Result small = rewrite(part, chunk, count, kept, fakes);
  const Result whole = rewrite(part, 0, count, kept, fakes);
  morva::core::io::StringSource xml(part);
  if (find_all(part, "sst>").size() <= 2 && morva::core::formats::sheets::well_formed(xml)) {
    if (small.failure != whole.failure || small.out != whole.out) __builtin_trap();
  }

  try {
    (void)set_full_calc(part, "xl/workbook.xml");
  } catch (const morva::core::MorvaError&) {
  }
  const std::string dropped = drop_calc_chain(part, "xl/calcChain.xml");
  if (dropped.size() > part.size()) __builtin_trap();
  return 0;
}
