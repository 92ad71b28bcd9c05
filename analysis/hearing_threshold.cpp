// The absolute threshold of hearing and the auditory scales built on it.
#include <cfloat>
#include <cmath>

#include "analysis/psy_setup.h"
#include "encoder/state.h"

namespace {

// Threshold in dB at f Hz; v shapes the rise above 10 kHz, fmin/fmax (kHz) clamp the formula.
double threshold_curve(double f, double v, double fmin, double fmax) {
    if (f < -0.3) f = 3410.0;  // the curve's lowest point, used by ath_floor
    double k = f / 1000.0;
    if (k < fmin) k = fmin;
    if (k > fmax) k = fmax;
    return 3.64 * std::pow(k, -0.8) - 6.8 * std::exp(-0.6 * (k - 3.4) * (k - 3.4)) +
           6.0 * std::exp(-0.15 * (k - 8.7) * (k - 8.7)) + (0.6 + 0.04 * v) * 0.001 * k * k * k * k;
}

}  // namespace

float hearing_threshold_db(const EncoderConfig* cfg, float freq_hz) {
    const double f = freq_hz;
    double db;
    switch (cfg->ath_type) {
    case 0: db = threshold_curve(f, 9.0, 0.1, 24.0); break;
    case 1: db = threshold_curve(f, -1.0, 0.1, 24.0); break;
    case 3: db = threshold_curve(f, 1.0, 0.1, 24.0) + 6.0; break;
    case 4: db = threshold_curve(f, cfg->ath_curve, 0.1, 24.0); break;
    case 5: db = threshold_curve(f, cfg->ath_curve, 3.41, 16.1); break;
    default: db = threshold_curve(f, 0.0, 0.1, 24.0); break;
    }
    return static_cast<float>(db);
}

float ath_mdct(const EncoderConfig* cfg, float freq_hz) {
    const float c = cfg->ath_fixed_level > 0.0f ? cfg->ath_fixed_level : 100.0f;
    const float db = hearing_threshold_db(cfg, freq_hz) - c + cfg->ath_level_db;
    return std::pow(10.0f, 0.1f * db);
}

float freq_to_bark(float freq_hz) {
    const double f = freq_hz < 0.0f ? 0.0 : freq_hz;
    const double k = 0.001 * f;
    return static_cast<float>(13.0 * std::atan(0.76 * k) + 3.5 * std::atan(k * k / 56.25));
}

double stereo_demask(double bark) {
    const double z = bark < 15.5 ? bark : 15.5;
    return std::pow(10.0, 1.25 * (1.0 - std::cos(3.14159265358979323846 * z / 15.5)) - 2.5);
}

namespace {

// Smallest threshold over lines [lo, hi) with line i at i * rate / divisor Hz; FLT_MAX if empty.
float min_line_ath(const EncoderConfig* cfg, int lo, int hi, double divisor) {
    float m = FLT_MAX;
    for (int i = lo; i < hi; i++) {
        const float a = ath_mdct(cfg, static_cast<float>(i * static_cast<double>(cfg->out_rate) / divisor));
        if (a < m) m = a;
    }
    return m;
}

}  // namespace

void compute_ath_bands(EncoderState* st) {
    const EncoderConfig* cfg = &st->cfg;
    const SfbBounds* sb = &st->sfb_bounds;
    AthState* ath = st->ath;

    for (int b = 0; b < 22; b++)
        ath->long_ath[b] = min_line_ath(cfg, sb->long_edges[b], sb->long_edges[b + 1], 1152.0);
    for (int p = 0; p < 6; p++)
        ath->long_tail_ath[p] = min_line_ath(cfg, sb->long_tail_edges[p], sb->long_tail_edges[p + 1], 1152.0);
    for (int b = 0; b < 13; b++) {
        const int w = sb->short_edges[b + 1] - sb->short_edges[b];
        const float m = min_line_ath(cfg, sb->short_edges[b], sb->short_edges[b + 1], 384.0);
        ath->short_ath[b] = w > 0 ? m * static_cast<float>(w) : m;
    }
    const int w12 = sb->short_edges[13] - sb->short_edges[12];
    for (int p = 0; p < 6; p++) {
        const int lo = sb->short_tail_edges[p], hi = sb->short_tail_edges[p + 1];
        const float m = min_line_ath(cfg, lo, hi, 384.0);
        // An empty part keeps the largest float rather than overflowing to infinity.
        ath->short_tail_ath[p] = hi > lo ? m * static_cast<float>(w12) : m;
    }
    if (cfg->no_ath) {
        for (float& v : ath->long_ath) v = 1e-20f;
        for (float& v : ath->long_tail_ath) v = 1e-20f;
        for (float& v : ath->short_ath) v = 1e-20f;
        for (float& v : ath->short_tail_ath) v = 1e-20f;
    }
    ath->ath_floor = 10.0f * std::log10(ath_mdct(cfg, -1.0f));
}
