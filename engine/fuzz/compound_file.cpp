// Compound files from outside: open, list, read every stream, try to decrypt. Any outcome but a
// MorvaError is a bug.
#include <cstddef>
#include <cstdint>
#include <span>

#include "morva/core/errors.hpp"
#include "morva/core/formats/office/cfb.hpp"
#include "morva/core/formats/office/decrypt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using morva::core::formats::office::CompoundFile;
  try {
    CompoundFile file = CompoundFile::open(std::span<const std::uint8_t>(data, size));
    for (const auto& name : file.stream_names()) {
      if (!file.has_stream(name)) __builtin_trap();
      try {
        auto head = file.read_stream(name, 4096);
        auto whole = file.read_stream(name);
        if (whole.size() != file.stream_size(name)) __builtin_trap();
        if (head.size() > whole.size()) __builtin_trap();
      } catch (const morva::core::MorvaError&) {
      }
    }
    // Whatever protection the file claims, decrypting it fails cleanly or works.
    try {
      morva::core::formats::office::decrypt_document(file, "password");
    } catch (const morva::core::MorvaError&) {
    }
  } catch (const morva::core::MorvaError&) {
  }
  return 0;
}
