// The settings file's text: reading it into the nested mapping the document
// validates, and writing a document in the one layout the file has (see
// Settings::to_toml). UTF-8 without a byte-order mark, TOML 1.0, line feeds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "morva/storage/settings.hpp"

namespace morva::storage::settings {

// The largest settings file read; a bigger one is treated as broken. The
// file is a few hundred bytes; the bound keeps a hostile one from being read
// whole.
inline constexpr std::size_t MAX_FILE_BYTES = 1 << 20;

// The mapping of a TOML text: tables as objects whose keys come in the order
// they appear in the text (the TOML reader sorts them), dates and times as
// DATE_SUBTYPE binaries holding their ISO 8601 text. Throws SettingsInvalid
// (location "(file)") when the text is not TOML or nests too deeply.
Json parse_toml(std::string_view text);

// The whole reading of a settings file's bytes: refused (SettingsInvalid,
// location "(file)") when larger than MAX_FILE_BYTES, beginning with a
// byte-order mark, not strict UTF-8 or not TOML, and then validated.
Settings read_document(std::string_view bytes);

// The TOML text of a JSON-form mapping in the file's layout. A value that
// TOML cannot hold (a null, an unsigned integer beyond 64-bit signed) is
// MorvaError E_INTERNAL "settings_not_toml".
std::string write_toml(const Json& form);

}  // namespace morva::storage::settings
