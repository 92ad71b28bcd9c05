// An encoder state with the psychoacoustic model set up by hand, for the model's tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/psy_model.h"
#include "analysis/psy_setup.h"
#include "encoder/log2_table.h"
#include "encoder/params.h"
#include "encoder/state.h"

namespace psy_test {

// Scalefactor band edges per output rate (long, then short).
struct BandRow {
    int rate;
    // 23 edges bound 22 long bands, and the 14 short edges bound 13 short ones. Rows end at 576
    // and 192, the line counts of a long and a short block.
    int32_t long_edges[23];
    int32_t short_edges[14];
};

// The result points into a static table, so it stays valid after the call. A rate that has no row,
// even after the mapping of 11025 and 12000, gives nullptr.
inline const BandRow* band_row(int rate) {
    static const BandRow rows[] = {
        {22050, {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
         {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
        {24000, {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
         {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
        {16000, {0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
         {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
        {44100, {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
         {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
        {48000, {0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
         {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
        {32000, {0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
         {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
        {8000, {0, 12, 24, 36, 48, 60, 72, 88, 108, 132, 160, 192, 232, 280, 336, 400, 476, 566, 568, 570, 572, 574, 576},
         {0, 8, 16, 24, 36, 52, 72, 96, 124, 160, 162, 164, 166, 192}},
    };
    // MPEG-2.5 11025 and 12000 share the 16000 row.
    const int lookup = (rate == 11025 || rate == 12000) ? 16000 : rate;
    for (const BandRow& r : rows)
        if (r.rate == lookup) return &r;
    return nullptr;
}

struct PsyConfig {
    // Must be a rate that band_row finds, as Model copies its band edges from that row.
    int rate = 44100;
    int channels = 2;
    int stereo_mode = 1;   // joint
    int short_blocks = 1;  // channel coupled
    int no_ath = 0;
    int ath_type = 4;
    float ath_curve = 4.0f;
    float psy_floor = 8.0f;
    // Zero lets the set-up choose: 3.5, or 1.0 when safe_joint is 1. A nonzero value is kept,
    // negative ones included.
    float ms_fix = 0.0f;
    int safe_joint = 0;
    int vbr_quality = 4;
    float vbr_quality_frac = 0.0f;
    int experimental_z = 0;
};

// Owns the encoder state and the hearing-threshold record, while params.state and st->ath are
// plain pointers to them. The unique_ptr members rule out copying, so those pointers keep matching
// their owners.
struct Model {
    std::unique_ptr<EncoderState> st;
    std::unique_ptr<AthState> ath;
    EncoderParams params{};

    // The steps depend on each other: the config and band edges must be filled and st->ath
    // attached before compute_ath_bands runs, and init_psy_model comes last because it builds on
    // all of them.
    explicit Model(const PsyConfig& s) : st(new EncoderState()), ath(new AthState()) {
        init_log2_table();
        EncoderConfig& c = st->cfg;
        c.out_rate = s.rate;
        // 44100 gives two granules per frame, 24000 and below give one. run() uses this count to
        // choose the granule index.
        c.gr_per_frame = s.rate > 24000 ? 2 : 1;
        c.out_channels = s.channels;
        // One channel forces mode 3, whatever stereo_mode the test asked for.
        c.stereo_mode = s.channels == 1 ? 3 : s.stereo_mode;
        c.short_blocks = s.short_blocks;
        c.ath_type = s.ath_type;
        c.ath_curve = s.ath_curve;
        c.ath_level_db = 0.0f;
        c.ath_level_factor = 1.0f;
        c.no_ath = s.no_ath;
        c.psy_floor = s.psy_floor;
        c.ms_fix = s.ms_fix;
        c.safe_joint = s.safe_joint;
        st->quant.masking_lower = 1.0f;

        const BandRow* row = band_row(s.rate);
        SfbBounds& b = st->sfb_bounds;
        std::memcpy(b.long_edges, row->long_edges, sizeof b.long_edges);
        std::memcpy(b.short_edges, row->short_edges, sizeof b.short_edges);
        for (int i = 0; i < 6; i++) {
            // Splits the top band into six parts with integer division. At 44100 the long band
            // 418..576 has 158 lines, so the step is 26 and the edges are 418, 444, 470, 496, 522
            // and 548.
            b.long_tail_edges[i] = b.long_edges[21] + i * ((b.long_edges[22] - b.long_edges[21]) / 6);
            b.short_tail_edges[i] = b.short_edges[12] + i * ((192 - b.short_edges[12]) / 6);
        }
        // The closing edge is set directly because the division drops a remainder: at 44100 the
        // last long part is 28 lines wide, not 26. At 8000 the step is 0, so the last part takes
        // both lines of 574..576.
        b.long_tail_edges[6] = 576;
        b.short_tail_edges[6] = 192;

        params.state = st.get();
        // Negative thresholds select the built-in ones, which come out as 4.4 here and 25 for
        // short_threshold_s.
        params.short_threshold_lr = -1.0f;
        params.short_threshold_s = -1.0f;
        params.vbr_quality = s.vbr_quality;
        params.vbr_quality_frac = s.vbr_quality_frac;
        params.experimental_z = s.experimental_z;
        st->ath = ath.get();
        compute_ath_bands(st.get());
        // The outcome is stored because a fatal gtest assertion cannot be used in a constructor.
        // Tests can assert init_ok before they read consts().
        init_ok = init_psy_model(&params) == 0;
    }
    // This body runs before the members are destroyed, so the state and its threshold record still
    // exist while the model is released.
    ~Model() { psy_release(st.get()); }

    bool init_ok = false;
    PsyState* psy() const { return st->psy; }
    // Refers into the model itself, so the reference ends with psy_release; fetch it again after a
    // new set-up.
    const PsyConstants& consts() const { return st->psy->consts; }
};

// Results of one call of the model.
struct Call {
    int block_type[2];
    float pe_lr[2];
    float pe_ms[2];
    float energy[4];
    MaskingRatio lr[2];
    MaskingRatio ms[2];
};

// Feeds a stream granule by granule: call n reads 1024 samples from 576 * n.
inline std::vector<Call> run(Model& m, const std::vector<float>& left, const std::vector<float>& right,
                             int calls) {
    // The model keeps its history in m between calls, so the granules must go in stream order, and
    // a second run on the same Model continues from the first one's history.
    std::vector<Call> out;
    const int grs = m.st->cfg.gr_per_frame;
    for (int n = 0; n < calls; n++) {
        // With two granules per frame the index runs 0, 1, 0, 1; with one it stays 0.
        const int gr = n % grs;
        // An empty right vector means mono and passes a null pointer. Otherwise both vectors need
        // at least 576 * (calls - 1) + 1024 samples.
        const float* x[2] = {left.data() + 576 * n, right.empty() ? nullptr : right.data() + 576 * n};
        // Cleared for each call, so a value the model does not write reads as zero instead of a
        // leftover from the previous granule.
        MaskingRatio ratio_lr[2][2] = {}, ratio_ms[2][2] = {};
        float pe_lr[2][2] = {}, pe_ms[2][2] = {}, energy[2][4] = {};
        Call c{};
        psy_analyze_granule(m.st.get(), x, gr, ratio_lr, ratio_ms, pe_lr[gr], pe_ms[gr], energy[gr], c.block_type);
        for (int ch = 0; ch < 2; ch++) {
            c.pe_lr[ch] = pe_lr[gr][ch];
            c.pe_ms[ch] = pe_ms[gr][ch];
            c.lr[ch] = ratio_lr[gr][ch];
            c.ms[ch] = ratio_ms[gr][ch];
        }
        for (int i = 0; i < 4; i++) c.energy[i] = energy[gr][i];
        out.push_back(c);
    }
    return out;
}

// One granule more than run() reads: 12 calls get 7936 samples and the last one ends at 7360.
inline size_t stream_length(int calls) { return 576 * static_cast<size_t>(calls) + 1024; }

// Deterministic noise in [-amp, amp].
inline std::vector<float> noise(size_t n, float amp, uint32_t seed) {
    std::vector<float> v(n);
    for (float& s : v) {
        // Unsigned arithmetic wraps modulo 2^32, so the same seed gives the same samples on each
        // platform.
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits fit a float exactly; dividing by 2^23 gives 0 up to just below 2, and
        // subtracting 1 centres that on zero. Seed 1 with amp 8 starts at about -4.22.
        s = amp * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return v;
}

}  // namespace psy_test
