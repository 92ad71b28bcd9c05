#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "analysis/filterbank.h"
#include "encoder/state.h"

// Filterbank plus MDCT of one MPEG-1 stereo frame (four granule-channels) per iteration, on noise;
// the argument is the block type of every granule.
static void BM_FilterbankMdct(benchmark::State& s) {
    auto st = std::make_unique<EncoderState>();
    st->cfg.gr_per_frame = 2;
    st->cfg.out_channels = 2;
    for (float& g : st->polyphase_gain) g = 1.0f;
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) st->side_info.granules[gr][ch].block_type = static_cast<int>(s.range(0));
    uint32_t x = 1u;
    for (int ch = 0; ch < 2; ++ch)
        for (float& v : st->frame_buffer[ch]) {
            x = x * 1664525u + 1013904223u;
            v = static_cast<float>(static_cast<int32_t>(x) >> 16);
        }
    for (auto _ : s) {
        filterbank_mdct(st.get(), st->frame_buffer[0], st->frame_buffer[1]);
        benchmark::DoNotOptimize(st->side_info.granules[1][1].spectrum[100]);
        benchmark::ClobberMemory();
    }
    s.counters["granules_per_s"] = benchmark::Counter(4, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_FilterbankMdct)->Arg(0)->Arg(2);
