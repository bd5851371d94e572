// Writes a compound file ([MS-CFB], version 3, 512-byte sectors) in memory. It
// serves one purpose: handing a decrypted legacy workbook to the readers as the
// compound file they expect, so the output is a SecureBuffer and nothing of it
// passes through a growing buffer that would leave copies behind.
//
// Streams are given by path ("Storage/name"); storages are made from the paths.
// Class ids, timestamps and empty storages are not carried over.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "morva/base/secure.hpp"

namespace morva::core::formats::office {

struct CfbStream {
  std::string path;  // UTF-8, components joined with "/"
  std::span<const std::uint8_t> data;
};

// Throws MorvaError FILE_CORRUPT {"reason","bad_cfb"} for a path with an empty
// component or a name longer than 31 UTF-16 units, a stream of 4 GiB or more, or
// a path that is both a stream and a storage.
base::SecureBuffer write_compound_file(const std::vector<CfbStream>& streams);

}  // namespace morva::core::formats::office
