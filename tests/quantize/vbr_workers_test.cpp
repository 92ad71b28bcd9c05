// Worker rule of the parallel per-item loops: at most 4 workers, parallel only with 2 items and 2
// workers, contiguous static blocks; a team serves one loop after another.
#include <gtest/gtest.h>

#include <vector>

#include "quantize/omp_workers.h"

#ifdef VORN_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

struct Seen {
    int thread[8];
    int team[8];
};

void record(void* context, int i) {
    auto* s = static_cast<Seen*>(context);
    s->thread[i] = worker_team_member();
    s->team[i] = worker_team_members();
}

#ifdef VORN_HAVE_OPENMP
// Restores the runtime's thread count after a test changes it.
struct ThreadCount {
    int saved = omp_get_max_threads();
    explicit ThreadCount(int n) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(saved); }
};
#endif

}  // namespace

TEST(VbrWorkers, CountIsTheRuntimeMaximumCappedAtFour) {
#ifndef VORN_HAVE_OPENMP
    EXPECT_EQ(worker_count(), 1);
    GTEST_SKIP() << "built without OpenMP: every loop runs on the calling thread";
#else
    for (int n : {1, 2, 3, 4, 8, 16}) {
        ThreadCount tc(n);
        EXPECT_EQ(worker_runtime_max(), n);
        EXPECT_EQ(worker_count(), n < 4 ? n : 4) << n;
    }
#endif
}

TEST(VbrWorkers, ItemsSplitIntoContiguousBlocksOnAtMostFourWorkers) {
    struct Case {
        int threads, items, team;  // team 1: ran on the calling thread
    };
    // Mono MPEG-1 (2 items) with 8 threads asked for runs on 2 of a team of 4; one item (MPEG-2
    // mono) or one worker stays on the calling thread.
    const Case cases[] = {{8, 2, 2}, {8, 4, 4}, {3, 4, 3}, {2, 4, 2}, {8, 1, 1}, {1, 4, 1}};
    for (const Case& c : cases) {
        WorkerTeam* team = worker_team_start(c.threads);
        EXPECT_EQ(worker_team_size(team), c.threads < 4 ? c.threads : 4);
        // The same team for loop after loop: every one of them complete and split alike.
        for (int round = 0; round < 50; ++round) {
            Seen s{};
            for (int i = 0; i < 8; ++i) s.thread[i] = -1;
            worker_team_run(team, c.items, record, &s);
            for (int i = 0; i < c.items; ++i)
                ASSERT_EQ(s.team[i], c.team) << c.threads << " threads, " << c.items << " items";
            // Contiguous blocks: member numbers never decrease along the items.
            for (int i = 1; i < c.items; ++i) ASSERT_LE(s.thread[i - 1], s.thread[i]);
            ASSERT_EQ(s.thread[0], 0) << "the caller takes the first block";
            if (c.team > 1) {
                ASSERT_EQ(s.thread[c.items - 1], c.team - 1) << "the items did not spread over workers";
            }
        }
        worker_team_stop(team);
    }
}
