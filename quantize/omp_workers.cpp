#include "quantize/omp_workers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>

#ifdef VORN_HAVE_OPENMP
#include <omp.h>
#endif

// A loop is cut into blocks (contiguous runs of items), and every member claims blocks from one
// atomic word, (loop number << 16) | (next block << 8) | blocks, until none is left: the caller,
// the team's own helpers and the guests (threads of other jobs that help while they wait). Who
// runs a block is a matter of timing; what it computes is not. The body and context are read only
// after a successful claim, and the caller changes them only after every block has finished.
struct WorkerTeam {
    int size = 1;
    int started = 0;  // helper threads running
    std::thread helpers[WORKER_CAP - 1];
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable finished;
    std::atomic<uint64_t> work{0};
    std::atomic<int> remaining{0};
    std::atomic<int> caller_sleeping{0};
    std::atomic<int> guests{0};
    std::atomic<bool> stopping{false};
    std::atomic<WorkerTeam*> linked{nullptr};  // whose blocks the helpers take while they wait
    ItemBody body = nullptr;
    void* context = nullptr;
    int items = 0;
    int item_blocks = 0;  // blocks of the loop's items; one more runs the deferred job
    ItemBody deferred = nullptr;
    void* deferred_context = nullptr;
};

namespace {

thread_local int member_index = 0;
thread_local int member_total = 1;

// Helpers spin this long for the next loop before they sleep: a frame's loops come a few hundred
// microseconds apart at most, and a sleeping helper costs the caller a system call to wake.
constexpr auto HELPER_SPIN = std::chrono::microseconds(250);
// The caller spins this long for the other blocks before it sleeps.
constexpr auto CALLER_SPIN = std::chrono::microseconds(400);

// Spins until done() holds or `budget` has passed; true when done() holds.
template <class Done>
bool spin_until(Done done, std::chrono::microseconds budget) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            cpu_pause();
        }
        if (std::chrono::steady_clock::now() - start > budget) return done();
    }
}

inline bool claimable(uint64_t w) { return ((w >> 8) & 0xFF) < (w & 0xFF); }

// Claims and runs blocks of the posted loop until none is left; true if it ran any.
bool run_blocks(WorkerTeam* t) {
    bool ran = false;
    uint64_t w = t->work.load(std::memory_order_acquire);
    while (claimable(w)) {
        if (!t->work.compare_exchange_weak(w, w + 0x100, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        const int block = static_cast<int>((w >> 8) & 0xFF), blocks = t->item_blocks;
        const int saved_index = member_index, saved_total = member_total;
        if (block == blocks) {
            member_index = 0;
            member_total = 1;
            t->deferred(t->deferred_context, 0);
        } else {
            const int begin = static_cast<int>(int64_t(t->items) * block / blocks);
            const int end = static_cast<int>(int64_t(t->items) * (block + 1) / blocks);
            member_index = block;
            member_total = blocks;
            for (int i = begin; i < end; ++i) t->body(t->context, i);
        }
        member_index = saved_index;
        member_total = saved_total;
        ran = true;
        if (t->remaining.fetch_sub(1) == 1 && t->caller_sleeping.load()) {
            std::lock_guard<std::mutex> guard(t->lock);
            t->finished.notify_one();
        }
        w = t->work.load(std::memory_order_acquire);
    }
    return ran;
}

void helper_main(WorkerTeam* t) {
    for (;;) {
        const auto moved = [t] {
            return claimable(t->work.load(std::memory_order_acquire)) || t->stopping.load(std::memory_order_acquire);
        };
        const auto linked_work = [t] {
            const WorkerTeam* o = t->linked.load(std::memory_order_acquire);
            return o != nullptr && claimable(o->work.load(std::memory_order_acquire));
        };
        if (!spin_until([&] { return moved() || linked_work(); }, HELPER_SPIN)) {
            std::unique_lock<std::mutex> guard(t->lock);
            t->wake.wait(guard, moved);
        }
        if (t->stopping.load(std::memory_order_acquire)) return;
        // The team's own loop first; a linked block is short.
        if (!run_blocks(t) && linked_work()) run_blocks(t->linked.load(std::memory_order_acquire));
    }
}

}  // namespace

int worker_runtime_max() {
#ifdef VORN_HAVE_OPENMP
    return omp_get_max_threads();
#else
    return 1;
#endif
}

int worker_count() {
    const int t = worker_runtime_max();
    if (t < 1) return 1;
    return t < WORKER_CAP ? t : WORKER_CAP;
}

WorkerTeam* worker_team_start(int workers) {
    if (workers > WORKER_CAP) workers = WORKER_CAP;
    if (workers < 1) workers = 1;
    WorkerTeam* t = new (std::nothrow) WorkerTeam;
    if (t == nullptr) return nullptr;
    for (int k = 1; k < workers; ++k) {
        try {
            t->helpers[k - 1] = std::thread(helper_main, t);
        } catch (...) {
            break;
        }
        t->started = k;
    }
    t->size = t->started + 1;
    return t;
}

int worker_team_size(const WorkerTeam* team) { return team ? team->size : 1; }

int worker_team_width(const WorkerTeam* team) {
    return team ? team->size + team->guests.load(std::memory_order_relaxed) : 1;
}

void worker_team_add_guest(WorkerTeam* t) {
    if (t) t->guests.fetch_add(1);
}

void worker_team_link(WorkerTeam* t, WorkerTeam* other) {
    if (t == nullptr || other == nullptr) return;
    for (int k = 0; k < t->started; ++k) worker_team_add_guest(other);
    t->linked.store(other, std::memory_order_release);
}

bool worker_team_help(WorkerTeam* t) { return t != nullptr && run_blocks(t); }

bool worker_team_has_work(const WorkerTeam* t) {
    return t != nullptr && claimable(t->work.load(std::memory_order_acquire));
}

void worker_team_run(WorkerTeam* t, int items, ItemBody body, void* context) {
    int blocks = 1;
    if (t != nullptr) {
        const int members = t->size + t->guests.load(std::memory_order_relaxed);
        blocks = items < members ? items : members;
        if (blocks > WORKER_CAP) blocks = WORKER_CAP;
    }
    if (blocks < 2) {
        for (int i = 0; i < items; ++i) body(context, i);
        return;
    }
    t->body = body;
    t->context = context;
    t->items = items;
    t->item_blocks = blocks;
    // The deferred job is the last block: whoever is free first takes it.
    const bool deferred = t->deferred != nullptr;
    if (deferred) blocks += 1;
    t->remaining.store(blocks, std::memory_order_relaxed);
    const uint64_t loop = (t->work.load(std::memory_order_relaxed) >> 16) + 1;
    if (t->started > 0) {
        std::lock_guard<std::mutex> guard(t->lock);
        t->work.store((loop << 16) | uint64_t(blocks), std::memory_order_release);
    } else {
        t->work.store((loop << 16) | uint64_t(blocks), std::memory_order_release);
    }
    if (t->started > 0) t->wake.notify_all();
    run_blocks(t);
    const auto done = [t] { return t->remaining.load(std::memory_order_acquire) == 0; };
    if (!spin_until(done, CALLER_SPIN)) {
        std::unique_lock<std::mutex> guard(t->lock);
        t->caller_sleeping.store(1);
        t->finished.wait(guard, done);
        t->caller_sleeping.store(0);
    }
    if (deferred) t->deferred = nullptr;
}

void worker_team_defer(WorkerTeam* t, ItemBody job, void* context) {
    if (t == nullptr) {
        job(context, 0);
        return;
    }
    worker_team_settle(t);
    t->deferred = job;
    t->deferred_context = context;
}

void worker_team_settle(WorkerTeam* t) {
    if (t == nullptr || t->deferred == nullptr) return;
    const ItemBody job = t->deferred;
    t->deferred = nullptr;
    job(t->deferred_context, 0);
}

void worker_team_stop(WorkerTeam* t) {
    if (t == nullptr) return;
    {
        std::lock_guard<std::mutex> guard(t->lock);
        t->stopping.store(true, std::memory_order_release);
    }
    t->wake.notify_all();
    for (int k = 0; k < t->started; ++k) t->helpers[k].join();
    delete t;
}

int worker_team_member() { return member_index; }
int worker_team_members() { return member_total; }
