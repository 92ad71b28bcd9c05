// Throughput of the bit writer: Huffman-sized code words, and whole frames of ancillary fill.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bitstream/bitstream.h"
#include "encoder/state.h"

namespace {

// Fills in by hand the configuration fields the bit writer works from, so no full encoder set-up
// runs. The caller owns the state, but must pair it with free_bit_buffer before it goes out of
// scope.
std::unique_ptr<EncoderState> writer_state() {
    auto st = std::make_unique<EncoderState>();
    EncoderConfig& c = st->cfg;
    c.version = 1;
    c.out_rate = 44100;
    c.gr_per_frame = 2;
    c.out_channels = 2;
    c.stereo_mode = 1;
    c.side_info_bytes = 36;
    c.average_bitrate = 128;
    // Computed from the configuration itself, so it has to follow the assignments above.
    c.max_frame_buffer_bits = max_frame_buffer_bits(&c, 0);
    st->bitrate_index = 9;
    init_bit_buffer(st.get());
    return st;
}

void BM_PutBitsCodeWords(benchmark::State& s) {
    auto st = writer_state();
    std::vector<unsigned char> out(BIT_BUFFER_BYTES);
    int64_t bits = 0;
    for (auto _ : s) {
        for (int i = 0; i < 4096; i++) {
            // Since 7 and 19 share no factor, every 19 successive values of i give each length
            // once, in mixed order: 1, 8, 15, 3, 10 and so on.
            const int n = 1 + (i * 7) % 19;  // code words of 1 to 19 bits
            put_bits(st.get(), 0x2A5A5u + i, n);
            bits += n;
        }
        // Draining in each pass keeps the roughly 5 KB of words just written from piling up across
        // iterations.
        benchmark::DoNotOptimize(copy_frame_bytes(st.get(), out.data(), static_cast<int>(out.size()), 0));
    }
    s.counters["Mbit/s"] = benchmark::Counter(static_cast<double>(bits) / 1e6, benchmark::Counter::kIsRate);
    free_bit_buffer(st.get());
}
BENCHMARK(BM_PutBitsCodeWords);

void BM_FormatFillFrame(benchmark::State& s) {
    auto st = writer_state();
    std::vector<unsigned char> out(8192);
    for (auto _ : s) {
        // No granule data is coded: whatever the frame holds beyond its 36 * 8 = 288 side-info
        // bits is declared as drain.
        st->side_info.resv_drain_post = frame_bits(st.get()) - 8 * st->cfg.side_info_bytes;
        format_frame(st.get());
        benchmark::DoNotOptimize(copy_frame_bytes(st.get(), out.data(), static_cast<int>(out.size()), 1));
    }
    s.SetItemsProcessed(s.iterations());
    free_bit_buffer(st.get());
}
BENCHMARK(BM_FormatFillFrame);

}  // namespace
