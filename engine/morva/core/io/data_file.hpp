// The one loader of the engine's own data files (the word lists, the fake
// data, the report catalogs): each is read whole through a FileSource and
// held to the same checks, so no family of data files is looser than another.
// A data file is UTF-8 text without a byte-order mark (the JSON reader would
// skip one silently, a word list would take it into its first word); a JSON
// data file is one JSON document.
//
// A refusal is MorvaError E_INTERNAL (the installation is broken, not the
// user's input) with the caller's own reason for each check, and the caller's
// params (never a path or content).
//
// Thread safety: the functions share no state.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "morva/core/errors.hpp"

namespace morva::core::io {

// The reason constant raised for each refusal; two checks may share one.
struct DataFileReasons {
  const char* missing;          // nothing to open at the path
  const char* unreadable;       // there, but it cannot be opened or read
  const char* byte_order_mark;  // opens with the UTF-8 byte-order mark
  const char* not_utf8;         // not valid UTF-8
  const char* not_json;         // read_data_json only: not one JSON document
};

// The bytes of `file`, checked as text.
std::string read_data_text(const std::filesystem::path& file, const DataFileReasons& reasons,
                           const Params& params = {});

// The JSON document of `file`, checked as text first.
nlohmann::json read_data_json(const std::filesystem::path& file, const DataFileReasons& reasons,
                              const Params& params = {});

}  // namespace morva::core::io
