// Bit reservoir bookkeeping.
#include "quantize/reservoir.h"

#include "bitstream/bitstream.h"
#include "encoder/state.h"
#include "quantize/granule.h"

int reservoir_frame_begin(EncoderState* st, int* mean_bits) {
    const EncoderConfig& cfg = st->cfg;
    ReservoirState& r = st->resv;
    const int frame_length = frame_bits(st);
    const int mean = (frame_length - 8 * cfg.side_info_bytes) / cfg.gr_per_frame;
    const int resv_limit = 8 * 256 * cfg.gr_per_frame - 8;

    int limit = cfg.max_frame_buffer_bits - frame_length;
    if (limit > resv_limit) limit = resv_limit;
    if (limit < 0 || cfg.disable_reservoir) limit = 0;
    // What is left after this frame is where the next one begins: at most in this frame's main
    // data and that of the frames just before it. This only bites at small frames, and only on
    // what is left: the bits already in the reservoir are where this frame may reach.
    int reach = frame_length - 8 * cfg.side_info_bytes;
    for (int i = 0; i < RESERVOIR_REACH_FRAMES[cfg.gr_per_frame == 2] - 1; i++) reach += r.recent_main_bits[i];
    r.reservoir_limit = limit < reach ? limit : reach;

    int full = mean * cfg.gr_per_frame + (r.ResvSize < limit ? r.ResvSize : limit);
    if (full > cfg.max_frame_buffer_bits) full = cfg.max_frame_buffer_bits;
    st->side_info.resv_drain_pre = 0;
    // (No per-frame analysis record exists in this build, so nothing is stored for it.)
    *mean_bits = mean;
    return full;
}

void reservoir_granule_budget(EncoderState* st, int mean_bits, int* target_bits, int* extra_bits, int add_mean) {
    const ReservoirState& r = st->resv;
    const int size = r.ResvSize + (add_mean ? mean_bits : 0);
    const int limit = (st->substep_mode & 1) ? int(r.reservoir_limit * 0.9) : r.reservoir_limit;
    int target = mean_bits;
    int add;
    if (size * 10 > limit * 9) {
        add = size - (limit * 9) / 10;
        target += add;
        st->substep_mode |= 0x80;
    } else {
        add = 0;
        st->substep_mode &= ~0x80;
        if (!st->cfg.disable_reservoir && !(st->substep_mode & 1)) target = int(target - 0.1 * mean_bits);
    }
    const int six_tenths = (r.reservoir_limit * 6) / 10;
    int extra = (size < six_tenths ? size : six_tenths) - add;
    if (extra < 0) extra = 0;
    *target_bits = target;
    *extra_bits = extra;
}

void reservoir_adjust(EncoderState* st, const GranuleCoding* gc) {
    st->resv.ResvSize -= gc->part2_3_length + gc->part2_bits;
}

void reservoir_frame_end(EncoderState* st, int mean_bits) {
    ReservoirState& r = st->resv;
    FrameSideInfo& side = st->side_info;
    r.ResvSize += mean_bits * st->cfg.gr_per_frame;

    // An overspent reservoir (negative) has nothing to stuff; the frame writer reports it.
    int stuffing = r.ResvSize > 0 ? r.ResvSize % 8 : 0;
    const int over = (r.ResvSize - stuffing) - r.reservoir_limit;
    if (over > 0) stuffing += over;

    side.resv_drain_pre = 0;
    side.resv_drain_post = 0;

    const int room = side.main_data_begin * 8 < stuffing ? side.main_data_begin * 8 : stuffing;
    const int bytes = room / 8;
    side.resv_drain_pre = 8 * bytes;
    stuffing -= 8 * bytes;
    r.ResvSize -= 8 * bytes;
    side.main_data_begin -= bytes;

    side.resv_drain_post = stuffing;
    r.ResvSize -= stuffing;

    r.recent_main_bits[1] = r.recent_main_bits[0];
    r.recent_main_bits[0] = frame_bits(st) - 8 * st->cfg.side_info_bytes;
}

void frame_capacity_table(EncoderState* st, int capacity[15], int limit[15]) {
    int mean_bits = 0;
    for (int i = 1; i <= st->cfg.max_bitrate_index && i < 15; ++i) {
        st->bitrate_index = i;
        capacity[i] = reservoir_frame_begin(st, &mean_bits);
        if (limit) limit[i] = st->resv.reservoir_limit;
    }
}
