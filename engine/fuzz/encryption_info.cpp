// Encryption headers from outside. The first byte chooses the parser:
//   even: the rest is an "EncryptionInfo" stream, tried against a small package;
//   odd:  the rest is a BIFF workbook stream carrying FilePass.
// Any outcome but a MorvaError is a bug.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/office/encryption.hpp"
#include "morva/core/formats/office/rc4.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace office = morva::core::formats::office;
  if (size < 1) return 0;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  try {
    if (data[0] % 2 == 0) {
      // Declared size 40, then 48 bytes: three AES blocks.
      std::vector<std::uint8_t> package(8 + 48, 0x5A);
      package[0] = 40;
      for (std::size_t i = 1; i < 8; ++i) package[i] = 0;
      morva::base::SecureBuffer out = office::decrypt_package(rest, package, "password");
      if (out.size() != 40) __builtin_trap();
    } else {
      std::vector<std::uint8_t> stream(rest.begin(), rest.end());
      office::decrypt_biff_stream(stream, "password");
      if (stream.size() != rest.size()) __builtin_trap();
    }
  } catch (const morva::core::MorvaError&) {
  }
  return 0;
}
