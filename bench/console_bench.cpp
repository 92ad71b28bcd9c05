// Encoding speed with the progress display as the program runs it: the default display (table
// and histogram, refreshed every 100 frames), the same on a terminal (cursor movement), and -S.
// The console writes to /dev/null, so the figures hold the formatting but no terminal.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "encoder/vorn.h"
#include "frontend/console.h"
#include "frontend/frontend.h"

namespace {

// The values double as the benchmark argument, which is cast straight back to this type.
enum Display { DISPLAY_DEFAULT = 0, DISPLAY_TERMINAL = 1, DISPLAY_SILENT = 2 };

// Both tones complete whole cycles in the one second generated (440 and 660), so encode_next_piece
// can wrap to the start without a click. The factor 65536 moves a 16-bit amplitude into the upper
// half of the 32-bit sample.
void make_signal(std::vector<int32_t>& l, std::vector<int32_t>& r) {
    const int n = 44100;
    l.resize(n);
    r.resize(n);
    for (int i = 0; i < n; i++) {
        const double t = i / 44100.0;
        l[i] = static_cast<int32_t>(std::lround(9000.0 * std::sin(2 * M_PI * 440.0 * t))) * 65536;
        r[i] = static_cast<int32_t>(std::lround(7000.0 * std::sin(2 * M_PI * 660.0 * t))) * 65536;
    }
}

void BM_EncodeWithDisplay(benchmark::State& state) {
    const Display display = static_cast<Display>(state.range(0));
    FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    // g_console is shared by the whole process, so it is copied here and put back before the sink
    // closes; otherwise it would go on referring to a closed stream.
    const ConsoleState saved_console = g_console;
    console_open_stream(sink, display == DISPLAY_TERMINAL, 0);
    FrontEndOptions options;
    frontend_options_defaults(&options);
    options.verbosity = display == DISPLAY_SILENT ? 5 : 0;
    options.show_histogram = display == DISPLAY_SILENT ? 0 : 1;
    options.display_interval = 0;
    // Being static, the display keeps its contents between calls, and the library may call this
    // function several times while it settles the iteration count. The assignment below therefore
    // resets it, and the options pointer is set anew to this call's local object.
    static ProgressDisplay progress;
    progress = ProgressDisplay{};
    progress.options = &options;

    std::vector<int32_t> l, r;
    make_signal(l, r);
    std::vector<unsigned char> out(147456);
    EncoderParams* h = enc_init();
    enc_set_report_message(h, nullptr);
    enc_set_write_id3_auto(h, 0);
    enc_set_vbr_mode(h, 4);
    if (h == nullptr || enc_init_params(h) != 0) {
        state.SkipWithError("encoder set-up failed");
    } else {
        print_encoding_banner(&progress, h, "in.wav", "out.mp3");
        int pos = 0;
        int64_t samples = 0;
        for (auto _ : state) {
            // Called before each piece inside the timed loop, so the measured time includes the
            // display's work as well as the encoding.
            progress_update(&progress, h);
            const int piece = encode_next_piece(h, l, r, pos, out);
            if (piece < 0) {
                state.SkipWithError("intake failed");
                break;
            }
            samples += piece;
        }
        progress_finish(&progress, h);
        state.SetItemsProcessed(samples);
        state.counters["samples_per_second"] =
            benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
    }
    // Reached after a failed set-up too, so both branches share one clean-up.
    enc_close(h);
    std::fflush(sink);
    g_console = saved_console;
    std::fclose(sink);
}
BENCHMARK(BM_EncodeWithDisplay)
    ->ArgName("display")  // 0 default, 1 default on a terminal, 2 -S
    ->Arg(DISPLAY_DEFAULT)
    ->Arg(DISPLAY_TERMINAL)
    ->Arg(DISPLAY_SILENT);

}  // namespace
