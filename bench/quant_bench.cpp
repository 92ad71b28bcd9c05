// Quantizer benchmarks: the |x|^(3/4) kernels on one granule, and whole encodes of a generated
// music-like stereo signal at 128 kbps CBR (default quality and -q 2), reporting the speed as a
// multiple of real time and the peak resident memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "analysis/cpu_features.h"
#include "encoder/vorn.h"
#include "quantize/pow34.h"

namespace {

constexpr int RATE = 44100;

// Chords of decaying harmonic notes with a little noise and a drum hit every half second.
void music_like(int seconds, std::vector<int32_t>& l, std::vector<int32_t>& r) {
    const int n = seconds * RATE;
    l.assign(n, 0);
    r.assign(n, 0);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    static const double roots[4] = {220.0, 261.63, 196.0, 174.61};
    for (int i = 0; i < n; i++) {
        const double t = static_cast<double>(i) / RATE;
        const double beat = std::fmod(t, 0.5);
        // The root changes every two seconds and the cycle repeats after eight: t = 5 s gives
        // index 2, hence 196 Hz.
        const double root = roots[static_cast<int>(t / 2.0) % 4];
        double a = 0.0, b = 0.0;
        for (int k = 1; k <= 8; k++) {
            // Harmonic k starts at 1/k and fades until the next half second restarts it; just
            // before that it is down to about 22 percent.
            const double env = std::exp(-beat * 3.0) / k;
            a += env * std::sin(2 * M_PI * root * k * t);
            // The second voice sounds a fifth above the root (factor 1.5), with a phase offset
            // that differs for each harmonic.
            b += env * std::sin(2 * M_PI * root * 1.5 * k * t + 0.3 * k);
        }
        // Noise is drawn here only in the first 50 ms of a beat. Both this and the hiss use the
        // same generator, so changing the window also changes every later hiss value.
        const double drum = beat < 0.05 ? std::exp(-beat * 80.0) * noise(rng) : 0.0;
        const double hiss = 0.01 * noise(rng);
        // The voices are weighted in opposite ways left and right, while drum and hiss are
        // identical in both, giving the encoder shared as well as differing content.
        const double left = 3000.0 * a + 1500.0 * b + 8000.0 * drum + 300.0 * hiss;
        const double right = 1500.0 * a + 3000.0 * b + 8000.0 * drum + 300.0 * hiss;
        // Clamping comes first so that the scaling fits: 32767 * 65536 = 2147418112, just below
        // the int32_t maximum.
        l[i] = static_cast<int32_t>(std::lround(std::clamp(left, -32767.0, 32767.0))) * 65536;
        r[i] = static_cast<int32_t>(std::lround(std::clamp(right, -32767.0, 32767.0))) * 65536;
    }
}

// This is the high-water mark of the whole process, so it never falls: a later run also reports
// peaks reached by earlier ones, and the generated signal is included.
double peak_memory_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_Encode30sMusic128k(benchmark::State& state) {
    const int quality = static_cast<int>(state.range(0));
    constexpr int SECONDS = 30;
    // Generated on the first call and then reused by both quality settings, which thus encode the
    // same 1,323,000 samples per channel.
    static std::vector<int32_t> l, r;
    if (l.empty()) music_like(SECONDS, l, r);
    std::vector<unsigned char> out(147456);
    double seconds_spent = 0.0;
    int64_t bytes = 0;
    for (auto _ : state) {
        EncoderParams* h = enc_init();
        enc_set_bitrate(h, 128);
        // A negative argument leaves the encoder's own default untouched.
        if (quality >= 0) enc_set_quality(h, quality);
        if (enc_init_params(h) != 0) {
            state.SkipWithError("encoder set-up failed");
            enc_close(h);
            return;
        }
        // The clock starts after set-up and stops before enc_close, so x_realtime covers only
        // intake and flush, whereas the time the library prints covers the full iteration.
        const auto t0 = std::chrono::steady_clock::now();
        const int n = static_cast<int>(l.size());
        for (int pos = 0; pos < n; pos += 1152) {
            const int piece = n - pos < 1152 ? n - pos : 1152;
            const int k = enc_encode_buffer_int(h, l.data() + pos, r.data() + pos, piece, out.data(),
                                                static_cast<int>(out.size()));
            if (k < 0) {
                state.SkipWithError("intake failed");
                break;
            }
            bytes += k;
        }
        bytes += enc_encode_flush(h, out.data(), static_cast<int>(out.size()));
        seconds_spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        enc_close(h);
    }
    // Total audio length over total time spent: one pass that takes 0.5 s gives 30 / 0.5 = 60.
    state.counters["x_realtime"] = SECONDS * static_cast<double>(state.iterations()) / seconds_spent;
    state.counters["peak_MiB"] = peak_memory_mib();
    state.counters["kbytes_out"] = static_cast<double>(bytes) / 1024.0 / static_cast<double>(state.iterations());
}
// -1: the default quality; 2: -q 2.
BENCHMARK(BM_Encode30sMusic128k)->Arg(-1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

// Shared body of the kernel benchmarks. The input is drawn once, with both signs and a fixed seed,
// so every kernel works on the same values; the 64-byte alignment matches the width of an AVX-512
// register.
void run_kernel(benchmark::State& state, Power34Kernel kernel) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    alignas(64) float x[576];
    alignas(64) float out[576];
    for (float& v : x) v = dist(rng);
    for (auto _ : state) {
        // Reset in each pass, so no peak carries over from the previous call.
        float peak = 0.0f;
        benchmark::DoNotOptimize(kernel(x, out, 575, &peak));
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations() * 575);
}

void BM_Pow34Baseline(benchmark::State& state) { run_kernel(state, pow34_baseline); }
BENCHMARK(BM_Pow34Baseline);
#ifdef VORN_HAVE_X86_KERNELS
void BM_Pow34Sse2(benchmark::State& state) { run_kernel(state, pow34_sse2); }
BENCHMARK(BM_Pow34Sse2);
void BM_Pow34Avx2(benchmark::State& state) {
    // The check has to come before the call, because AVX2 instructions on a processor without them
    // end the program with an illegal-instruction fault.
    if (!cpu_has_avx2()) {
        state.SkipWithError("processor lacks AVX2");
        return;
    }
    run_kernel(state, pow34_avx2);
}
BENCHMARK(BM_Pow34Avx2);
void BM_Pow34Avx512(benchmark::State& state) {
    if (!cpu_has_avx512f()) {
        state.SkipWithError("processor lacks AVX-512F");
        return;
    }
    run_kernel(state, pow34_avx512);
}
BENCHMARK(BM_Pow34Avx512);
#endif

}  // namespace
