// Average bitrate 128 kbps and the first VBR loop at -V2 on 30 s of a generated music-like
// signal (44.1 kHz stereo): x realtime of each, plus the mean bitrate the run produced.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/bench_support.h"
#include "encoder/vorn.h"
#include "tests/support/signals.h"

namespace {

constexpr int RATE = 44100;
constexpr int SECONDS = 30;

// mode 3: ABR at `setting` kbps; mode 2: the first VBR loop at quality `setting`.
void run_music(benchmark::State& state, int mode, int setting) {
    static std::vector<int32_t> l, r;
    if (l.empty()) vorn_test::music_signal(RATE, SECONDS, l, r);
    std::vector<unsigned char> out(1 << 16);
    double seconds = 0.0;
    int64_t runs = 0, bytes = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        EncoderParams* h = enc_init();
        enc_set_report_message(h, nullptr);
        enc_set_vbr_mode(h, mode);
        if (mode == 3)
            enc_set_abr_bitrate(h, setting);
        else
            enc_set_vbr_quality(h, setting);
        if (enc_init_params(h) != 0) {
            state.SkipWithError("encoder set-up failed");
            enc_close(h);
            break;
        }
        bytes = encode_whole_signal(h, l, r, out);
        if (bytes < 0) state.SkipWithError("intake failed");
        enc_close(h);
        benchmark::DoNotOptimize(bytes);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++runs;
    }
    if (runs == 0) return;
    state.counters["x_realtime"] = double(SECONDS) / (seconds / double(runs));
    state.counters["kbps"] = double(bytes) * 8.0 / SECONDS / 1000.0;
}

void BM_Abr128Music30s(benchmark::State& state) { run_music(state, 3, 128); }
void BM_FirstVbrV2Music30s(benchmark::State& state) { run_music(state, 2, 2); }

BENCHMARK(BM_Abr128Music30s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FirstVbrV2Music30s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
