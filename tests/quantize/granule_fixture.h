// Test fixtures: an encoder state configured for one output rate, and granule records with the
// band layout of a long or short block.
#pragma once
#include <cstring>
#include <memory>

#include "bitstream/bitstream.h"
#include "encoder/state.h"
#include "quantize/granule.h"
#include "quantize/huffman.h"

namespace vorn_test::coding {

// The deleter passes the state to free_bit_buffer before deleting it, because that call needs the
// state still alive. A StatePtr therefore owns both.
struct StateDeleter {
    void operator()(EncoderState* st) const {
        free_bit_buffer(st);
        delete st;
    }
};
using StatePtr = std::unique_ptr<EncoderState, StateDeleter>;

// Row of sfb_bounds_table for an output rate. The rows come in groups of three, so make_state can
// take row % 3 as the frequency index: 48000 is row 4, index 1. A rate that is not listed falls to
// row 8.
inline int rate_row(int out_rate) {
    switch (out_rate) {
        case 22050: return 0;
        case 24000: return 1;
        case 16000: return 2;
        case 44100: return 3;
        case 48000: return 4;
        case 32000: return 5;
        case 11025: return 6;
        case 12000: return 7;
        default: return 8;  // 8000
    }
}

inline StatePtr make_state(int out_rate, int channels = 2) {
    StatePtr st(new EncoderState());
    const int row = rate_row(out_rate);
    st->cfg.out_rate = out_rate;
    st->cfg.version = out_rate > 24000 ? 1 : 0;
    st->cfg.gr_per_frame = out_rate > 24000 ? 2 : 1;
    st->cfg.frequency_index = row % 3;
    st->cfg.out_channels = channels;
    std::memcpy(st->sfb_bounds.long_edges, sfb_bounds_table[row].long_edges, sizeof st->sfb_bounds.long_edges);
    std::memcpy(st->sfb_bounds.short_edges, sfb_bounds_table[row].short_edges, sizeof st->sfb_bounds.short_edges);
    // The region split follows the long band edges, so it is built after they are copied.
    build_region_split(st.get());
    return st;
}

// The band layout of a fresh granule (long or pure short block), all values and coding fields 0.
inline void layout_granule(const EncoderState* st, GranuleCoding* g, int block_type) {
    std::memset(g, 0, sizeof *g);
    g->block_type = block_type;
    g->global_gain = 210;
    g->nonzero_limit = 575;
    g->lsf_partition = sfb_partition_counts[0][0];
    const bool low = st->cfg.out_rate <= 8000;
    const int32_t* le = st->sfb_bounds.long_edges;
    const int32_t* se = st->sfb_bounds.short_edges;
    for (int e = 0; e < 22; ++e) g->band_width[e] = le[e + 1] - le[e], g->band_window[e] = 3;
    g->long_sfb_count = low ? 17 : 21;
    g->short_sfb_start = low ? 9 : 12;
    g->sfb_count = g->psy_sfb_count = g->psy_long_count = low ? 17 : 21;
    g->slen_split = 11;
    if (block_type == 2) {
        g->long_sfb_count = 0;
        g->short_sfb_start = 0;
        // A short block has one entry per band and window: 3 x 12 = 36 entries give a slen_split
        // of 18, and at 8000 Hz 3 x 9 = 27 give 9.
        g->sfb_count = g->psy_sfb_count = 3 * (low ? 9 : 12);
        g->slen_split = g->sfb_count - 18;
        g->psy_long_count = 0;
        // The widths run past the counted bands, 39 entries for at most 36, just as the long
        // layout fills 22 for at most 21.
        int j = 0;
        for (int sfb = 0; sfb < 13; ++sfb)
            for (int w = 0; w < 3; ++w, ++j) g->band_width[j] = se[sfb + 1] - se[sfb], g->band_window[j] = w;
    }
}

}  // namespace vorn_test::coding
