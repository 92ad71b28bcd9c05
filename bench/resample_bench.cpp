// Throughput of the sample-rate converter, 48000 -> 44100 Hz, one channel fed as the intake does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "encoder/resample.h"
#include "encoder/state.h"

namespace {

void BM_Resample48000To44100(benchmark::State& s) {
    // Zeroed memory, so every field not set below starts at zero; it must be released with free,
    // not delete.
    EncoderState* st = static_cast<EncoderState*>(std::calloc(1, sizeof(EncoderState)));
    st->cfg.in_rate = 48000;
    st->cfg.out_rate = 44100;
    std::vector<float> in(1152);
    for (size_t i = 0; i < in.size(); i++) in[i] = static_cast<float>(8000.0 * std::sin(0.1 * double(i)));
    float out[1152];
    int64_t produced = 0;
    for (auto _ : s) {
        int pos = 0, used = 0;
        while (pos < 1152) {
            // The converter reports in used how much input it took, and the loop offers the rest
            // again. A block of 1152 samples yields about 1058 outputs.
            const int n = resample_channel(st, out, 1152, in.data() + pos, 1152 - pos, &used, 0);
            benchmark::DoNotOptimize(out[0]);
            produced += n;
            pos += used;
            // Without progress pos would stay put and the loop would never end.
            if (used == 0) break;
        }
    }
    s.counters["samples/s"] = benchmark::Counter(static_cast<double>(produced), benchmark::Counter::kIsRate);
    // Must precede free, while the state is still readable.
    resampler_release(st);
    std::free(st);
}
BENCHMARK(BM_Resample48000To44100);

}  // namespace
