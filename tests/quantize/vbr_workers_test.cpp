// Worker rule of the parallel per-item loops: at most 4 workers, parallel only with 2 items and 2
// workers, contiguous static blocks; a team serves one loop after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "encoder/vorn.h"
#include "quantize/omp_workers.h"
#include "tests/support/signals.h"

#ifdef VORN_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

struct Seen {
    int thread[8];
    int team[8];
    std::thread::id runner[8];
};

void record(void* context, int i) {
    auto* s = static_cast<Seen*>(context);
    s->thread[i] = worker_team_member();
    s->team[i] = worker_team_members();
    s->runner[i] = std::this_thread::get_id();
    // Long enough that the caller cannot take every block before a helper claims one.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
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
        int threads, items, team;  // team: blocks of the loop (1: ran on the calling thread)
    };
    // Mono MPEG-1 (2 items) with 8 threads asked for runs in 2 blocks on a team of 4; one item
    // (MPEG-2 mono) or one worker stays on the calling thread.
    const Case cases[] = {{8, 2, 2}, {8, 4, 4}, {3, 4, 3}, {2, 4, 2}, {8, 1, 1}, {1, 4, 1}};
    for (const Case& c : cases) {
        WorkerTeam* team = worker_team_start(c.threads);
        ASSERT_NE(team, nullptr);
        EXPECT_EQ(worker_team_size(team), c.threads < 4 ? c.threads : 4);
        // The same team for loop after loop: every one of them complete and split alike.
        bool spread = false;
        for (int round = 0; round < 20; ++round) {
            Seen s{};
            for (int i = 0; i < 8; ++i) s.thread[i] = -1;
            worker_team_run(team, c.items, record, &s);
            for (int i = 0; i < c.items; ++i)
                ASSERT_EQ(s.team[i], c.team) << c.threads << " threads, " << c.items << " items";
            // Contiguous blocks: block numbers never decrease along the items, and one thread runs
            // each block.
            for (int i = 1; i < c.items; ++i) {
                ASSERT_LE(s.thread[i - 1], s.thread[i]);
                if (s.thread[i - 1] == s.thread[i]) {
                    ASSERT_EQ(s.runner[i - 1], s.runner[i]);
                }
            }
            ASSERT_EQ(s.thread[0], 0);
            if (c.team > 1) {
                ASSERT_EQ(s.thread[c.items - 1], c.team - 1);
            } else {
                for (int i = 0; i < c.items; ++i) ASSERT_EQ(s.runner[i], std::this_thread::get_id());
            }
            for (int i = 0; i < c.items; ++i) spread = spread || s.runner[i] != std::this_thread::get_id();
        }
        if (c.team > 1) {
            EXPECT_TRUE(spread) << "the items never spread over workers";
        }
        worker_team_stop(team);
    }
}

// A guest (another job's thread) takes blocks when it looks for them, and a loop finishes whether
// or not it does.
TEST(VbrWorkers, GuestsHelpWithoutBeingWaitedFor) {
    WorkerTeam* team = worker_team_start(1);
    ASSERT_NE(team, nullptr);
    Seen s{};
    worker_team_run(team, 4, record, &s);  // no guest yet: one block on the caller
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.team[i], 1);

    worker_team_add_guest(team);
    std::atomic<bool> stop{false};
    std::atomic<int> helped{0};
    std::thread guest([&] {
        while (!stop.load())
            if (worker_team_help(team)) helped.fetch_add(1);
    });
    for (int round = 0; round < 20; ++round) {
        Seen t{};
        worker_team_run(team, 4, record, &t);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(t.team[i], 2);
        ASSERT_EQ(t.thread[0], 0);
        ASSERT_EQ(t.thread[3], 1);
    }
    stop.store(true);
    guest.join();
    EXPECT_GT(helped.load(), 0);
    // The guest gone, loops still finish (on the caller).
    Seen u{};
    worker_team_run(team, 4, record, &u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(u.runner[i], std::this_thread::get_id());
    worker_team_stop(team);
}

// A team's helpers, linked to a team without threads of its own, take that team's blocks while
// they wait for their own; every item still runs once, and the teams stop in either state.
TEST(VbrWorkers, LinkedHelpersTakeTheOtherTeamsBlocks) {
    WorkerTeam* own = worker_team_start(2);
    WorkerTeam* other = worker_team_start(1);
    ASSERT_NE(own, nullptr);
    ASSERT_NE(other, nullptr);
    worker_team_link(own, other);
    EXPECT_EQ(worker_team_width(other), 1 + worker_team_size(own) - 1);
    if (worker_team_size(own) < 2) GTEST_SKIP() << "no helper thread to be had";
    bool helped = false;
    for (int round = 0; round < 50 && !helped; ++round) {
        Seen wake{};
        worker_team_run(own, 2, record, &wake);  // the helper is awake and spinning after this
        Seen s{};
        worker_team_run(other, 4, record, &s);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(s.team[i], 2);
            if (s.runner[i] != std::this_thread::get_id()) helped = true;
        }
    }
    EXPECT_TRUE(helped);
    worker_team_stop(own);
    worker_team_stop(other);
}

// A deferred job runs once, in order: inside the next loop of two blocks or more (before the loop
// returns), or on the caller at settle time; a loop of one block leaves it pending.
TEST(VbrWorkers, DeferredJobRunsOnceInTheNextSharedLoop) {
    struct Log {
        std::vector<int> order;
        static void job(void* c, int) {
            auto* l = static_cast<Log*>(c);
            l->order.push_back(static_cast<int>(l->order.size()));
        }
    };
    WorkerTeam* team = worker_team_start(2);
    ASSERT_NE(team, nullptr);
    Log log;
    Seen s{};
    worker_team_defer(team, Log::job, &log);
    worker_team_run(team, 1, record, &s);  // one block: not shared
    EXPECT_TRUE(log.order.empty());
    worker_team_run(team, 4, record, &s);
    EXPECT_EQ(log.order.size(), 1u);
    worker_team_run(team, 4, record, &s);
    EXPECT_EQ(log.order.size(), 1u);
    worker_team_settle(team);  // nothing pending
    EXPECT_EQ(log.order.size(), 1u);
    worker_team_defer(team, Log::job, &log);
    worker_team_defer(team, Log::job, &log);  // the first runs before the second is taken
    EXPECT_EQ(log.order.size(), 2u);
    worker_team_settle(team);
    EXPECT_EQ(log.order.size(), 3u);
    worker_team_stop(team);
    worker_team_defer(nullptr, Log::job, &log);  // no team: at once
    EXPECT_EQ(log.order.size(), 4u);
}

namespace {

std::vector<unsigned char> encode_with(int threads, int channels, const std::function<void(EncoderParams*)>& set) {
    std::vector<int32_t> l, r;
    vorn_test::music_signal(44100, 1.5, l, r);
    std::vector<unsigned char> bytes;
    EncoderParams* h = enc_init();
    if (h == nullptr) return bytes;
    enc_set_input_rate(h, 44100);
    enc_set_input_channels(h, channels);
    enc_set_find_replay_gain(h, 1);
    enc_set_threads(h, threads);
    set(h);
    if (enc_init_params(h) != 0) {
        enc_close(h);
        return bytes;
    }
    std::vector<unsigned char> out(1 << 18);
    for (size_t pos = 0; pos < l.size(); pos += 4000) {
        const int n = int(std::min<size_t>(4000, l.size() - pos));
        const int got = enc_encode_buffer_int(h, l.data() + pos, channels > 1 ? r.data() + pos : nullptr, n,
                                              out.data(), int(out.size()));
        if (got < 0) break;
        bytes.insert(bytes.end(), out.begin(), out.begin() + got);
    }
    const int got = enc_encode_flush(h, out.data(), int(out.size()));
    if (got > 0) bytes.insert(bytes.end(), out.begin(), out.begin() + got);
    enc_close(h);
    return bytes;
}

}  // namespace

// The loops' channels (CBR, ABR, first VBR) and items (default VBR) run side by side, each with its
// own half-step flags row: at -q 0..2 those flags steer the quantizer, and the bytes stay those of
// one thread. Two and three threads give the team guests, four one helper and two guests.
TEST(VbrWorkers, LoopsGiveTheSameBytesOnAnyTeam) {
    struct Case {
        const char* name;
        int channels;
        std::function<void(EncoderParams*)> set;
    };
    const Case cases[] = {
        {"abr160 q0", 2, [](EncoderParams* h) {
             enc_set_vbr_mode(h, 3);
             enc_set_abr_bitrate(h, 160);
             enc_set_quality(h, 0);
         }},
        {"vbr-old V2 q0", 2, [](EncoderParams* h) {
             enc_set_vbr_mode(h, 2);
             enc_set_vbr_quality(h, 2);
             enc_set_quality(h, 0);
         }},
        {"vbr-old V5 mono", 1, [](EncoderParams* h) {
             enc_set_vbr_mode(h, 2);
             enc_set_vbr_quality(h, 5);
         }},
        {"V0 q0", 2, [](EncoderParams* h) {
             enc_set_vbr_mode(h, 4);
             enc_set_vbr_quality(h, 0);
             enc_set_quality(h, 0);
         }},
        {"cbr96 q1 joint", 2, [](EncoderParams* h) {
             enc_set_bitrate(h, 96);
             enc_set_quality(h, 1);
         }},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> one = encode_with(1, c.channels, c.set);
        ASSERT_GT(one.size(), 1000u) << c.name;
        for (int threads : {2, 3, 4})
            EXPECT_TRUE(encode_with(threads, c.channels, c.set) == one) << c.name << ", " << threads << " threads";
    }
}
