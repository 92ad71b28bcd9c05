// Worker threads of the parallel per-item loops (granule/channel items of one frame).
// A team is a few persistent threads that join the calling thread for one loop at a time: each
// member takes one contiguous block of the items. The body must touch only the records of its item,
// so results do not depend on the team size or on timing. The default size is the runtime's maximum
// (OMP_NUM_THREADS under OpenMP), capped at 4. This file and analysis/analysis_worker.cpp are the
// only places that touch threads.
#pragma once

constexpr int WORKER_CAP = 4;

struct WorkerTeam;

using ItemBody = void (*)(void* context, int item);

// The runtime's maximum thread count (1 without OpenMP).
int worker_runtime_max();
// The runtime's maximum limited to 1 .. WORKER_CAP.
int worker_count();

// Starts workers - 1 threads (workers capped at WORKER_CAP); null for one worker or when no thread
// can be had, and a null team runs every loop on the calling thread.
WorkerTeam* worker_team_start(int workers);
// The team's size with the calling thread (1 for null).
int worker_team_size(const WorkerTeam* team);
// Runs body(context, i) for i = 0 .. items - 1 and returns when all have finished. Uses the team
// only for at least 2 items; member k takes the k-th contiguous block, the caller block 0.
void worker_team_run(WorkerTeam* team, int items, ItemBody body, void* context);
// Ends the threads and frees the team. Null is allowed.
void worker_team_stop(WorkerTeam* team);
// Inside a body: the member running it (0 = the calling thread) and the members of that loop.
int worker_team_member();
int worker_team_members();
