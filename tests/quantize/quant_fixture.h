// Test fixtures for the quantizer: an encoder resolved through the library for one output rate,
// and granules prepared the way a rate-control loop prepares them.
#pragma once
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "encoder/params.h"
#include "encoder/state.h"
#include "encoder/vorn.h"
#include "quantize/granule.h"
#include "quantize/quantize.h"

namespace vorn_test::quant {

struct Encoder {
    EncoderParams* h = nullptr;
    EncoderState* st = nullptr;
    ~Encoder() { enc_close(h); }
};

inline std::unique_ptr<Encoder> resolved(int rate, int kbps = 128, int channels = 2,
                                         const std::function<void(EncoderParams*)>& more = {}) {
    auto e = std::make_unique<Encoder>();
    e->h = enc_init();
    enc_set_input_rate(e->h, rate);
    enc_set_output_rate(e->h, rate);
    enc_set_input_channels(e->h, channels);
    enc_set_bitrate(e->h, kbps);
    enc_set_write_info_tag(e->h, 0);
    if (more) more(e->h);
    if (enc_init_params(e->h) != 0) return nullptr;
    e->st = e->h->state;
    return e;
}

// A granule of the given block type whose (already regrouped) spectrum is set by `fill`.
inline void prepare_granule(EncoderState* st, GranuleCoding* g, int block_type,
                            const std::function<void(float*)>& fill) {
    std::memset(g, 0, sizeof *g);
    g->block_type = block_type;
    init_granule_coding(st, g);
    fill(g->spectrum);
}

// Random spectrum shaped like music: large at low lines, falling steeply towards the top, so that
// a quantization has big values, a count1 region and zeros above it.
inline std::function<void(float*)> falling_spectrum(unsigned seed, float level = 0.05f) {
    return [seed, level](float* x) {
        std::mt19937 rng(seed);
        std::normal_distribution<float> n(0.0f, 1.0f);
        for (int i = 0; i < 576; i++) {
            const float fall = 1.0f + i / 20.0f;
            x[i] = level * n(rng) / (fall * fall);
        }
    };
}

// Masking that allows `db` dB below the band energy in every band of the granule.
inline MaskingRatio masking_below(const GranuleCoding* g, float db) {
    MaskingRatio r{};
    const float f = std::pow(10.0f, -db / 10.0f);
    for (int b = 0; b < 22; b++) r.energy.long_bands[b] = 1.0f, r.threshold.long_bands[b] = f;
    for (int b = 0; b < 13; b++)
        for (int w = 0; w < 3; w++) r.energy.short_bands[b][w] = 1.0f, r.threshold.short_bands[b][w] = f;
    (void)g;
    return r;
}

}  // namespace vorn_test::quant
