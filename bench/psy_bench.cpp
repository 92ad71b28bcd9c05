// One granule of joint-stereo psychoacoustic analysis.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "analysis/cpu_features.h"
#include "analysis/fft.h"
#include "analysis/masking_spread.h"
#include "quantize/pow34.h"
#include "tests/analysis/psy_fixture.h"

// Walks a 64-granule stream in steps of 576 samples and starts over at its end, with one model
// kept throughout. Synthesis and set-up are done before timing begins.
static void BM_PsyAnalyzeGranuleJointStereo(benchmark::State& state) {
    psy_test::PsyConfig s;  // 44.1 kHz joint stereo, coupled short blocks
    psy_test::Model m(s);
    if (!m.init_ok) {
        state.SkipWithError("psychoacoustic set-up failed");
        return;
    }
    constexpr int granules = 64;
    const size_t len = psy_test::stream_length(granules);
    std::vector<float> left = psy_test::noise(len, 4000.0f, 11);
    std::vector<float> right = psy_test::noise(len, 4000.0f, 12);
    for (size_t i = 0; i < len; i++) {
        // 0.0627 radians per sample is about 440 Hz at 44.1 kHz. The tone is common to both
        // channels, weaker on the right, while the noise uses a different seed for each, so both
        // the sum and the difference of the channels carry signal.
        const float tone = 9000.0f * std::sin(0.0627f * static_cast<float>(i));
        left[i] += tone;
        right[i] += 0.7f * tone;
    }
    // An attack now and then, so short windows are analysed too.
    for (size_t i = 4000; i < len; i += 9000) left[i] = right[i] = 30000.0f;

    MaskingRatio ratio_lr[2][2], ratio_ms[2][2];
    float pe_lr[2][2], pe_ms[2][2], energy[2][4];
    int block_type[2];
    int n = 0;
    for (auto _ : state) {
        const int g = n % granules;
        // The stream has an even number of granules, so this parity always agrees with that of g,
        // even at the wrap: n = 63 gives g = 63 and gr = 1, n = 64 gives g = 0 and gr = 0.
        const int gr = n & 1;
        const float* x[2] = {left.data() + 576 * g, right.data() + 576 * g};
        psy_analyze_granule(m.st.get(), x, gr, ratio_lr, ratio_ms, pe_lr[gr], pe_ms[gr], energy[gr], block_type);
        benchmark::DoNotOptimize(pe_ms[gr][0]);
        n++;
    }
    state.counters["granules_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PsyAnalyzeGranuleJointStereo);

// Whether the path of range(0) (0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512) runs here; skips it if not.
static bool path_available(benchmark::State& state) {
#ifdef VORN_HAVE_X86_KERNELS
    // Paths 0 and 1 pass without a check, as SSE2 belongs to the x86-64 baseline; 2 asks for AVX2
    // and any higher number for AVX-512F.
    const long p = state.range(0);
    if (p < 2 || (p == 2 ? cpu_has_avx2() : cpu_has_avx512f())) return true;
#else
    // Without the x86 kernels the callers keep their scalar default whatever the argument, so
    // other paths are skipped rather than reported under a wrong name.
    if (state.range(0) == 0) return true;
#endif
    // Only marks the run as skipped; the caller still has to return before calling its kernel.
    state.SkipWithError("path not available on this processor");
    return false;
}

// The model's transform on each path, at both lengths (args: path 0 scalar .. 3 AVX-512, length).
static void BM_RealFft(benchmark::State& state) {
    RealFftKernel kernel = real_fft;
#ifdef VORN_HAVE_X86_KERNELS
    // The order must match the path numbers that path_available tests. Picking a pointer before
    // that check does no harm, because nothing is called through it yet.
    const RealFftKernel forms[] = {real_fft, real_fft_sse2, real_fft_avx2, real_fft_avx512};
    kernel = forms[state.range(0)];
#endif
    if (!path_available(state)) return;
    const int n = static_cast<int>(state.range(1));
    FftPlan plan;
    fft_plan_init(&plan, n);
    std::vector<float> x = psy_test::noise(n, 20000.0f, 5), window(n, 0.75f);
    // A real transform of n samples has n / 2 + 1 distinct bins: 129 for length 256 and 513 for
    // 1024.
    std::vector<float> re(n / 2 + 1), im(n / 2 + 1), work(n);
    for (auto _ : state) {
        kernel(&plan, x.data(), window.data(), re.data(), im.data(), work.data());
        benchmark::DoNotOptimize(re.data());
        benchmark::ClobberMemory();
    }
    state.counters["transforms_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                            benchmark::Counter::kIsRate);
}
// Four paths times two lengths, so eight runs.
BENCHMARK(BM_RealFft)->ArgsProduct({{0, 1, 2, 3}, {256, 1024}});

// The masking spread of one long granule on each path (arg: path 0 scalar .. 3 AVX-512).
static void BM_MaskingSpread(benchmark::State& state) {
    MaskingSpreadKernel kernel = masking_spread_baseline;
#ifdef VORN_HAVE_X86_KERNELS
    // Holds the SSE2 spread as well, which select_masking_spread_kernel never picks, so that it
    // can still be compared with the others.
    const MaskingSpreadKernel forms[] = {masking_spread_baseline, masking_spread_sse2, masking_spread_avx2,
                                         masking_spread_avx512};
    kernel = forms[state.range(0)];
#endif
    if (!path_available(state)) return;
    psy_test::Model m(psy_test::PsyConfig{});
    if (!m.init_ok) {
        state.SkipWithError("psychoacoustic set-up failed");
        return;
    }
    const PartitionLayout* L = &m.consts().long_layout;
    // A noisy spectrum with a few tones, as music gives.
    std::vector<float> energy = psy_test::noise(513, 1.0f, 3);
    for (int i = 0; i < 513; i++) {
        // Squaring turns the noise into non-negative energies, and the divisor tilts them
        // downwards: bin 100 is halved relative to bin 0.
        energy[i] = 1e6f * energy[i] * energy[i] / (1.0f + 0.01f * static_cast<float>(i));
        // Bins 5, 42, 79 and so on, 14 in total, stand out as tones by a factor of 300, about 25
        // dB.
        if (i % 37 == 5) energy[i] *= 300.0f;
    }
    float eb[64], mx[64], ecb[64], avg[64];
    for (auto _ : state) {
        kernel(L, energy.data(), eb, mx, ecb, avg);
        benchmark::DoNotOptimize(ecb);
        benchmark::ClobberMemory();
    }
    state.counters["spreads_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MaskingSpread)->DenseRange(0, 3);
