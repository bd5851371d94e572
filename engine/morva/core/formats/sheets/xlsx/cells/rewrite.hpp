// The rewrite pass: a worksheet part copied segment by segment, with the
// cells a caller chooses replaced and every other byte kept.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "morva/core/formats/sheets/xlsx/cells/scanner.hpp"
#include "morva/core/io/sink.hpp"

namespace morva::core::formats::sheets::xlsx {

// Returns nullopt to keep the cell, or the bytes that replace the whole
// element (empty removes it). May re-encode through the token.
using OnCell = std::function<std::optional<std::string>(CellToken&)>;
// Everything after the end of the sheet data, to its replacement.
using OnTail = std::function<std::string(std::string_view)>;

// Copies a worksheet part from `src` to `out`, replacing the cells `on_cell`
// chooses and, when `tail` is given, what follows the first end of the sheet
// data in the last segment. Every other byte is copied unchanged, one write
// per segment, one segment behind the tokenizing. Returns the number of
// cells. Every failure reaches the caller unchanged, and before it does,
// out.abandon() has been called (after the writer thread ended), so a
// truncated copy never survives a failed pass.
std::int64_t scan_sheet(io::ByteSource& src, const OnCell& on_cell, io::ByteSink& out,
                        CancelToken* cancel = nullptr, const OnTail& tail = nullptr,
                        ScanOptions options = {});

}  // namespace morva::core::formats::sheets::xlsx
