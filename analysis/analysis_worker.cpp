#include "analysis/analysis_worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "quantize/omp_workers.h"

// Both sides spin a little before they sleep: a frame's jobs come a few hundred microseconds
// apart, and waking a sleeping thread costs the waker a system call each time. A side sleeps only
// after announcing it (sleeping flags), and the other side signals only then; the flag and the
// counter are sequentially consistent, so a post or a finished job is never missed.
struct AnalysisWorker {
    AnalysisJob job;
    void* context;
    std::mutex lock;
    std::condition_variable work_posted;
    std::condition_variable work_done;
    std::atomic<int64_t> posted{0};  // tickets 0 .. posted - 1 are queued
    std::atomic<int64_t> done{0};    // tickets 0 .. done - 1 have finished
    std::atomic<bool> stopping{false};
    std::atomic<int> worker_sleeping{0};
    std::atomic<int> waiter_sleeping{0};
    std::atomic<WorkerTeam*> team{nullptr};  // helped while waiting
    std::thread thread;
};

namespace {

constexpr auto SPIN = std::chrono::microseconds(250);

// Spins until done() holds or SPIN has passed (counted anew after each help given to `first` or
// `team`, in that order); true when done() holds.
template <class Done>
bool spin_until(Done done, WorkerTeam* team = nullptr, WorkerTeam* first = nullptr) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            WorkerTeam* busy = worker_team_has_work(first) ? first : worker_team_has_work(team) ? team : nullptr;
            if (busy) {
                worker_team_help(busy);
                start = std::chrono::steady_clock::now();
                if (done()) return true;
            }
            cpu_pause();
        }
        if (std::chrono::steady_clock::now() - start > SPIN) return done();
    }
}

void run(AnalysisWorker* w) {
    const auto has_work = [w] { return w->stopping.load() || w->done.load() < w->posted.load(); };
    for (;;) {
        if (!spin_until(has_work, w->team.load())) {
            std::unique_lock<std::mutex> guard(w->lock);
            w->worker_sleeping.store(1);
            w->work_posted.wait(guard, has_work);
            w->worker_sleeping.store(0);
        }
        const int64_t ticket = w->done.load();
        if (ticket == w->posted.load()) return;  // stopping with nothing left
        w->job(w->context, ticket);
        w->done.store(ticket + 1);
        if (w->waiter_sleeping.load()) {
            std::lock_guard<std::mutex> guard(w->lock);
            w->work_done.notify_all();
        }
    }
}

void wake_worker(AnalysisWorker* w) {
    if (w->worker_sleeping.load()) {
        std::lock_guard<std::mutex> guard(w->lock);
        w->work_posted.notify_one();
    }
}

}  // namespace

AnalysisWorker* analysis_worker_start(AnalysisJob job, void* context) {
    AnalysisWorker* w = new (std::nothrow) AnalysisWorker;
    if (w == nullptr) return nullptr;
    w->job = job;
    w->context = context;
    try {
        w->thread = std::thread(run, w);
    } catch (...) {
        delete w;
        return nullptr;
    }
    return w;
}

void analysis_worker_serve(AnalysisWorker* w, WorkerTeam* team) {
    if (w == nullptr || team == nullptr) return;
    w->team.store(team);
    worker_team_add_guest(team);
}

void analysis_worker_post(AnalysisWorker* w, int64_t ticket) {
    w->posted.store(ticket + 1);
    wake_worker(w);
}

void analysis_worker_wait(AnalysisWorker* w, int64_t ticket, WorkerTeam* help, WorkerTeam* help_first) {
    const auto finished = [w, ticket] { return w->done.load() > ticket; };
    if (spin_until(finished, help, help_first)) return;
    std::unique_lock<std::mutex> guard(w->lock);
    w->waiter_sleeping.fetch_add(1);
    w->work_done.wait(guard, finished);
    w->waiter_sleeping.fetch_sub(1);
}

void analysis_worker_stop(AnalysisWorker* w) {
    if (w == nullptr) return;
    w->stopping.store(true);
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->work_posted.notify_one();
    }
    w->thread.join();
    delete w;
}
