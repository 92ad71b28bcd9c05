// Throughput of the encoder fed through its public intake, as the front end feeds it.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <cmath>
#include <vector>

#include "encoder/vorn.h"

namespace {

// One second of a two-tone 44.1 kHz stereo signal, left-justified 32-bit.
void make_signal(std::vector<int32_t>& l, std::vector<int32_t>& r) {
    // One second at 44.1 kHz. In pieces of 1152 samples that is 38 full pieces and a last one of
    // 324.
    const int n = 44100;
    l.resize(n);
    r.resize(n);
    for (int i = 0; i < n; i++) {
        const double t = i / 44100.0;
        // The two amplitudes add up to at most 12000, which stays well inside the 16-bit range, so
        // the multiplication by 65536 cannot overflow int32_t.
        l[i] = static_cast<int32_t>(std::lround(9000.0 * std::sin(2 * M_PI * 440.0 * t) +
                                                3000.0 * std::sin(2 * M_PI * 3300.0 * t))) * 65536;
        r[i] = static_cast<int32_t>(std::lround(9000.0 * std::sin(2 * M_PI * 554.37 * t) +
                                                2000.0 * std::sin(2 * M_PI * 7000.0 * t))) * 65536;
    }
}

// A single encoder lives through all iterations and each iteration feeds one piece, so set-up
// stays outside the timing. Samples are summed from the returned sizes because the piece before
// the wrap is shorter.
void BM_EncodeStereo44k(benchmark::State& state) {
    std::vector<int32_t> l, r;
    make_signal(l, r);
    std::vector<unsigned char> out(147456);
    EncoderParams* h = enc_init();
    enc_set_report_message(h, nullptr);  // both tolerate a null handle
    enc_set_find_replay_gain(h, 1);
    if (h == nullptr || enc_init_params(h) != 0) {
        state.SkipWithError("encoder set-up failed");
        enc_close(h);
        return;
    }
    int pos = 0;
    int64_t samples = 0;
    for (auto _ : state) {
        const int piece = encode_next_piece(h, l, r, pos, out);
        if (piece < 0) {
            state.SkipWithError("intake failed");
            break;
        }
        samples += piece;
    }
    // Runs after the timed loop, and its byte count is dropped because only samples fed are
    // reported.
    enc_encode_flush(h, out.data(), static_cast<int>(out.size()));
    enc_close(h);
    state.SetItemsProcessed(samples);
    state.counters["samples_per_second"] = benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeStereo44k);

}  // namespace

// Supplies main() for the registered benchmarks; a second one in the same executable would clash
// at link time.
BENCHMARK_MAIN();
