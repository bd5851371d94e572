// The validation of a delimited-text copy (.csv, .tsv, .txt). Input and copy
// are read record by record with the input's dialect and paired by position:
// both must have the same number of records and, record by record, the same
// number of fields; every field outside the zones must be the same text, and
// no field inside a zone may still be an original. Only field texts are
// compared, so a record written again with other quoting passes.
//
// "output_missing" (the copy cannot be opened) and "package_invalid" (either
// file cannot be decoded or split: "bad_encoding", "bad_csv") come alone;
// otherwise the codes are "structure_changed" (and then later records are
// not compared), "non_target_changed" and "leak_in_zone". An input that
// cannot be opened is the caller's error and propagates. One record of each
// file is held at a time. Runs on the caller's thread.
#pragma once

#include <filesystem>

#include "morva/core/formats/base.hpp"
#include "morva/core/formats/sheets/csv/dialect.hpp"
#include "morva/core/formats/sheets/csv/reader.hpp"
#include "morva/core/secrets.hpp"

namespace morva::core::formats::sheets {

ValidationResult validate_csv(const std::filesystem::path& src, const std::filesystem::path& out,
                              const csv::CsvDialect& dialect, const csv::CsvSheet& sheet,
                              const SecretValueSet& originals);

}  // namespace morva::core::formats::sheets
