// How the two packages below the engine's error type (base and platform)
// report a failed operating-system call: std::system_error of the generic
// category, with the call's errno and a fixed text naming the call (never a
// path or any other value). MorvaError lives in core, above them, so they
// cannot raise it; the first caller in core or above that meets this error
// turns it into a MorvaError with the code that fits there (a pool that cannot
// start is INTERNAL "pool_failed", a shard file that cannot be written is
// WRITE_FAILED). Everything from core up raises MorvaError only.
#pragma once

namespace morva::base {

// Throws std::system_error(err, std::generic_category(), call).
[[noreturn]] void raise_os_error(int err, const char* call);

}  // namespace morva::base
