// The default VBR quantizer at -V2 on 30 s of a generated music-like signal, with 1 and 4
// workers: x realtime of each and the speed-up of 4 workers over 1.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "encoder/vorn.h"
#include "tests/support/signals.h"

#ifdef VORN_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

constexpr int RATE = 44100;
constexpr int SECONDS = 30;

// Carries the one-worker time per run over to the four-worker case; 0 means not measured, and no
// speed-up is then reported.
double g_one_worker_seconds = 0.0;

void BM_VbrV2Music30s(benchmark::State& state) {
    const int workers = int(state.range(0));
#ifdef VORN_HAVE_OPENMP
    // The thread count outlives this function, so it is put back after the loop.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(workers);
#else
    if (workers > 1) {
        state.SkipWithError("built without OpenMP");
        return;
    }
#endif
    // Static, so the signal is generated once and both cases encode the same samples.
    static std::vector<int32_t> l, r;
    if (l.empty()) vorn_test::music_signal(RATE, SECONDS, l, r);
    std::vector<unsigned char> out(1 << 16);
    double seconds = 0.0;
    int64_t runs = 0;
    for (auto _ : state) {
        // The timed span includes making, configuring and closing the handle, not just encoding.
        const auto t0 = std::chrono::steady_clock::now();
        EncoderParams* h = enc_init();
        enc_set_report_message(h, nullptr);
        enc_set_vbr_mode(h, 4);
        enc_set_vbr_quality(h, 2);
        if (enc_init_params(h) != 0) {
            state.SkipWithError("encoder set-up failed");
            enc_close(h);
            break;
        }
        int64_t bytes = encode_whole_signal(h, l, r, out);
        if (bytes < 0) state.SkipWithError("intake failed");
        enc_close(h);
        benchmark::DoNotOptimize(bytes);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
    }
#ifdef VORN_HAVE_OPENMP
    omp_set_num_threads(saved);
#endif
    // Set-up failing on the first pass leaves no runs to divide by.
    if (runs == 0) return;
    const double per_run = seconds / double(runs);
    // Two runs taking 3 s together give 1.5 s per run, so 30 / 1.5 = 20 times real time.
    state.counters["x_realtime"] = double(SECONDS) / per_run;
    if (workers == 1) g_one_worker_seconds = per_run;
    if (workers > 1 && g_one_worker_seconds > 0.0) state.counters["speedup_vs_1"] = g_one_worker_seconds / per_run;
}
// Arg(1) comes first because the four-worker case divides by its result.
BENCHMARK(BM_VbrV2Music30s)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
