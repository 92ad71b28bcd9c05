// Worker threads of the parallel per-item loops (granule/channel items of one frame).
// A team is a few persistent threads that join the calling thread for one loop at a time; threads
// of other jobs may join as guests while they have nothing of their own to do. A loop is cut into
// contiguous blocks of items, one per member at most, and whoever is free claims the next block.
// The body must touch only the records of its item, so results do not depend on the team size or
// on timing. The default size is the runtime's maximum
// (OMP_NUM_THREADS under OpenMP), capped at 4. This file and analysis/analysis_worker.cpp are the
// only places that touch threads.
#pragma once

constexpr int WORKER_CAP = 4;

// One step of a spin-wait: tells the processor the thread is waiting.
inline void cpu_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

struct WorkerTeam;

using ItemBody = void (*)(void* context, int item);

// The runtime's maximum thread count (1 without OpenMP).
int worker_runtime_max();
// The runtime's maximum limited to 1 .. WORKER_CAP.
int worker_count();

// Starts workers - 1 helper threads (workers 1 .. WORKER_CAP; fewer when threads cannot be had). Null
// only when out of memory; a null team runs every loop on the calling thread.
WorkerTeam* worker_team_start(int workers);
// The team's size with the calling thread (1 for null).
int worker_team_size(const WorkerTeam* team);
// Members a loop is shared among: the size and the guests (1 for null).
int worker_team_width(const WorkerTeam* team);
// Runs body(context, i) for i = 0 .. items - 1 and returns when all have finished: in
// min(items, members, WORKER_CAP) blocks (members = size + guests), on the calling thread alone for
// one block.
void worker_team_run(WorkerTeam* team, int items, ItemBody body, void* context);
// Hands the team a job for the calling thread's next loop of two blocks or more, where it is one
// block more that the first free member takes: work the caller would otherwise do alone, run
// while the loop's items are. A job still pending is run first; a null team runs it at once.
void worker_team_defer(WorkerTeam* team, ItemBody job, void* context);
// Runs the pending deferred job on the calling thread, if no loop has taken it.
void worker_team_settle(WorkerTeam* team);
// A thread of another job announces that it helps (counted as a member from then on).
void worker_team_add_guest(WorkerTeam* team);
// The team's helpers also take `other`'s blocks while they wait for their own (as its guests).
// `other` must outlive the team's helpers.
void worker_team_link(WorkerTeam* team, WorkerTeam* other);
// For a guest: whether a block of the current loop is waiting, and running such blocks until none
// is left (true if it ran any). A guest is never woken for a loop; it helps when it looks.
bool worker_team_has_work(const WorkerTeam* team);
bool worker_team_help(WorkerTeam* team);
// Ends the threads and frees the team. Null is allowed.
void worker_team_stop(WorkerTeam* team);
// Inside a body: the block it belongs to (0 .. blocks - 1) and the loop's number of blocks.
int worker_team_member();
int worker_team_members();
