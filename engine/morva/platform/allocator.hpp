// How the allocator gives freed memory back to the system.
//
// By default a freed span stays committed for a while, for the next
// allocation of its thread to take again: cheap for a stream of small blocks,
// but a process that makes and frees big buffers on several threads keeps
// much of its high-water mark resident. Such a process does better giving
// every freed span back at once.
#pragma once

namespace morva::platform {

// Gives freed spans back to the system as soon as they are free, from now on
// in this process. A program built without the engine's allocator is left
// as it is.
void return_freed_memory_at_once();

}  // namespace morva::platform
