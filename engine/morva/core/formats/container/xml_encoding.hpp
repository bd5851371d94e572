// The single-byte code pages of package XML, as Expat's unknown-encoding hook
// wants them. Every Expat parser of package parts (the tree builder here, the
// output validation's well-formedness check) installs the same table, so a
// part that declares, say, windows-1252 reads alike everywhere.
#pragma once

#include <expat.h>

namespace morva::core::formats::container {

// Fills Expat's byte table for a single-byte code page that base::Codec
// knows, the page's undefined bytes invalid; false for any other name.
bool fill_single_byte_encoding(const XML_Char* name, XML_Encoding* info);

}  // namespace morva::core::formats::container
