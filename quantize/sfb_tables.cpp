// Scalefactor band tables and the per-granule reset of the coding record.
#include <cstring>

#include "encoder/state.h"
#include "quantize/granule.h"

// Rows 0-2 MPEG-2 (22050, 24000, 16000), 3-5 MPEG-1 (44100, 48000, 32000), 6-8 MPEG-2.5
// (11025, 12000, 8000).
const SfbTableRow sfb_bounds_table[9] = {
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
     {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
     {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
    {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
     {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
     {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    {{0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
     {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192}},
};

// Offsets that a decoder adds to the long-block scalefactors when preflag is set, so the encoder
// can send smaller values for the upper bands. Band 21 has no scalefactor of its own, hence the
// final 0.
const int32_t pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// [table][long, short, mixed][partition]
const int32_t sfb_partition_counts[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// Picks the table row as 6 below 16 kHz, plus 3 for version 1, plus the frequency index: 44100 Hz
// with index 0 gives row 3, 11025 Hz with index 0 gives row 6. It has to run before
// init_granule_coding, which reads the edges stored here.
void init_sfb_bounds(SfbBounds* bounds, int out_rate, int version, int frequency_index) {
    int row = (out_rate < 16000 ? 6 : 0) + 3 * (version == 1 ? 1 : 0) + frequency_index;
    if (row < 0 || row > 8) row = 3;  // callers pass a resolved MPEG rate; never index outside
    const SfbTableRow& r = sfb_bounds_table[row];
    std::memcpy(bounds->long_edges, r.long_edges, sizeof bounds->long_edges);
    std::memcpy(bounds->short_edges, r.short_edges, sizeof bounds->short_edges);

    // The last long and short bands are each cut into six parts. At 44100 Hz the long step is (576
    // - 418) / 6 = 26 and the short step (192 - 136) / 6 = 9, both rounded down.
    const int long_step = (bounds->long_edges[22] - bounds->long_edges[21]) / 6;
    const int short_step = (192 - bounds->short_edges[12]) / 6;
    for (int i = 0; i < 6; i++) {
        bounds->long_tail_edges[i] = bounds->long_edges[21] + i * long_step;
        bounds->short_tail_edges[i] = bounds->short_edges[12] + i * short_step;
    }
    // The end is set outright because the division drops a remainder: at 44100 Hz the sixth long
    // part runs from 548 to 576, 28 lines instead of 26. At 8 kHz the long step is 0, so the first
    // five parts are empty and the sixth holds both lines.
    bounds->long_tail_edges[6] = 576;
    bounds->short_tail_edges[6] = 192;
}

// Resets the record, lays out its scalefactor entries and regroups short-block lines. The block
// type, mixed flag and spectrum must be set beforehand. The regrouping works in place, so a second
// call on the same short-block spectrum would scramble it.
void init_granule_coding(EncoderState* st, GranuleCoding* gc) {
    const EncoderConfig& cfg = st->cfg;
    const SfbBounds& sb = st->sfb_bounds;
    const bool above_8k = cfg.out_rate > 8000;
    const int top = st->top_band_masking ? 1 : 0;

    // 1. Coding fields; block type and mixed flag belong to the block-switching decision.
    gc->part2_3_length = 0;
    gc->big_values = 0;
    gc->count1_end = 0;
    gc->global_gain = 210;
    gc->scalefac_compress = 0;
    for (int& t : gc->table_select) t = 0;
    for (int& g : gc->subblock_gain) g = 0;
    gc->region0_count = 0;
    gc->region1_count = 0;
    gc->preflag = 0;
    gc->scalefac_scale = 0;
    gc->count1table_select = 0;
    gc->part2_bits = 0;

    // 2. Long layout. At 8 kHz the bands above 17 are two lines wide and not coded.
    if (above_8k) {
        gc->long_sfb_count = 21;
        gc->short_sfb_start = 12;
        // With top set, the psy counts also take in the last band, which sfb_count leaves out
        // because no scalefactor is sent for it.
        gc->psy_long_count = gc->psy_sfb_count = 21 + top;
        gc->sfb_count = 21;
    } else {
        gc->long_sfb_count = 17;
        gc->short_sfb_start = 9;
        gc->psy_long_count = gc->psy_sfb_count = gc->sfb_count = 17;
    }
    // Entries below the split use the first scalefactor bit width, the rest the second.
    gc->slen_split = 11;

    // 3.
    for (int e = 0; e < 22; e++) {
        gc->band_width[e] = sb.long_edges[e + 1] - sb.long_edges[e];
        // Window 3 marks a long entry, as short entries use 0 to 2. In a mixed block the first
        // entries keep this width and mark; the short layout overwrites the later ones.
        gc->band_window[e] = 3;
    }

    // 4. Short blocks: entries run band by band, window by window.
    if (gc->block_type == 2) {
        gc->long_sfb_count = 0;
        gc->short_sfb_start = 0;
        if (gc->mixed_block_flag) {
            gc->short_sfb_start = 3;
            gc->long_sfb_count = cfg.gr_per_frame * 2 + 4;
        }
        if (above_8k) {
            gc->psy_sfb_count = gc->long_sfb_count + 3 * ((12 + top) - gc->short_sfb_start);
            gc->sfb_count = gc->long_sfb_count + 3 * (12 - gc->short_sfb_start);
        } else {
            gc->psy_sfb_count = gc->sfb_count = gc->long_sfb_count + 3 * (9 - gc->short_sfb_start);
        }
        // Leaves the last six short bands, 18 entries, above the split: 36 - 18 = 18 for a pure
        // short block, 35 - 18 = 17 for a mixed one with 8 long bands.
        gc->slen_split = gc->sfb_count - 18;
        gc->psy_long_count = gc->long_sfb_count;

        // The MDCT interleaves the windows (line l of window w at 3 l + w); regroup so that each
        // band's three windows follow one another.
        float interleaved[576];
        // The copy is needed because the loop writes over lines it has yet to read.
        std::memcpy(interleaved, gc->spectrum, sizeof interleaved);
        int j = sb.long_edges[gc->long_sfb_count];
        int e = gc->long_sfb_count;
        // Runs through band 12 although sfb_count stops earlier, so that the lines up to 576 are
        // all regrouped and have a width.
        for (int sfb = gc->short_sfb_start; sfb < 13; sfb++) {
            const int lo = sb.short_edges[sfb];
            const int hi = sb.short_edges[sfb + 1];
            for (int w = 0; w < 3; w++) {
                for (int l = lo; l < hi; l++) gc->spectrum[j++] = interleaved[3 * l + w];
                gc->band_width[e] = hi - lo;
                gc->band_window[e] = w;
                e++;
            }
        }
    }

    // 5.
    gc->count1_region_bits = 0;
    // Points into the constant table, so the record owns nothing here.
    gc->lsf_partition = sfb_partition_counts[0][0];
    for (int& s : gc->slen) s = 0;
    gc->nonzero_limit = 575;
    for (int& s : gc->scalefac) s = 0;

    // 6. Only the first VBR loop (and unknown modes) drops near-silent top lines here.
    if (cfg.vbr_mode == 2 || cfg.vbr_mode < 0 || cfg.vbr_mode > 4) cut_high_silence(st, gc);
}
