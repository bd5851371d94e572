/*
 * Loads a whole file into memory and turns every failure into an INTERNAL error with a reason the
 * caller picked; the JSON loader parses only text that passed the earlier checks.
 */
#include "morva/core/io/data_file.hpp"

#include <memory>

#include "morva/base/text.hpp"
#include "morva/core/io/source.hpp"

namespace morva::core::io {

std::string read_data_text(const std::filesystem::path& file, const DataFileReasons& reasons,
                           const Params& params) {
  std::shared_ptr<FileSource> source;
  try {
    source = FileSource::open(file);
  } catch (const MorvaError& e) {
    // Permission refused: the file is there but of no use.
    raise_error(ErrorCode::INTERNAL,
                e.code() == ErrorCode::FILE_LOCKED ? reasons.unreadable : reasons.missing, params);
  }
  std::string bytes(static_cast<std::size_t>(source->size()), '\0');
  try {
    // Cut to the count read_at returned, so a short read leaves no trailing zero bytes.
    bytes.resize(source->read_at(0, bytes.data(), bytes.size()));
  } catch (const MorvaError&) {
    // A folder, or a failing disk.
    raise_error(ErrorCode::INTERNAL, reasons.unreadable, params);
  }
  // Tested apart from UTF-8 validity, because EF BB BF is itself valid UTF-8.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    raise_error(ErrorCode::INTERNAL, reasons.byte_order_mark, params);
  }
  if (!base::is_valid_utf8(bytes)) raise_error(ErrorCode::INTERNAL, reasons.not_utf8, params);
  return bytes;
}

nlohmann::json read_data_json(const std::filesystem::path& file, const DataFileReasons& reasons,
                              const Params& params) {
  // With exceptions off, bad syntax yields a discarded value instead of a throw.
  nlohmann::json doc = nlohmann::json::parse(read_data_text(file, reasons, params), nullptr, false);
  if (doc.is_discarded()) raise_error(ErrorCode::INTERNAL, reasons.not_json, params);
  return doc;
}

}  // namespace morva::core::io
