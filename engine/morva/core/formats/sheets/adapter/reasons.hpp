// The reasons the spreadsheet adapter adds of its own; everything else it
// raises comes unchanged from the code it hands the work to.
#pragma once

namespace morva::core::formats::sheets::reason {

inline constexpr const char* NO_TARGETS = "no_targets";
inline constexpr const char* NO_CSV_DIALECT = "no_csv_dialect";
inline constexpr const char* RESTORE_XLS = "restore_xls";
inline constexpr const char* NO_RESTORE = "no_restore";
inline constexpr const char* NO_PIVOT = "no_pivot";

}  // namespace morva::core::formats::sheets::reason
