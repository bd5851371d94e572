/*
 * Builds and throws MorvaError, either with a given reason or, for a failed open, with a code
 * chosen from errno.
 */
#include "morva/core/io/errors.hpp"

#include <cerrno>

namespace morva::core::io {

void raise(ErrorCode code, std::string_view reason) {
  throw MorvaError(code, {{"reason", reason}});
}

void raise_open_failed(int err) {
  throw MorvaError(err == EACCES || err == EPERM ? ErrorCode::FILE_LOCKED
                                                 : ErrorCode::FILE_NOT_FOUND);
}

}  // namespace morva::core::io
