// How the allocator takes memory from the system and gives it back.
//
// By default a freed span stays committed for a while, for the next
// allocation of its thread to take again: cheap for a stream of small blocks,
// but a process that makes and frees big buffers on several threads keeps
// much of its high-water mark resident. Such a process does better giving
// every freed span back at once.
//
// A big job's tables of distinct values (memos, issued fakes, the sets of
// originals) are hundreds of megabytes read at random. On the system's
// 4 KiB pages nearly every such read misses the processor's cache of
// address translations as well as its data cache; 2 MiB pages take a few
// hundred of its entries for a table that size.
#pragma once

namespace morva::platform {

// Gives freed spans back to the system as soon as they are free, from now on
// in this process, and takes new spans on normal pages, which go back piece
// by piece. A program built without the engine's allocator is left as it is.
void return_freed_memory_at_once();

// Gives the spans this thread has freed back to the system now, where the
// allocator would keep them for this thread's next allocations.
void give_back_freed_memory();

// Asks for 2 MiB pages for the allocator's spans from now on in this
// process, where the system offers them (transparent huge pages); elsewhere
// the spans stay on normal pages. For the programs that run jobs, first
// thing in main. A program built without the engine's allocator is left as
// it is.
void use_large_pages();

}  // namespace morva::platform
