// The calling thread as the system sees it: its name in the process lists
// and its share of the processors.
#pragma once

namespace morva::platform {

// Names the calling thread (at most 15 bytes are kept).
void name_this_thread(const char* name);

// Lowers the calling thread to background work: it yields the processors to
// every thread of normal priority, in this process and others, and runs at
// full speed when they leave them free. Threads it starts afterwards inherit
// the priority. A refusal by the system leaves the thread as it was.
void run_this_thread_in_background();

// Lowers the calling thread below normal priority, but above background
// work: for the helpers of a process that coordinates them, so that the
// coordinator is never kept waiting behind them and they still come before
// background work. Inherited and refused as above.
void run_this_thread_as_helper();

}  // namespace morva::platform
