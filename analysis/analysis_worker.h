// One background thread that runs numbered jobs in the order they are posted. The frame pipeline
// uses it to analyse later frames while the rate loops of the current frame run. This file and
// quantize/omp_workers.cpp are the only places that touch threads.
#pragma once
#include <cstdint>

struct AnalysisWorker;
struct WorkerTeam;

using AnalysisJob = void (*)(void* context, int64_t ticket);

// Starts the thread; null when it cannot be had (the caller then runs the jobs itself).
AnalysisWorker* analysis_worker_start(AnalysisJob job, void* context);
// Queues job number `ticket`; tickets are posted as 0, 1, 2, ... and run in that order.
void analysis_worker_post(AnalysisWorker* w, int64_t ticket);
// Returns once job `ticket` has finished; while it spins it helps `help_first` and `help` (teams it
// is a guest of), in that order.
void analysis_worker_wait(AnalysisWorker* w, int64_t ticket, WorkerTeam* help = nullptr,
                          WorkerTeam* help_first = nullptr);
// While it waits for its next job, the worker helps with the team's loops (see
// quantize/omp_workers.h). Call once, before posting; the team must outlive the worker.
void analysis_worker_serve(AnalysisWorker* w, WorkerTeam* team);
// Finishes every posted job, ends the thread and frees the record. Null is allowed.
void analysis_worker_stop(AnalysisWorker* w);
