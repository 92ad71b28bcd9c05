// Lowpass choice and the polyphase filter gains.
#include <cmath>

#include "encoder/resolve.h"
#include "encoder/state.h"
#include "encoder/tables.h"

namespace {

// Hz by the rows of RATE_ROW_KBPS.
const int32_t LOWPASS_BY_BITRATE[RATE_ROW_COUNT] = {2000,  3700,  3900,  5500,  7000,  7500,
                                                    10000, 11000, 13500, 15100, 15600, 17000,
                                                    17500, 18600, 19400, 19700, 20500};

// Eleven entries for ten qualities: quality 9 interpolates towards the entry at index 10, so
// neither VBR table may lose its last value.
const int32_t LOWPASS_VBR_NEW[11] = {24000, 19500, 18500, 18000, 17500, 17000,
                                     16500, 15600, 15200, 7230,  3950};
const int32_t LOWPASS_VBR_OLD[11] = {19500, 19000, 18600, 18000, 17500, 16000,
                                     15600, 14900, 12500, 10000, 3950};

const float VBR_COMPRESSION_RATIO[10] = {5.7f, 6.5f, 7.3f, 8.2f, 10.0f, 11.9f, 13.0f, 14.0f, 15.0f, 16.5f};

}  // namespace

// The mask wraps instead of rejecting: 65664 becomes 128 and gives 17000 Hz, while -1 becomes
// 65535 and lands on the last row, 20500 Hz.
int lowpass_for_bitrate(int kbps) {
    const long long k = static_cast<long long>(static_cast<uint32_t>(kbps) & 0xFFFFu);
    return LOWPASS_BY_BITRATE[nearest_rate_row(k)];
}

// Interpolates linearly from the entry for q to the next one. Mode 4 with q 2 and frac 0.5 gives
// 18500 + (18000 - 18500) * 0.5 = 18250 Hz. A q outside 0..9 is caught before the table is read
// and gets a fixed value.
float lowpass_for_vbr_quality(int vbr_mode, int q, float frac) {
    const bool new_vbr = vbr_mode != 2;
    if (q < 0 || q > 9) return new_vbr ? 21500.0f : 19500.0f;
    const int32_t* t = new_vbr ? LOWPASS_VBR_NEW : LOWPASS_VBR_OLD;
    return static_cast<float>(t[q]) + static_cast<float>(t[q + 1] - t[q]) * frac;
}

float compression_ratio_for_vbr_quality(int q) {
    if (q < 0) q = 0;
    if (q > 9) q = 9;
    return VBR_COMPRESSION_RATIO[q];
}

void setup_polyphase_filter(EncoderState* st) {
    EncoderConfig& c = st->cfg;
    // Edges share this scale, on which 1.0 is the centre of band 31.
    auto centre = [](int i) { return static_cast<float>(i) / 31.0f; };

    // 1. The lowpass ends on a subband centre; the transition starts at the first band inside
    //    it, or three quarters of a band below its end.
    if (c.lowpass_pass_edge > 0) {
        // Stays 32 when no centre reaches the stop edge, which puts the aligned edge just above
        // the top band.
        int a = 32;
        for (int i = 0; i < 32; i++)
            if (centre(i) >= c.lowpass_stop_edge) {
                a = i;
                break;
            }
        // Both searches must finish before either edge is overwritten, since they compare against
        // the unaligned values. With edges 0.70 and 0.75, a is 24 and b is 22, so the aligned
        // edges become 21.25/31 and 24/31.
        int b = -1;
        for (int i = 0; i < 32; i++)
            if (c.lowpass_pass_edge < centre(i) && centre(i) < c.lowpass_stop_edge) {
                b = i;
                break;
            }
        c.lowpass_pass_edge = (static_cast<float>(b >= 0 ? b : a) - 0.75f) / 31.0f;
        c.lowpass_stop_edge = static_cast<float>(a) / 31.0f;
    }

    // 2. A highpass inside the lowest band cannot be realised by subband gains.
    if (c.highpass_pass_edge > 0 && c.highpass_pass_edge < 0.021774193548387097) {
        // Equal edges fail the test in step 4, so clearing both leaves the highpass gain at 1 in
        // each band; step 3 is skipped as well.
        c.highpass_pass_edge = 0;
        c.highpass_stop_edge = 0;
        report_through(st->report_message, "Warning: highpass filter disabled.  highpass frequency too small\n");
    }

    // 3.
    if (c.highpass_pass_edge > 0) {
        // Mirror image of step 1, searching from the top band down. Edges of 0.05 (stop) and 0.10
        // (pass) give a = 1 and b = 3, hence 1/31 and 3.75/31.
        int a = -1;
        for (int i = 31; i >= 0; i--)
            if (centre(i) <= c.highpass_stop_edge) {
                a = i;
                break;
            }
        int b = -1;
        for (int i = 31; i >= 0; i--)
            if (c.highpass_stop_edge < centre(i) && centre(i) < c.highpass_pass_edge) {
                b = i;
                break;
            }
        c.highpass_stop_edge = static_cast<float>(a) / 31.0f;
        c.highpass_pass_edge = (static_cast<float>(b != -1 ? b : a) + 0.75f) / 31.0f;
    }

    // 4.
    const double half_pi = std::acos(-1.0) / 2.0;
    // Each transition follows a quarter cosine, from 1 at the pass edge to 0 at the stop edge.
    // With the lowpass edges at 21.25/31 and 24/31, band 22 has m = 0.75/2.75 = 0.27 and gain
    // 0.91, band 23 gets 0.54 and band 24 practically 0.
    for (int i = 0; i < 32; i++) {
        const float x = centre(i);
        float high = 1.0f;
        if (c.highpass_stop_edge < c.highpass_pass_edge) {
            const float h = (c.highpass_pass_edge - x) / (c.highpass_pass_edge - c.highpass_stop_edge + 1e-20f);
            if (h > 1.0f)
                high = 0.0f;
            else if (h <= 0.0f)
                high = 1.0f;
            else
                high = static_cast<float>(std::cos(h * half_pi));
        }
        float low = 1.0f;
        if (c.lowpass_pass_edge < c.lowpass_stop_edge) {
            const float m = (x - c.lowpass_pass_edge) / (c.lowpass_stop_edge - c.lowpass_pass_edge + 1e-20f);
            if (m > 1.0f)
                low = 0.0f;
            else if (m <= 0.0f)
                low = 1.0f;
            else
                low = static_cast<float>(std::cos(m * half_pi));
        }
        // The product lets both filters act on the same band when their transitions overlap.
        st->polyphase_gain[i] = low * high;
    }
}
