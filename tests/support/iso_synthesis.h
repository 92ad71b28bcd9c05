// Test-only Layer III synthesis as a standard decoder runs it after dequantization: alias
// butterflies undone, IMDCT with the block type's window, overlap-add, frequency inversion and the
// polyphase synthesis filterbank with D[i] = 32 C[i]. Double precision, direct formulas.
#pragma once
#include <cmath>
#include <cstring>

#include "analysis/filterbank.h"

namespace vorn_test {

// Each granule() call carries one channel's 576 spectral lines through the inverse transforms and
// writes 576 samples. Two arrays keep state between calls: overlap holds the second half of each
// subband's latest IMDCT output, and v holds the last 16 matrixed slots of 64 values. A channel
// therefore needs its own object, fed its granules in order, and a new object starts from silence.
// The coefficient tables are shared by all objects and built on first use.
struct IsoSynthesis {
    double overlap[32][18] = {};
    double v[1024] = {};

    // Spectrum in the encoder's layout (long: 18 b + k; short: 18 b + 3 k + w) to 576 PCM samples,
    // scaled by 32768 as a decoder producing 16-bit output does.
    void granule(const float* spectrum, int block_type, double* pcm) {
        const Tables& tb = tables();
        double xr[576];
        for (int i = 0; i < 576; ++i) xr[i] = spectrum[i];
        // Block type 2 treats all 32 subbands as short. The other types undo the alias reduction
        // at the 31 subband borders, eight lines to each side.
        if (block_type != 2) {
            for (int sb = 1; sb < 32; ++sb)
                for (int i = 0; i < 8; ++i) {
                    // Both lines are read before either is written, because each result needs both
                    // old values.
                    double bu = xr[18 * sb - 1 - i], bd = xr[18 * sb + i];
                    xr[18 * sb - 1 - i] = bu * tb.cs[i] - bd * tb.ca[i];
                    xr[18 * sb + i] = bd * tb.cs[i] + bu * tb.ca[i];
                }
        }
        double slots[18][32];
        for (int sb = 0; sb < 32; ++sb) {
            double y[36] = {};
            const double* x = xr + 18 * sb;
            if (block_type == 2) {
                for (int w = 0; w < 3; ++w)
                    for (int n = 0; n < 12; ++n) {
                        double s = 0;
                        for (int k = 0; k < 6; ++k) s += x[3 * k + w] * tb.cos12[n][k];
                        // The windows start at 6, 12 and 18 and overlap by six samples, so their
                        // outputs must be summed; y[0..5] and y[30..35] stay zero.
                        y[6 + 6 * w + n] += s * tb.win[2][n];
                    }
            } else {
                for (int n = 0; n < 36; ++n) {
                    double s = 0;
                    for (int k = 0; k < 18; ++k) s += x[k] * tb.cos36[n][k];
                    y[n] = s * tb.win[block_type][n];
                }
            }
            for (int t = 0; t < 18; ++t) {
                slots[t][sb] = y[t] + overlap[sb][t];
                overlap[sb][t] = y[18 + t];
                // The sign change comes after the overlap-add, so the half saved in overlap keeps
                // its unflipped signs for the next granule.
                if ((sb & 1) && (t & 1)) slots[t][sb] = -slots[t][sb];
            }
        }
        for (int t = 0; t < 18; ++t) {
            // Drops the oldest 64 values and frees v[0..63] for the new slot. The two ranges
            // overlap, hence memmove.
            std::memmove(v + 64, v, 960 * sizeof(double));
            for (int i = 0; i < 64; ++i) {
                double s = 0;
                for (int k = 0; k < 32; ++k) s += tb.matrix[i][k] * slots[t][k];
                v[i] = s;
            }
            for (int j = 0; j < 32; ++j) {
                double s = 0;
                for (int i = 0; i < 8; ++i) {
                    // With i = 7 and j = 31 the second line reaches v[1023] and d[511], the last
                    // entries of both arrays.
                    s += v[128 * i + j] * tb.d[64 * i + j];
                    s += v[128 * i + 96 + j] * tb.d[64 * i + 32 + j];
                }
                // The result is neither rounded nor clipped, so loud input can go beyond the
                // 16-bit range.
                pcm[32 * t + j] = 32768.0 * s;
            }
        }
    }

  private:
    struct Tables {
        double cs[8], ca[8];
        double cos36[36][18], cos12[12][6];
        double win[4][36];  // row 2 holds the short window in its first 12 entries
        double matrix[64][32];
        double d[512];
    };
    static const Tables& tables() {
        static const Tables tb = [] {
            Tables t{};
            const double pi = 3.14159265358979323846;
            const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
            for (int i = 0; i < 8; ++i) {
                t.cs[i] = 1.0 / std::sqrt(1.0 + c[i] * c[i]);
                t.ca[i] = c[i] / std::sqrt(1.0 + c[i] * c[i]);
            }
            for (int n = 0; n < 36; ++n)
                for (int k = 0; k < 18; ++k) t.cos36[n][k] = std::cos(pi / 72 * (2 * n + 19) * (2 * k + 1));
            for (int n = 0; n < 12; ++n)
                for (int k = 0; k < 6; ++k) t.cos12[n][k] = std::cos(pi / 24 * (2 * n + 7) * (2 * k + 1));
            for (int n = 0; n < 36; ++n) {
                double w0 = std::sin(pi / 36 * (n + 0.5));
                t.win[0][n] = w0;
                // Row 1 goes from a long rise to a short fall (flat over 18..23, zero from 30);
                // row 3 is its mirror image.
                t.win[1][n] = n < 18 ? w0 : n < 24 ? 1.0 : n < 30 ? std::sin(pi / 12 * (n - 18 + 0.5)) : 0.0;
                t.win[3][n] = n < 6 ? 0.0 : n < 12 ? std::sin(pi / 12 * (n - 6 + 0.5)) : n < 18 ? 1.0 : w0;
            }
            for (int n = 0; n < 12; ++n) t.win[2][n] = std::sin(pi / 12 * (n + 0.5));
            for (int i = 0; i < 64; ++i)
                for (int k = 0; k < 32; ++k) t.matrix[i][k] = std::cos((16 + i) * (2 * k + 1) * pi / 64);
            for (int i = 0; i < 512; ++i) t.d[i] = 32.0 * analysis_window[i];
            return t;
        }();
        return tb;
    }
};

}  // namespace vorn_test
