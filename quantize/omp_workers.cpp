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

// A loop is posted as one atomic word, (loop number << 8) | members taking part, so that a member
// can tell from that word alone whether the loop is its own; the body, context and item count are
// read only by members taking part, and the caller changes them only after those have finished.
struct WorkerTeam {
    int size = 1;
    int started = 0;  // helper threads running
    std::thread helpers[WORKER_CAP - 1];
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable finished;
    std::atomic<uint64_t> posted{0};
    std::atomic<int> pending{0};
    std::atomic<bool> stopping{false};
    ItemBody body = nullptr;
    void* context = nullptr;
    int items = 0;
};

namespace {

thread_local int member_index = 0;
thread_local int member_total = 1;

// Helpers spin this long for the next loop before they sleep: a frame's loops come a few hundred
// microseconds apart at most, and a sleeping helper costs the caller a system call to wake.
constexpr auto HELPER_SPIN = std::chrono::microseconds(250);
// The caller spins this long for the helpers' blocks before it sleeps.
constexpr auto CALLER_SPIN = std::chrono::microseconds(400);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until done() holds or `budget` has passed; true when done() holds.
template <class Done>
bool spin_until(Done done, std::chrono::microseconds budget) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (done()) return true;
            cpu_relax();
        }
        if (std::chrono::steady_clock::now() - start > budget) return done();
    }
}

void run_block(WorkerTeam* t, int member, int members) {
    const int begin = static_cast<int>(int64_t(t->items) * member / members);
    const int end = static_cast<int>(int64_t(t->items) * (member + 1) / members);
    member_index = member;
    member_total = members;
    for (int i = begin; i < end; ++i) t->body(t->context, i);
    member_index = 0;
    member_total = 1;
}

void helper_main(WorkerTeam* t, int member) {
    uint64_t seen = 0;
    for (;;) {
        const auto moved = [t, &seen] {
            return t->posted.load(std::memory_order_acquire) != seen || t->stopping.load(std::memory_order_acquire);
        };
        if (!spin_until(moved, HELPER_SPIN)) {
            std::unique_lock<std::mutex> guard(t->lock);
            t->wake.wait(guard, moved);
        }
        if (t->stopping.load(std::memory_order_acquire)) return;
        seen = t->posted.load(std::memory_order_acquire);
        const int members = static_cast<int>(seen & 0xFF);
        if (member >= members) continue;
        run_block(t, member, members);
        if (t->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> guard(t->lock);
            t->finished.notify_one();
        }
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
    if (workers < 2) return nullptr;
    WorkerTeam* t = new (std::nothrow) WorkerTeam;
    if (t == nullptr) return nullptr;
    for (int k = 1; k < workers; ++k) {
        try {
            t->helpers[k - 1] = std::thread(helper_main, t, k);
        } catch (...) {
            break;
        }
        t->started = k;
    }
    t->size = t->started + 1;
    if (t->size < 2) {
        delete t;
        return nullptr;
    }
    return t;
}

int worker_team_size(const WorkerTeam* team) { return team ? team->size : 1; }

void worker_team_run(WorkerTeam* t, int items, ItemBody body, void* context) {
    const int members = t == nullptr ? 1 : items < t->size ? items : t->size;
    if (members < 2) {
        for (int i = 0; i < items; ++i) body(context, i);
        return;
    }
    t->body = body;
    t->context = context;
    t->items = items;
    t->pending.store(members - 1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(t->lock);
        const uint64_t loop = (t->posted.load(std::memory_order_relaxed) >> 8) + 1;
        t->posted.store((loop << 8) | uint64_t(members), std::memory_order_release);
    }
    t->wake.notify_all();
    run_block(t, 0, members);
    const auto done = [t] { return t->pending.load(std::memory_order_acquire) == 0; };
    if (!spin_until(done, CALLER_SPIN)) {
        std::unique_lock<std::mutex> guard(t->lock);
        t->finished.wait(guard, done);
    }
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
