#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/cpu_features.h"
#include "analysis/filterbank.h"
#include "encoder/state.h"
#include "tests/support/iso_synthesis.h"

namespace {

constexpr double PI = 3.14159265358979323846;

enum class Signal { Noise, Sine, Impulses, Silence };

// Deterministic test signals at 16-bit scale.
std::vector<float> make_signal(Signal kind, size_t n, double freq = 1000.0, double amp = 32767.0) {
    std::vector<float> s(n, 0.0f);
    uint32_t x = 12345u;
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
        case Signal::Noise:
            x = x * 1664525u + 1013904223u;
            s[i] = static_cast<float>((static_cast<double>(x >> 8) / 8388608.0 - 1.0) * amp);
            break;
        case Signal::Sine: s[i] = static_cast<float>(amp * std::sin(2 * PI * freq / 44100.0 * i)); break;
        case Signal::Impulses: s[i] = (i % 797 == 5) ? 32767.0f : (i % 1301 == 77) ? -32768.0f : 0.0f; break;
        case Signal::Silence: break;
        }
    }
    return s;
}

std::unique_ptr<EncoderState> make_state(int gr_per_frame, int channels) {
    auto st = std::make_unique<EncoderState>();
    st->cfg.gr_per_frame = gr_per_frame;
    st->cfg.out_channels = channels;
    for (float& g : st->polyphase_gain) g = 1.0f;
    return st;
}

// A lowpass/highpass-like gain curve with zeroed, attenuated and passed subbands.
void shape_gains(EncoderState* st) {
    for (int b = 0; b < 32; ++b) st->polyphase_gain[b] = 1.0f;
    st->polyphase_gain[0] = 0.0f;
    st->polyphase_gain[1] = 0.3f;
    for (int b = 20; b < 25; ++b) st->polyphase_gain[b] = 0.9f - 0.2f * (b - 20);
    for (int b = 25; b < 32; ++b) st->polyphase_gain[b] = 0.0f;
}

// Block type of a granule (counted over the whole stream), covering every type and transition.
int block_type_at(int granule, int ch) {
    static const int pattern[8] = {0, 0, 1, 2, 2, 3, 0, 2};
    return pattern[(granule + 3 * ch) % 8];
}

// The filterbank and MDCT evaluated straight from their definitions, in double precision.
struct ReferenceFilterbank {
    double history[2][2][18][32] = {};

    void frame(const EncoderState& st, const float* const* buffers, double spectrum[2][2][576]) {
        static const Tables tb = make_tables();
        const int gpf = st.cfg.gr_per_frame;
        for (int ch = 0; ch < st.cfg.out_channels; ++ch) {
            for (int gr = 0; gr < gpf; ++gr) {
                double (*cur)[32] = history[ch][1 - gr];
                double (*prev)[32] = history[ch][gr];
                for (int t = 0; t < 18; ++t) {
                    double y[64] = {};
                    for (int i = 0; i < 512; ++i)
                        y[i % 64] += analysis_window[i] / 32768.0 * buffers[ch][576 * gr + 32 * t + 511 - i];
                    for (int k = 0; k < 32; ++k) {
                        double s = 0;
                        for (int i = 0; i < 64; ++i) s += tb.matrix[k][i] * y[i];
                        cur[t][k] = (t & 1) && (k & 1) ? -s : s;
                    }
                }
                const int bt = st.side_info.granules[gr][ch].block_type;
                double* out = spectrum[gr][ch];
                for (int b = 0; b < 32; ++b) {
                    const double g = st.polyphase_gain[b];
                    if (g < 1e-12) {
                        for (int k = 0; k < 18; ++k) out[18 * b + k] = 0;
                        continue;
                    }
                    if (g < 1.0)
                        for (int t = 0; t < 18; ++t) cur[t][b] *= g;
                    double z[36];
                    for (int n = 0; n < 18; ++n) {
                        z[n] = prev[n][b];
                        z[18 + n] = cur[n][b];
                    }
                    if (bt == 2) {
                        for (int w = 0; w < 3; ++w)
                            for (int k = 0; k < 6; ++k) {
                                double s = 0;
                                for (int n = 0; n < 12; ++n)
                                    s += tb.win[2][n] * z[6 + 6 * w + n] * std::cos(PI / 24 * (2 * n + 7) * (2 * k + 1));
                                out[18 * b + 3 * k + w] = s / 3;
                            }
                    } else {
                        for (int k = 0; k < 18; ++k) {
                            double s = 0;
                            for (int n = 0; n < 36; ++n)
                                s += tb.win[bt][n] * z[n] * std::cos(PI / 72 * (2 * n + 19) * (2 * k + 1));
                            out[18 * b + k] = s / 9;
                        }
                    }
                }
                if (bt != 2)
                    for (int b = 1; b < 32; ++b)
                        for (int i = 0; i < 8; ++i) {
                            double lo = out[18 * b - 1 - i], up = out[18 * b + i];
                            out[18 * b - 1 - i] = lo * tb.cs[i] + up * tb.ca[i];
                            out[18 * b + i] = up * tb.cs[i] - lo * tb.ca[i];
                        }
            }
            if (gpf == 1) std::copy(&history[ch][1][0][0], &history[ch][1][0][0] + 18 * 32, &history[ch][0][0][0]);
        }
    }

  private:
    struct Tables {
        double matrix[32][64];
        double win[4][36];
        double cs[8], ca[8];
    };
    static Tables make_tables() {
        Tables t{};
        for (int k = 0; k < 32; ++k)
            for (int i = 0; i < 64; ++i) t.matrix[k][i] = std::cos((2 * k + 1) * (i - 16) * PI / 64);
        for (int n = 0; n < 36; ++n) {
            double w0 = std::sin(PI / 36 * (n + 0.5));
            t.win[0][n] = w0;
            t.win[1][n] = n < 18 ? w0 : n < 24 ? 1.0 : n < 30 ? std::sin(PI / 12 * (n - 18 + 0.5)) : 0.0;
            t.win[3][n] = n < 6 ? 0.0 : n < 12 ? std::sin(PI / 12 * (n - 6 + 0.5)) : n < 18 ? 1.0 : w0;
        }
        for (int n = 0; n < 12; ++n) t.win[2][n] = std::sin(PI / 12 * (n + 0.5));
        const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (int i = 0; i < 8; ++i) {
            t.cs[i] = 1.0 / std::sqrt(1.0 + c[i] * c[i]);
            t.ca[i] = c[i] / std::sqrt(1.0 + c[i] * c[i]);
        }
        return t;
    }
};

struct CompareCase {
    const char* name;
    int gr_per_frame;
    int channels;
    Signal signal;
    double freq;
    bool shaped_gains;
};

// The fast factorization equals the direct formulas within single-precision rounding: per
// granule, the largest deviation stays within 1e-6 (about 8 float epsilons) of the larger of the
// granule's peak line and its input's peak.
TEST(Filterbank, MatchesDirectEvaluation) {
    const CompareCase cases[] = {
        {"noise stereo 2 granules", 2, 2, Signal::Noise, 0, false},
        {"noise mono 1 granule", 1, 1, Signal::Noise, 0, false},
        {"noise shaped gains", 2, 2, Signal::Noise, 0, true},
        {"sine 1 kHz", 2, 1, Signal::Sine, 1000.0, false},
        {"sine 15 kHz 1 granule", 1, 2, Signal::Sine, 15000.0, true},
        {"sine at subband edge", 2, 1, Signal::Sine, 689.0625, false},
        {"impulses", 2, 2, Signal::Impulses, 0, false},
        {"impulses 1 granule shaped", 1, 1, Signal::Impulses, 0, true},
    };
    for (const CompareCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = make_state(c.gr_per_frame, c.channels);
        if (c.shaped_gains) shape_gains(st.get());
        const int frames = 10 / c.gr_per_frame;
        const size_t step = 576 * c.gr_per_frame;
        std::vector<float> pcm[2] = {make_signal(c.signal, step * frames + 1200, c.freq),
                                     make_signal(c.signal, step * frames + 1200, c.freq * 1.37, 20000.0)};
        std::reverse(pcm[1].begin(), pcm[1].end());
        auto ref = std::make_unique<ReferenceFilterbank>();
        double expected[2][2][576];
        for (int f = 0; f < frames; ++f) {
            for (int gr = 0; gr < c.gr_per_frame; ++gr)
                for (int ch = 0; ch < 2; ++ch)
                    st->side_info.granules[gr][ch].block_type = block_type_at(f * c.gr_per_frame + gr, ch);
            const float* buffers[2] = {pcm[0].data() + f * step, pcm[1].data() + f * step};
            filterbank_mdct(st.get(), buffers[0], buffers[1]);
            ref->frame(*st, buffers, expected);
            for (int gr = 0; gr < c.gr_per_frame; ++gr)
                for (int ch = 0; ch < c.channels; ++ch) {
                    const GranuleCoding& g = st->side_info.granules[gr][ch];
                    // Rounding is relative to the larger of output and input level (a stopband
                    // subband of a loud signal is tiny but carries the input's rounding).
                    double peak = 0, err = 0;
                    for (size_t i = 0; i < 1056; ++i)
                        peak = std::max(peak, std::fabs(buffers[ch][576 * gr + i]) / 32768.0);
                    for (int i = 0; i < 576; ++i) {
                        peak = std::max(peak, std::fabs(expected[gr][ch][i]));
                        err = std::max(err, std::fabs(g.spectrum[i] - expected[gr][ch][i]));
                    }
                    ASSERT_GT(peak, 0.0);
                    ASSERT_LE(err, 1e-6 * peak) << "frame " << f << " granule " << gr << " channel " << ch;
                    // Zero gain means exact zeros in short blocks (no butterflies spread into them).
                    if (g.block_type != 2) continue;
                    for (int b = 0; b < 32; ++b) {
                        if (st->polyphase_gain[b] != 0.0f) continue;
                        for (int k = 0; k < 18; ++k) ASSERT_EQ(g.spectrum[18 * b + k], 0.0f);
                    }
                }
        }
    }
}

// Silence gives all-zero spectra in every block type.
TEST(Filterbank, SilenceGivesZeroSpectra) {
    auto st = make_state(2, 2);
    std::vector<float> silence(576 * 2 + 1200, 0.0f);
    for (int bt = 0; bt < 4; ++bt) {
        for (int gr = 0; gr < 2; ++gr)
            for (int ch = 0; ch < 2; ++ch) st->side_info.granules[gr][ch].block_type = bt;
        filterbank_mdct(st.get(), silence.data(), silence.data());
        for (int gr = 0; gr < 2; ++gr)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 576; ++i) ASSERT_EQ(st->side_info.granules[gr][ch].spectrum[i], 0.0f) << bt;
    }
}

// Line k of a long block is centred on (k + 1/2) fs / 1152 and short line j = 6 b + k on
// (j + 1/2) fs / 384, also in odd subbands, whose time samples the frequency inversion flips.
TEST(Filterbank, SineLandsOnItsLine) {
    struct Case {
        int block_type;
        int line;
    };
    const Case cases[] = {{0, 12}, {0, 28}, {0, 77}, {0, 130}, {0, 313}, {0, 500}, {2, 44}, {2, 101}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block type " << c.block_type << " line " << c.line);
        const int lines = c.block_type == 2 ? 192 : 576;
        auto st = make_state(2, 1);
        std::vector<float> pcm = make_signal(Signal::Sine, 1152 * 4 + 1200, (c.line + 0.5) * 44100.0 / (2 * lines));
        // The MDCT of a sine depends on its phase; energy summed over several granules does not.
        std::vector<double> energy(lines, 0.0);
        for (int f = 0; f < 4; ++f) {
            for (int gr = 0; gr < 2; ++gr) st->side_info.granules[gr][0].block_type = c.block_type;
            filterbank_mdct(st.get(), pcm.data() + 1152 * f, nullptr);
            for (int gr = 0; gr < 2 && f > 0; ++gr) {
                const float* x = st->side_info.granules[gr][0].spectrum;
                for (int j = 0; j < lines; ++j)
                    for (int w = 0; w < (c.block_type == 2 ? 3 : 1); ++w) {
                        double v = c.block_type == 2 ? x[18 * (j / 6) + 3 * (j % 6) + w] : x[j];
                        energy[j] += v * v;
                    }
            }
        }
        const int best = int(std::max_element(energy.begin(), energy.end()) - energy.begin());
        EXPECT_EQ(best, c.line);
    }
}

// Analysis followed by a standard decoder's synthesis returns the input at its own 16-bit level,
// 577 samples late (one granule of MDCT overlap plus the filterbank pair's delay, counted from the
// buffer start passed to filterbank_mdct). The window skips the first two granules, which lack
// the overlap of a preceding block.
TEST(Filterbank, StandardSynthesisReconstructsInput) {
    constexpr int DELAY = 577;
    struct Case {
        const char* name;
        Signal signal;
        double freq;
        bool short_blocks;
    };
    const Case cases[] = {
        {"noise long", Signal::Noise, 0, false},
        {"noise start short stop", Signal::Noise, 0, true},
        {"sine 1 kHz long", Signal::Sine, 1000.0, false},
        {"sine 5 kHz start short stop", Signal::Sine, 5000.0, true},
        {"sine 100 Hz start short stop", Signal::Sine, 100.0, true},
    };
    constexpr int GRANULES = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = make_state(2, 1);
        std::vector<float> pcm = make_signal(c.signal, 576 * GRANULES + 1200, c.freq, 30000.0);
        auto synth = std::make_unique<vorn_test::IsoSynthesis>();
        std::vector<double> out(576 * GRANULES);
        // 0 0 0 0 0 1 2 3 0 1 2 2 3 0 0 0: one short granule between start and stop, then two.
        auto type_at = [&](int g) {
            if (!c.short_blocks) return 0;
            static const int seq[GRANULES] = {0, 0, 0, 0, 0, 1, 2, 3, 0, 1, 2, 2, 3, 0, 0, 0};
            return seq[g];
        };
        for (int f = 0; f < GRANULES / 2; ++f) {
            for (int gr = 0; gr < 2; ++gr) st->side_info.granules[gr][0].block_type = type_at(2 * f + gr);
            filterbank_mdct(st.get(), pcm.data() + 1152 * f, nullptr);
            for (int gr = 0; gr < 2; ++gr) {
                const GranuleCoding& g = st->side_info.granules[gr][0];
                synth->granule(g.spectrum, g.block_type, out.data() + 576 * (2 * f + gr));
            }
        }
        // With block switching only the output that the start, short and stop blocks touch counts.
        const size_t from = c.short_blocks ? 5 * 576 : 2 * 576, to = c.short_blocks ? 14 * 576 : out.size();
        double sig = 0, err = 0;
        for (size_t p = from; p < to; ++p) {
            double x = pcm[p - DELAY];
            sig += x * x;
            err += (out[p] - x) * (out[p] - x);
        }
        double snr = 10 * std::log10(sig / err);
        EXPECT_GE(snr, 80.0);
    }
}

}  // namespace

// The AVX2 form of a granule's transforms gives the baseline's bits, spectra and the kept subband
// samples alike, over a run of granules of every block type and transition, with zeroed,
// attenuated and passed subbands, on noise, impulses, huge and subnormal input.
TEST(Filterbank, Avx2GranuleEqualsBaseline) {
#if defined(__x86_64__) || defined(_M_X64)
    if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 here";
    auto st = make_state(2, 1);
    shape_gains(st.get());
    struct Case {
        const char* name;
        Signal signal;
        double amp;
    } cases[] = {{"noise", Signal::Noise, 32767.0}, {"impulses", Signal::Impulses, 32767.0},
                 {"huge", Signal::Noise, 1e36}, {"subnormal", Signal::Noise, 1e-40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int granules = 16;
        const std::vector<float> pcm = make_signal(c.signal, 576 * granules + 1200, 1000.0, c.amp);
        float history[2][2][18][32];  // [form][slot]
        std::memset(history, 0, sizeof history);
        for (int g = 0; g < granules; ++g) {
            float spectrum[2][576];
            const FilterbankGranuleKernel forms[2] = {filterbank_granule_baseline, filterbank_granule_avx2};
            for (int f = 0; f < 2; ++f)
                forms[f](pcm.data() + 576 * g, history[f][1 - g % 2], history[f][g % 2], st->polyphase_gain,
                         block_type_at(g, 0), spectrum[f]);
            ASSERT_EQ(0, std::memcmp(spectrum[0], spectrum[1], sizeof spectrum[0])) << "granule " << g;
            ASSERT_EQ(0, std::memcmp(history[0], history[1], sizeof history[0])) << "granule " << g;
        }
    }
#else
    GTEST_SKIP() << "no x86-64 vector forms in this build";
#endif
}
