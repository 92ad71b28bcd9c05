/*
 * Checks the bit reservoir's bookkeeping, from the budget at the start of a frame to the stuffing
 * at its end. Fixed 128 kbps cases pin down each step separately. A long random run then chains
 * them in the order they depend on: frame begin sets the limit and mean, each granule asks for a
 * budget, each channel's spending is charged, and frame end trims what is left. ResvSize,
 * reservoir_limit and main_data_begin in the shared encoder state carry results from one step to
 * the next.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "bitstream/bitstream.h"
#include "quantize/granule.h"
#include "quantize/reservoir.h"
#include "tests/quantize/granule_fixture.h"

namespace {

using vorn_test::coding::make_state;
using vorn_test::coding::StatePtr;

// MPEG-1 44.1 kHz stereo at 128 kbps: 417-byte frames, two of them before the current one.
StatePtr state_128k() {
    auto st = make_state(44100);
    st->cfg.side_info_bytes = 36;
    st->cfg.max_frame_buffer_bits = 11520;
    st->cfg.max_bitrate_index = 14;
    st->bitrate_index = 9;
    // A 417-byte frame less 36 bytes of side info leaves 381 bytes, or 3048 main data bits. Two
    // such frames give 6096 bits, more than 4088, so the history does not lower the limits
    // expected below.
    st->resv.recent_main_bits[0] = st->resv.recent_main_bits[1] = 3048;
    return st;
}

// The returned value is the most the frame may spend: its own 3048 main bits plus the reservoir
// clipped to the limit, then capped at the buffer. With 3000 buffer bits the limit is 0, and 3048
// is cut to 3000.
TEST(Reservoir, FrameBeginAt128kbps) {
    struct Case {
        int resv, buffer_bits, disable;
        int limit, full;
    };
    const Case cases[] = {
        {0, 11520, 0, 4088, 3048},
        {1000, 11520, 0, 4088, 3048 + 1000},
        {6000, 11520, 0, 4088, 3048 + 4088},
        {6000, 15360, 0, 4088, 3048 + 4088},      // the limit stays within 4088 bits
        {6000, 3336 + 800, 0, 800, 3048 + 800},   // strict buffer
        {6000, 3000, 0, 0, 3000},                 // buffer below the frame: no reservoir, capped
        {6000, 11520, 1, 0, 3048},                // --nores
    };
    for (const Case& c : cases) {
        auto st = state_128k();
        st->resv.ResvSize = c.resv;
        st->cfg.max_frame_buffer_bits = c.buffer_bits;
        st->cfg.disable_reservoir = c.disable;
        // A leftover nonzero value shows that frame begin clears the drain of the previous frame.
        st->side_info.resv_drain_pre = 99;
        int mean = 0;
        EXPECT_EQ(frame_bits(st.get()), 3336);
        EXPECT_EQ(reservoir_frame_begin(st.get(), &mean), c.full) << c.resv << " " << c.buffer_bits;
        // The mean is per granule: 3336 - 288 = 3048 bits over two granules.
        EXPECT_EQ(mean, 1524);
        EXPECT_EQ(st->resv.reservoir_limit, c.limit);
        EXPECT_EQ(st->side_info.resv_drain_pre, 0);
    }
}

// Above nine tenths of the limit the surplus is added to the target and taken out of the extra
// bits. For 3880 bits the threshold is 3679 and the surplus 201, so the target is 1524 + 201 =
// 1725 and the extra 2452 - 201 = 2251. Below the threshold a tenth of the mean is held back,
// which gives 1371, unless substep bit 0 or the disabled reservoir prevents it.
TEST(Reservoir, GranuleBudget) {
    struct Case {
        const char* name;
        int resv, substep, disable, add_mean;
        int target, extra, flag;
    };
    // Substep bit 0 shrinks the limit used for the threshold to 3679, so the surplus starts at
    // 3311. The cap on the extra bits still comes from the full 4088: 4088 * 6 / 10 = 2452.
    const int mean = 1524, limit = 4088;
    const Case cases[] = {
        {"empty: a tenth held back", 0, 0, 0, 0, int(mean - 0.1 * mean), 0, 0},
        {"half full", 2000, 0, 0, 0, int(mean - 0.1 * mean), 2000 - 0, 0},
        {"95 percent", 3880, 0, 0, 0, mean + (3880 - limit * 9 / 10), limit * 6 / 10 - (3880 - limit * 9 / 10), 0x80},
        {"reduced limit", 3500, 1, 0, 0, mean + (3500 - 3679 * 9 / 10), limit * 6 / 10 - (3500 - 3679 * 9 / 10), 0x80},
        {"reduced limit, no holdback", 1000, 1, 0, 0, mean, 1000, 0},
        {"nores: no holdback", 0, 0, 1, 0, mean, 0, 0},
        {"granule 1 counts this frame", 2600, 0, 0, 1, mean + (2600 + mean - limit * 9 / 10),
         limit * 6 / 10 - (2600 + mean - limit * 9 / 10), 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = state_128k();
        st->resv.ResvSize = c.resv;
        st->resv.reservoir_limit = c.disable ? 0 : limit;
        st->cfg.disable_reservoir = c.disable;
        // Bit 0x80 starts as the opposite of the expected value, so a call that leaves it alone
        // fails in both directions. Bit 0 is input and must survive.
        st->substep_mode = c.substep | (c.flag ? 0 : 0x80);  // the flag must follow the request
        int target = -1, extra = -1;
        reservoir_granule_budget(st.get(), mean, &target, &extra, c.add_mean);
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(extra, c.extra);
        EXPECT_EQ(st->substep_mode & 0x80, c.flag);
        EXPECT_EQ(st->substep_mode & 1, c.substep);
    }
}

// Bits beyond the limit, and those that do not fill a byte, must be stuffed. Stuffing goes first
// into the space main_data_begin points back over, in whole bytes, and the rest after this frame's
// data. With 5003 bits and a back-pointer of 3 bytes, 915 bits must go: 24 before and 891 after.
TEST(Reservoir, FrameEndStuffing) {
    struct Case {
        const char* name;
        int resv_after_mean;  // ResvSize once the frame's own bits are in
        int limit, main_data_begin;
        int pre, post, resv, mdb;
    };
    const Case cases[] = {
        {"13 bits: 5 bits after the frame", 13, 4088, 20, 0, 5, 8, 20},
        {"over the limit: previous frame first", 5000, 4088, 50, 400, 512, 4088, 0},
        {"over the limit, little room before", 5003, 4088, 3, 24, 5003 - 4088 - 24, 4088, 0},
        {"nores: everything is stuffed", 1048, 0, 10, 80, 968, 0, 0},
        {"whole bytes under the limit", 800, 4088, 7, 0, 0, 800, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = state_128k();
        // Frame end credits both granules' mean bits itself, so they are taken off here. The
        // starting value may be negative: 13 - 3048 = -3035.
        st->resv.ResvSize = c.resv_after_mean - 2 * 1524;
        st->resv.reservoir_limit = c.limit;
        st->side_info.main_data_begin = c.main_data_begin;
        reservoir_frame_end(st.get(), 1524);
        EXPECT_EQ(st->side_info.resv_drain_pre, c.pre);
        EXPECT_EQ(st->side_info.resv_drain_post, c.post);
        EXPECT_EQ(st->resv.ResvSize, c.resv);
        EXPECT_EQ(st->side_info.main_data_begin, c.mdb);
    }
}

TEST(Reservoir, CapacityTable) {
    auto st = make_state(48000);
    st->cfg.side_info_bytes = 36;
    st->cfg.max_frame_buffer_bits = 11520;
    st->cfg.max_bitrate_index = 14;
    st->resv.ResvSize = 0;
    int cap[15];
    // The filler value reveals that entry 0 is left untouched, since the table starts at bitrate
    // index 1.
    for (int& c : cap) c = -5;
    frame_capacity_table(st.get(), cap);
    EXPECT_EQ(cap[0], -5);
    EXPECT_EQ(st->bitrate_index, 14);
    EXPECT_EQ(cap[1], 768 - 288);  // 32 kbps: 96-byte frames
    // Each entry must equal what frame begin grants at that bitrate with the same empty reservoir.
    // Comparison with the previous entry starts at 2 because entry 0 still holds the filler.
    for (int i = 1; i <= 14; ++i) {
        st->bitrate_index = i;
        int mean;
        EXPECT_EQ(cap[i], reservoir_frame_begin(st.get(), &mean)) << i;
        if (i > 1) {
            EXPECT_GT(cap[i], cap[i - 1]);
        }
    }
}

// Frames that spend what the budget allows keep the reservoir and main_data_begin in step, the
// way the frame writer books them (back-pointer += unused bytes of the frame), and the next
// frame's main data never begins before the last three frames' main data (MPEG-2: two), so a
// decoder primed with four frames before a seek target decodes the frames the target needs.
TEST(Reservoir, RunOfFramesStaysConsistentWithTheBackPointer) {
    std::mt19937 rng(3);
    for (int rate : {44100, 22050}) {
        for (int nores : {0, 1})
        for (int quiet : {0, 1}) {  // quiet: the three lowest bitrates, little spent (silence)
            // One state serves all 400 frames of a combination, so errors in the reservoir or the
            // back-pointer accumulate and become visible.
            auto st = make_state(rate);
            const bool mpeg1 = rate == 44100;
            st->cfg.side_info_bytes = mpeg1 ? 36 : 21;
            st->cfg.max_frame_buffer_bits = 11520;
            st->cfg.disable_reservoir = nores;
            const int grs = st->cfg.gr_per_frame;
            std::vector<int> main_bytes;  // of every frame so far
            int capped = 0;
            for (int frame = 0; frame < 400; ++frame) {
                st->bitrate_index = 1 + int(rng() % (quiet ? 3 : 14));
                int mean = 0;
                const int full = reservoir_frame_begin(st.get(), &mean);
                int main_bits = 0;
                for (int gr = 0; gr < grs; ++gr) {
                    int target = 0, extra = 0;
                    reservoir_granule_budget(st.get(), mean, &target, &extra, mpeg1 ? gr : 0);
                    for (int ch = 0; ch < 2; ++ch) {
                        GranuleCoding& g = st->side_info.granules[gr][ch];
                        // Within the granule's budget and what is left of the frame's.
                        int allowed = (target + extra) / 2;
                        if (allowed > full - main_bits) allowed = full - main_bits;
                        // Spending an eighth at most leaves many bits unused, which pushes the
                        // reservoir up against its limit.
                        const int spend = quiet ? allowed / 8 : allowed;
                        // The guard keeps a zero or negative allowance out of the modulo, where
                        // the cast to unsigned would give a huge range or a zero divisor.
                        const int used = spend > 0 ? int(rng() % uint32_t(spend + 1)) : 0;
                        g.part2_bits = used / 10;
                        // The two fields are charged together, so they must add up to the bits
                        // counted in main_bits.
                        g.part2_3_length = used - g.part2_bits;
                        reservoir_adjust(st.get(), &g);
                        main_bits += used;
                    }
                }
                reservoir_frame_end(st.get(), mean);
                const int resv = st->resv.ResvSize;
                ASSERT_GE(resv, 0);
                ASSERT_EQ(resv % 8, 0);
                ASSERT_LE(resv, st->resv.reservoir_limit);
                if (nores) {
                    ASSERT_EQ(resv, 0);
                }
                // The frame writer's booking of this frame.
                const int b = frame_bits(st.get());
                const int bits = 8 * st->cfg.side_info_bytes + main_bits + st->side_info.resv_drain_post;
                // Frame end has already taken the leading stuffing off the back-pointer; this adds
                // the unused bytes. From an empty reservoir at 128 kbps, 2643 main bits and 5
                // stuffing bits make 2936 of 3336, so 50 bytes are added, matching a ResvSize of
                // 400.
                st->side_info.main_data_begin += (b - bits) / 8;
                ASSERT_EQ(8 * st->side_info.main_data_begin, resv) << "frame " << frame;
                ASSERT_LE(st->side_info.main_data_begin, mpeg1 ? 511 : 255);
                main_bytes.push_back(b / 8 - st->cfg.side_info_bytes);
                int reach = 0;
                // The sum includes the frame just booked, because the pointer checked here is the
                // one the next frame will use.
                for (size_t k = 0; k < (mpeg1 ? 3u : 2u) && k < main_bytes.size(); ++k)
                    reach += main_bytes[main_bytes.size() - 1 - k];
                ASSERT_LE(st->side_info.main_data_begin, reach) << "frame " << frame;
                if (st->side_info.main_data_begin == reach && reach < (mpeg1 ? 511 : 255)) capped++;
            }
            // Three frames at the lowest MPEG-1 rate hold 3 * (104 - 36) = 204 bytes, well under
            // 511, so here the reach must be the tighter bound at least once. Without this check
            // the run could pass without ever testing that bound.
            if (quiet && !nores) {
                EXPECT_GT(capped, 0) << "the reach never limited the reservoir at " << rate;
            }
        }
    }
}

}  // namespace
