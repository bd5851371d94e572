// Fuzz target: the decoder of the messages between engine processes (the
// engine with its workers and its analysis process). Every input ends in a
// decoded message or MorvaError(INTERNAL, "bad_message"); never a crash, a
// hang or an allocation beyond the input's size. A decoded message goes
// through another round unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "morva/api/jobs/pipe_values.hpp"
#include "morva/core/errors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const std::string once = morva::api::encode_message(morva::api::decode_message(bytes));
    if (morva::api::encode_message(morva::api::decode_message(once)) != once) __builtin_trap();
  } catch (const morva::core::MorvaError&) {
    // The documented outcome for a broken message.
  }
  return 0;
}
