/*
 * Forwards to mimalloc when MORVA_MIMALLOC is set; otherwise the functions have empty bodies.
 */
#include "morva/platform/allocator.hpp"

#if MORVA_MIMALLOC
#include <mimalloc.h>
#endif

namespace morva::platform {

void return_freed_memory_at_once() {
#if MORVA_MIMALLOC
  mi_option_set(mi_option_decommit_delay, 0);
  // The same option use_large_pages enables, so the later call wins.
  mi_option_disable(mi_option_large_os_pages);
#endif
}

void give_back_freed_memory() {
#if MORVA_MIMALLOC
  mi_collect(false);
#endif
}

void use_large_pages() {
#if MORVA_MIMALLOC
  mi_option_enable(mi_option_large_os_pages);
#endif
}

}  // namespace morva::platform
