// Fuzz target: the decoder of the messages between the workbook writer and
// its pool processes (tasks, answers, values, chunk headers, zones, the
// decision log's rows). The first byte picks
// which reading the rest gets. Every input ends in a decoded record or a
// MorvaError (an answered OS error crosses as one too); never a crash, a hang
// or an allocation beyond the input's size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/writer/shard_codec.hpp"

namespace xlsx = morva::core::formats::sheets::xlsx;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    switch (data[0] % 6) {
      case 0: {
        // Once decoded, a task goes through another round unchanged.
        const std::string once = xlsx::encode_task(xlsx::decode_task(bytes));
        if (xlsx::encode_task(xlsx::decode_task(once)) != once) __builtin_trap();
        break;
      }
      case 1:
        (void)xlsx::decode_answer(bytes);
        break;
      case 2:
        (void)xlsx::decode_value(bytes);
        break;
      case 4:
        (void)xlsx::decode_chunk_header(bytes);
        break;
      case 5: {
        // Rows that index can be read where they lie.
        for (const std::size_t start : xlsx::index_decision_rows(bytes)) {
          (void)xlsx::decision_row_key(bytes.substr(start));
          (void)xlsx::decision_row(bytes.substr(start));
        }
        break;
      }
      default: {
        morva::core::formats::sheets::SheetZones zones = xlsx::decode_zones(bytes);
        (void)zones.lookup(1, 1);
        break;
      }
    }
  } catch (const morva::core::MorvaError&) {
    // The documented outcome for a broken message.
  }
  return 0;
}
