// The word-processing family (.docx). It has no adapter yet: this package only
// reserves the family's place beside the spreadsheet family, and defines
// nothing. Registering it is a family's own affair, never a side effect of
// including this header.
#pragma once

namespace morva::core::formats::docx {}  // namespace morva::core::formats::docx
