// Worker threads of the parallel per-item loops (granule/channel items of one frame).
// The worker count is the runtime's current maximum, capped at 4; a loop runs on workers only when
// it has at least 2 items and 2 workers, and hands each worker one contiguous block of items. The
// body must touch only the records of its item, so results do not depend on the worker count.
#pragma once

constexpr int WORKER_CAP = 4;

// The runtime's maximum thread count (1 without OpenMP).
int worker_runtime_max();
// The runtime's maximum limited to 1 .. WORKER_CAP.
int worker_count();
// Runs body(context, i) for i = 0 .. items - 1. Asks the worker count anew on every call.
void parallel_items(int items, void (*body)(void* context, int item), void* context);
// The same on at most `workers` workers (an encoder's loop_workers).
void parallel_items_on(int workers, int items, void (*body)(void* context, int item), void* context);
