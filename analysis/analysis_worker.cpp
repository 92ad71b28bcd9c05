#include "analysis/analysis_worker.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

struct AnalysisWorker {
    AnalysisJob job;
    void* context;
    std::mutex lock;
    std::condition_variable work_posted;
    std::condition_variable work_done;
    int64_t posted = 0;  // tickets 0 .. posted - 1 are queued
    int64_t done = 0;    // tickets 0 .. done - 1 have finished
    bool stopping = false;
    std::thread thread;
};

namespace {

void run(AnalysisWorker* w) {
    std::unique_lock<std::mutex> guard(w->lock);
    for (;;) {
        w->work_posted.wait(guard, [w] { return w->stopping || w->done < w->posted; });
        if (w->done == w->posted) return;  // stopping with nothing left
        const int64_t ticket = w->done;
        guard.unlock();
        w->job(w->context, ticket);
        guard.lock();
        w->done = ticket + 1;
        w->work_done.notify_all();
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

void analysis_worker_post(AnalysisWorker* w, int64_t ticket) {
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->posted = ticket + 1;
    }
    w->work_posted.notify_one();
}

void analysis_worker_wait(AnalysisWorker* w, int64_t ticket) {
    std::unique_lock<std::mutex> guard(w->lock);
    w->work_done.wait(guard, [w, ticket] { return w->done > ticket; });
}

void analysis_worker_stop(AnalysisWorker* w) {
    if (w == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->stopping = true;
    }
    w->work_posted.notify_one();
    w->thread.join();
    delete w;
}
