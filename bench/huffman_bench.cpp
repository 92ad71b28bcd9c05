// Bit counting of one quantized granule, the inner step of every gain search.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "encoder/state.h"
#include "quantize/granule.h"
#include "quantize/huffman.h"
#include "quantize/noise_cache.h"

namespace {

// A music-like 44.1 kHz long block: large values at the bottom, a 0/1 tail, silence above
// about 16 kHz.
void realistic_granule(EncoderState* st, GranuleCoding* g) {
    // Clears the fields that are not assigned below, so the count does not depend on leftover
    // memory.
    std::memset(g, 0, sizeof *g);
    g->nonzero_limit = 575;
    // The fixed seed makes each run count the same granule, which keeps timings and the reported
    // bits comparable.
    std::mt19937 rng(7);
    std::exponential_distribution<double> laplace(1.0);
    for (int i = 0; i < 576; ++i) {
        const double scale = i < 420 ? 18.0 * std::exp(-i / 70.0) : 0.0;
        g->quantized[i] = int32_t(laplace(rng) * scale);
        if (i >= 300 && i < 420) g->quantized[i] = rng() % 5 == 0;
        g->spectrum[i] = (rng() & 1) ? 1.0f : -1.0f;
    }
    (void)st;
}

void setup_state(EncoderState* st) {
    // The 23 edges bound 22 bands over the 576 lines; the 14 short ones bound 13 bands over the
    // 192 lines of one window.
    static const int32_t long_edges[23] = {0,  4,  8,  12, 16, 20,  24,  30,  36,  44,  52, 62,
                                           74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576};
    static const int32_t short_edges[14] = {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192};
    std::memcpy(st->sfb_bounds.long_edges, long_edges, sizeof long_edges);
    std::memcpy(st->sfb_bounds.short_edges, short_edges, sizeof short_edges);
    st->cfg.gr_per_frame = 2;
    // Comes after the band edges are copied, since the state is its only input.
    build_region_split(st);
}

void BM_CountGranuleBits(benchmark::State& state) {
    auto st = std::make_unique<EncoderState>();
    setup_state(st.get());
    st->cfg.huffman_search = int(state.range(0));
    auto g = std::make_unique<GranuleCoding>();
    realistic_granule(st.get(), g.get());
    // Zeroed once and handed to every call, so anything count_granule_bits stores there carries
    // over to the next iteration.
    NoiseCache cache{};
    int bits = 0;
    for (auto _ : state) {
        bits = count_granule_bits(st.get(), g.get(), &cache);
        benchmark::DoNotOptimize(bits);
    }
    state.counters["calls_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["bits"] = bits;
}

}  // namespace

BENCHMARK(BM_CountGranuleBits)->Arg(0)->ArgName("huffman_search");
BENCHMARK(BM_CountGranuleBits)->Arg(2)->ArgName("huffman_search");
