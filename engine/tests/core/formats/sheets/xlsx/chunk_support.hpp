// Test helpers of the passes that cut a worksheet part into chunks: the
// segments one reader cuts, and a member that fails partway.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "morva/core/errors.hpp"
#include "morva/core/formats/sheets/xlsx/cells/segments.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::formats::sheets::xlsx::testing {

// The segments of `part` one reader cuts in reads of `chunk` bytes.
inline std::vector<std::string> segments_of(const std::string& part, std::size_t chunk) {
  io::StringSource src(part);
  SegmentReader reader(src, sheetdata_start(), "row>", chunk);
  std::vector<std::string> out;
  while (auto s = reader.next()) out.push_back(std::move(*s));
  return out;
}

// Gives its bytes in reads, then fails the way a damaged member does.
class FailingSource final : public io::ByteSource {
 public:
  explicit FailingSource(std::string data) : data_(std::move(data)) {}
  std::string read(std::size_t n) override {
    if (pos_ >= data_.size()) raise_error(ErrorCode::FILE_CORRUPT, "bad_part");
    std::string out = data_.substr(pos_, n);
    pos_ += out.size();
    return out;
  }

 private:
  std::string data_;
  std::size_t pos_ = 0;
};

}  // namespace morva::core::formats::sheets::xlsx::testing
