#include "morva/base/os_error.hpp"

#include <system_error>

namespace morva::base {

void raise_os_error(int err, const char* call) {
  throw std::system_error(err, std::generic_category(), call);
}

}  // namespace morva::base
