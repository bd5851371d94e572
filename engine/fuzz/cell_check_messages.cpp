// Fuzz target: the decoder of the messages between the validation and the
// pool processes of its cell check (jobs and results; a result may also be a
// task's failure). The first byte picks which reading the rest gets. Every
// input ends in a decoded record or a MorvaError (an answered OS error
// crosses as one too); never a crash, a hang or an allocation beyond the
// input's size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/validate/cell_check_pool.hpp"

namespace sheets = morva::core::formats::sheets;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (data[0] % 2 == 0) {
      // Once decoded, a job goes through another round unchanged.
      const std::string once = sheets::encode_cell_job(sheets::decode_cell_job(bytes));
      if (sheets::encode_cell_job(sheets::decode_cell_job(once)) != once) __builtin_trap();
    } else {
      const std::string once = sheets::encode_cell_result(sheets::decode_cell_result(bytes));
      if (sheets::encode_cell_result(sheets::decode_cell_result(once)) != once) __builtin_trap();
    }
  } catch (const morva::core::MorvaError&) {
    // The documented outcome for a broken message.
  }
  return 0;
}
