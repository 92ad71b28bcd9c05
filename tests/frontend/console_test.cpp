// The console: banner, progress table, bitrate histogram and decode progress, checked on the
// formatting functions directly and on the standard error of the program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/cpu_features.h"
#include "encoder/params.h"
#include "encoder/state.h"
#include "encoder/vorn.h"
#include "frontend/console.h"
#include "frontend/frontend.h"
#include "frontend/mpeg_input.h"
#include "tests/support/wav_writer.h"

// Checks console output from two sides that share only the expected text. ConsoleCapture points
// the global g_console at a stream in memory, calls the drawing functions in this process and
// compares the exact text that take() returns. ConsoleRun writes its WAVE inputs into a temporary
// directory once, runs the built program through a bash script and reads standard error back from
// a file, and refreshes() cuts that text into one entry per redraw. The kind of stream matters in
// both: without a terminal, lines are padded with spaces to 79 columns and redraws follow one
// another in the text, while a terminal gets cursor movement and erase sequences.
const char* simd_path_name();

namespace {

// The program opens its console before anything else prints; the test binary does the same, so
// every test that reads the front end's messages from standard error sees them.
class OpenConsole : public testing::Environment {
public:
    void SetUp() override { console_open(); }
    void TearDown() override { console_close(); }
};
// The variable exists only so that its initialiser registers the environment before main runs the
// tests. GoogleTest takes ownership of the object, so it must not be deleted here.
testing::Environment* const open_console = testing::AddGlobalTestEnvironment(new OpenConsole);

// ---------------------------------------------------------------------------------------------
// Formatting functions, with the console writing into memory.

class ConsoleCapture : public testing::Test {
protected:
    // Starts a capture, or restarts it as another kind of stream in the middle of a test. Only the
    // first call saves g_console, because on later calls it already points at the capture and
    // saving it again would lose the real console. Text not yet taken is dropped with the old
    // buffer.
    void open(int is_terminal = 0, int is_pipe = 0) {
        if (stream_ == nullptr) {
            saved_ = g_console;
        } else {
            // The order matters: the memory stream still owns and may update buffer_ until fclose
            // returns, and only then does the buffer belong to the caller, who must free it.
            std::fclose(stream_);
            std::free(buffer_);
            buffer_ = nullptr;
        }
        stream_ = open_memstream(&buffer_, &size_);
        ASSERT_NE(stream_, nullptr);
        console_open_stream(stream_, is_terminal, is_pipe);
    }
    void SetUp() override { open(); }
    void TearDown() override {
        // The whole saved state goes back first, so that nothing printed while the handle is
        // closed can reach the stream that is about to go away. It also undoes changes a test made
        // to g_console itself, such as clearing initialised.
        g_console = saved_;
        if (handle_) enc_close(handle_);
        std::fclose(stream_);
        std::free(buffer_);
    }
    // Everything written since the last call.
    std::string take() {
        // open_memstream brings buffer_ and size_ up to date only on a flush or close, so the
        // flush must come before the copy. Rewinding then makes the next text overwrite the old
        // from the start, and size_ is zeroed so that a later nonzero value shows that something
        // was flushed since.
        std::fflush(stream_);
        std::string s(buffer_, size_);
        std::rewind(stream_);
        std::fflush(stream_);
        size_ = 0;
        return s;
    }
    // A resolved 44.1 kHz handle (1152 samples per frame).
    EncoderParams* handle(const std::function<void(EncoderParams*)>& setup = {}) {
        // The setup callback runs before enc_init_params, since that is the call that resolves the
        // settings. Call this at most once per test: TearDown closes only the handle stored last.
        handle_ = enc_init();
        enc_set_report_message(handle_, nullptr);
        enc_set_write_id3_auto(handle_, 0);
        if (setup) setup(handle_);
        EXPECT_EQ(enc_init_params(handle_), 0);
        return handle_;
    }

    ConsoleState saved_{};
    HistogramState histogram_{};
    FILE* stream_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
    EncoderParams* handle_ = nullptr;
};

// A negative count gives an empty string instead of wrapping to a huge size_t, so padded() leaves
// a text longer than 79 columns as it is.
std::string repeat(char c, int n) { return std::string(static_cast<size_t>(n > 0 ? n : 0), c); }

// A drawn line: its text padded with spaces to 79 columns.
std::string padded(const std::string& text) { return "\n" + text + repeat(' ', 79 - static_cast<int>(text.size())); }

using ConsoleFormat = ConsoleCapture;

TEST_F(ConsoleFormat, DurationForms) {
    // The first forms fill eight columns before the terminator: 3725 s is 1 h, 2 min and 5 s. From
    // 360000 s, which is 100 hours, only whole hours are shown. Negative and NaN times count as
    // zero. The clamped maximum, 4294967295 / 3600 = 1193046 hours, is one column wider than the
    // rest.
    const struct {
        double seconds;
        char terminator;
        const char* text;
    } cases[] = {
        {0, '|', "    0:00|"},
        {59.9, '/', "    0:59/"},
        {3725, '|', " 1:02:05|"},
        {359999, ' ', "99:59:59 "},
        {360000, '|', "   100 h|"},
        {-5, '|', "    0:00|"},
        {std::nan(""), '|', "    0:00|"},
        {1e12, '|', "1193046 h|"},  // clamped to 4294967295 s
    };
    for (const auto& c : cases) {
        print_duration(c.seconds, c.terminator);
        EXPECT_EQ(take(), c.text) << c.seconds;
    }
}

TEST_F(ConsoleFormat, CursorMovesOnlyOnATerminal) {
    console_cursor_up(3);
    EXPECT_EQ(take(), "");  // a file
    open(1, 0);
    console_cursor_up(3);
    EXPECT_EQ(take(), "\r\033[3A");
    // Zero and negative distances must write nothing at all, not even the carriage return.
    console_cursor_up(0);
    console_cursor_up(-2);
    EXPECT_EQ(take(), "");
    open(0, 1);
    console_cursor_up(3);
    EXPECT_EQ(take(), "");
    // With the console marked as not open, printing reports 0 characters and the cursor call is
    // silent, although the stream behind it is still valid.
    g_console.initialised = 0;
    EXPECT_EQ(console_print("x"), 0);
    console_cursor_up(3);
    EXPECT_EQ(take(), "");
}

// Ordinary output waits for the next refresh; errors reach the stream at once.
TEST_F(ConsoleFormat, ErrorsAreNotHeldBack) {
    console_print("table");
    // size_ is read directly because take() would flush and hide the difference. It stays 0 while
    // the text sits in the stream's own buffer. The error then pushes out the waiting text along
    // with its own, in the order written.
    EXPECT_EQ(size_, 0u);
    console_error("bad input\n");
    EXPECT_EQ(std::string(buffer_, size_), "tablebad input\n");
}

TEST_F(ConsoleFormat, PositionLine) {
    EncoderParams* h = handle();
    histogram_init(&histogram_, h, 128, 128);
    // The time left is the remaining frames times 1152 / 44100 s: 750 frames give 19.59 s, shown
    // cut down as 00:19. The label takes 5 of the 79 columns and leaves 74 for dashes, 19 before
    // it and 55 after. The hours form takes 7 columns, which leaves 72.
    const struct {
        int estimate, frames;
        std::string line;
    } cases[] = {
        // 750 frames left = 19.6 s; 74 columns split ceil(250 * 74 / 1000) = 19 before the label.
        {1000, 250, "\n" + repeat('-', 19) + "00:19" + repeat('-', 55)},
        {0, 0, "\n" + repeat(' ', 79)},
        {1000, 1000, "\n" + repeat('-', 79)},  // at the end the label turns into dashes
        {10, 20, "\n" + repeat('-', 79)},      // frames beyond the estimate
        {200000, 0, "\n1:27:04" + repeat('-', 72)},  // 5224.5 s left: the hours form
    };
    for (const auto& c : cases) {
        draw_position_line(&histogram_, h, c.estimate, c.frames);
        EXPECT_EQ(take(), c.line) << c.estimate << " " << c.frames;
    }
    // The count grows by one for each call and is not reset between draws, so the five cases add
    // up to 5.
    EXPECT_EQ(histogram_.lines_drawn, 5);

    open(1, 0);
    histogram_init(&histogram_, h, 128, 128);
    draw_position_line(&histogram_, h, 1000, 250);
    // On a terminal the line ends with the sequence that erases to the end of the line.
    EXPECT_EQ(take(), "\n" + repeat('-', 19) + "00:19" + repeat('-', 55) + "\033[K");
}

TEST_F(ConsoleFormat, ModeTableShowsOnlyUsedColumns) {
    // The fields are filled by hand, so no encoder handle is needed. The counts for intensity
    // stereo, switched and mixed blocks stay zero, and their columns must disappear from the
    // heading and the figures alike. The percentages come from the counts that are set: 60 of 100
    // gives 60.0.
    histogram_ = {};
    histogram_.average_kbps = 170.66;
    histogram_.lr = 60;
    histogram_.ms = 40;
    histogram_.long_blocks = 90;
    histogram_.short_blocks = 10;
    draw_mode_table(&histogram_);
    EXPECT_EQ(take(), padded("   kbps        LR    MS  %     long  short %") +
                          padded("  170.7       60.0  40.0        90.0  10.0"));
    EXPECT_EQ(histogram_.lines_drawn, 2);

    // With no frames counted, the table keeps its two lines and shows 0.0 kbps with bare percent
    // signs. Clearing the struct also resets lines_drawn.
    histogram_ = {};
    open(1, 0);
    draw_mode_table(&histogram_);
    EXPECT_EQ(take(), "\n   kbps      %     %\033[K\n    0.0" + repeat(' ', 11) + "\033[K");
}

// Bars, the forced range of rows and the figures of the table, from a stream's statistics.
TEST_F(ConsoleFormat, HistogramRowsAndFigures) {
    EncoderParams* h = handle([](EncoderParams* p) { enc_set_vbr_mode(p, 4); });
    EncoderState* st = h->state;
    // Bitrate indices of MPEG-1: 9 = 128, 10 = 160, 14 = 320 kbps. Columns: LR, LR+I, MS, MS+I, total.
    const int rows[][6] = {{9, 10, 0, 0, 0, 10}, {10, 15, 0, 15, 0, 30}, {14, 0, 0, 5, 0, 5}};
    for (const auto& r : rows)
        for (int m = 0; m < 5; m++) {
            // Row 15 holds the sums over all bitrates and the percentages depend on it, so it is
            // built up together with the single rows: 25 left/right and 20 mid/side frames out of
            // 45 give 55.6 and 44.4. The average is (10 * 128 + 30 * 160 + 5 * 320) / 45 = 170.7
            // kbps.
            st->bitrate_mode_histogram[r[0]][m] = r[m + 1];
            st->bitrate_mode_histogram[15][m] += r[m + 1];
        }
    // The last entry is the total, 94. The switch column adds entries 1 and 3, so 5 + 5 = 10 gives
    // 10.6 %, while 80 long blocks give 85.1 % and 4 short blocks give 4.3 %.
    const int blocks[6] = {80, 5, 4, 5, 0, 94};
    for (int t = 0; t < 6; t++) st->bitrate_block_histogram[15][t] = blocks[t];

    // The range 128 to 256 forces five rows, even the empty ones from 192 to 256. The 320 row lies
    // outside it and appears only because it has frames. Six rows, the position line and the two
    // lines of the table make the 9 lines counted below.
    histogram_init(&histogram_, h, 128, 256);
    draw_histogram(&histogram_, h);
    // 45 frames: two digits, 70 columns of bar, peak 30; bars ceil(count * 70 / 30), the
    // left/right share drawn with '%'.
    const std::string expected = padded("128 [10] " + repeat('%', 24)) +
                                 padded("160 [30] " + repeat('%', 35) + repeat('*', 35)) +
                                 padded("192 [ 0] ") + padded("224 [ 0] ") + padded("256 [ 0] ") +
                                 padded("320 [ 5] " + repeat('*', 12)) + "\n" + repeat('-', 79) +
                                 padded("   kbps        LR    MS  %     long switch short %") +
                                 padded("  170.7       55.6  44.4        85.1  10.6   4.3");
    EXPECT_EQ(take(), expected);
    EXPECT_EQ(histogram_.lines_drawn, 9);

    // A single bitrate outside the forced range draws no row at all.
    std::memset(st->bitrate_mode_histogram, 0, sizeof st->bitrate_mode_histogram);
    // Column 4 is the total of its row, so it has to be set together with column 0, in the single
    // row and in the sums. Three lines are then left: the position line and the two lines of the
    // table.
    st->bitrate_mode_histogram[1][0] = st->bitrate_mode_histogram[1][4] = 7;
    st->bitrate_mode_histogram[15][0] = st->bitrate_mode_histogram[15][4] = 7;
    histogram_init(&histogram_, h, 128, 0);
    draw_histogram(&histogram_, h);
    const std::string one = take();
    EXPECT_EQ(one.find(" [7]"), std::string::npos) << one;
    EXPECT_EQ(histogram_.lines_drawn, 3);
}

TEST_F(ConsoleFormat, DecodeProgressLine) {
    MpegInputInfo info = {};
    info.bitrate = 128;
    info.mode = 1;
    // Eight spaces wipe what a longer earlier line may have left behind, and eight backspaces
    // bring the cursor back to the end of the text.
    const std::string tail = "        \b\b\b\b\b\b\b\b";
    // In mode 1, joint stereo, bit 1 of the extension means mid/side and bit 0 means intensity.
    // The first update after a start shows the change itself, LMSR and a small i, and the second
    // shows the settled state, MS and a capital I. In mode 0 the extension is ignored, as the case
    // with value 2 shows.
    const struct {
        int mode, extension;
        const char* first;
        const char* later;
    } cases[] = {
        {1, 2, "  LMSR   ", "   MS    "},
        {1, 3, "  LMSR  i", "   MS   I"},
        {1, 1, "  L  R  i", "  L  R  I"},
        {1, 0, "  L  R   ", "  L  R   "},
        {0, 2, "         ", "         "},
    };
    for (const auto& c : cases) {
        info.mode = c.mode;
        info.mode_extension = c.extension;
        // 10 frames of samples: (11520 + 576) mod 1152 = 576 left over, so 11 frames with the padding.
        DecodeProgress d = decode_progress_start(11520, 1152);
        EXPECT_EQ(d.total_frames, 11);
        decode_progress_update(&d, &info, 1152);
        EXPECT_EQ(take(), std::string("\rFrame#     2/11     128 kbps") + c.first + tail);
        decode_progress_update(&d, &info, 1152);
        EXPECT_EQ(take(), std::string("\rFrame#     3/11     128 kbps") + c.later + tail);
    }
    DecodeProgress unknown = decode_progress_start(0xFFFFFFFFu, 0);  // no length, no frame size
    EXPECT_EQ(unknown.total_frames, 0);
    EXPECT_EQ(unknown.frame_size, 1152);
    // With no known length the total cannot stay at 0 once frames are counted: 2304 samples are
    // two frames, and the total is raised to match, giving 2/2.
    decode_progress_update(&unknown, &info, 2304);
    EXPECT_EQ(take().substr(0, 20), "\rFrame#     2/2     ");
    DecodeProgress layer1 = decode_progress_start(3840, 384);
    // A frame size of 384 is divided out directly, 3840 / 384 = 10. Adding the 576 samples used in
    // the cases above would give 12.
    EXPECT_EQ(layer1.total_frames, 10);
    decode_progress_end(&layer1);
    EXPECT_EQ(take(), "\n");
}

// ---------------------------------------------------------------------------------------------
// The program's standard error.

struct RunResult {
    // Stays -1 when the program did not exit by itself, for example when a signal ended it.
    int status = -1;
    std::string err;
};

class ConsoleRun : public testing::Test {
public:
    // Runs once for the whole suite, so the inputs are shared and must not be changed by a test.
    // Each run overwrites run.sh and stderr.txt in this directory, so a result has to be read
    // before the next run starts.
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/vorn_console_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        write_wave("short.wav", 44100, 2, 22050);
        write_wave("second.wav", 44100, 2, 44100);
        write_wave("long16k.wav", 16000, 1, 16000 * 15);  // about 420 frames of 576 samples
    }
    static void TearDownTestSuite() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    static void write_wave(const std::string& name, int rate, int channels, int frames) {
        std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
        // The fixed seed makes the samples the same on every run, which keeps frame counts and
        // bitrates repeatable. The top eight bits give noise from -128 to 127 over a tone of
        // amplitude 8000, so the sum stays well inside 16 bits. Each channel has its own pitch,
        // 440 and 550 Hz, so left and right differ.
        uint32_t noise = 1;
        for (int i = 0; i < frames; i++) {
            for (int c = 0; c < channels; c++) {
                noise = noise * 1664525u + 1013904223u;
                const double tone = 8000.0 * std::sin(2 * M_PI * (440.0 + 110 * c) * i / rate);
                pcm[static_cast<size_t>(i) * channels + c] =
                    static_cast<int16_t>(tone + static_cast<int>(noise >> 24) - 128);
            }
        }
        ASSERT_TRUE(vorn_test::write_file(dir_ + "/" + name, vorn_test::wave16(pcm, channels, rate)));
    }

    // Runs a bash command line in the work directory; VORN stands for the program. Standard
    // error goes to a file, so the console is neither a terminal nor a pipe.
    static RunResult run(const std::string& args) {
        // The search starts again from the front after each replacement, so VORN_BINARY must not
        // contain the placeholder text itself.
        std::string line = args;
        for (size_t p; (p = line.find("VORN")) != std::string::npos;) line.replace(p, 4, VORN_BINARY);
        // The unnamed ofstream is destroyed at the end of this statement, so the script is
        // complete on disk before bash reads it. Dropping VORNOPT keeps the user's default options
        // out of the expected text, and the thread count of 16 is the "max 16" that the banner
        // test looks for. The redirection is appended last, so in a pipeline it would catch only
        // the last command.
        std::ofstream(dir_ + "/run.sh") << "unset VORNOPT\nexport OMP_NUM_THREADS=16\ncd '" << dir_ << "'\n"
                                        << line << " 2> stderr.txt\n";
        RunResult r;
        const int st = std::system(("bash '" + dir_ + "/run.sh'").c_str());
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        std::ifstream f(dir_ + "/stderr.txt", std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        r.err = ss.str();
        return r;
    }

    // The lines every banner starts with on this machine and build.
    static std::string banner_head(bool simd) {
        // The version and date are written out here, so they have to be changed together with the
        // program's own banner.
        std::string s = std::string("VORN 3.101 (beta 3, May  8 2026) 64bits (") + enc_get_project_address() + ")\n" +
                        "Adds: SSE2/AVX2/AVX-512 kernels, constrained VBR (" + enc_get_project_address() + ")\n";
        const CpuFeatures bits = probe_cpu_features(1);
        // The three SIMD lines are left out when the kernels are switched off or when the probe
        // finds no features.
        if (!simd || bits == 0) return s;
        // The kernel the program picks is the one a resolved handle picks here.
        EncoderParams* h = enc_init();
        enc_set_report_message(h, nullptr);
        enc_set_write_id3_auto(h, 0);
        enc_init_params(h);
        enc_close(h);
        const char* names[] = {"MMX", "3DNow!", "SSE", "SSE2", "AVX2", "AVX512F"};
        std::string list;
        // The order of names must match the bits of CpuFeatures, since bit b selects names[b].
        for (int b = 0; b < 6; b++)
            if (bits & (1 << b)) list += (list.empty() ? "" : ", ") + std::string(names[b]);
        return s + "SIMD baseline: x64 (SSE2 required)\nSIMD path in use: " + simd_path_name() +
               "\nCPU features: " + list + "\n";
    }

    static std::string dir_;
};

std::string ConsoleRun::dir_;

// The banner and configuration lines (with -S the banner is all that is printed).
TEST_F(ConsoleRun, BannerAndConfiguration) {
    const std::string head = banner_head(true);
#ifdef VORN_HAVE_OPENMP
    const std::string omp_state = "enabled (OpenMP max 16, VORN cap 4)\n";
#else
    const std::string omp_state = "disabled (built without OpenMP)\n";
#endif
    const std::string vbr_omp = "VBR Quantizer OpenMP: " + omp_state;
    const std::string names = "Encoding short.wav to out.mp3\n";
    const std::string long_name = std::string(70, 'n') + ".mp3";
    // All of standard error must equal head followed by lines, so an extra, missing or reordered
    // message fails the case. The factor in brackets is the PCM rate over the bitrate: 44100 * 2 *
    // 16 bits is 1411.2 kbps, which gives 11x at 128, 8.8x at 160 and 3.2x at 448. With -F the
    // mode line goes in before the SIMD block, or at the end of the head when there is none.
    const struct {
        const char* args;
        std::string head, lines;
    } cases[] = {
        {"-b 128", head,
         "Using polyphase lowpass filter, transition band: 16538 Hz - 17071 Hz\n" + names +
             "Encoding as 44.1 kHz j-stereo MPEG-1 Layer III (11x) 128 kbps qval=3\n"},
        {"--abr 160", head,
         "ABR Huffman OpenMP: " + omp_state +
             "Using polyphase lowpass filter, transition band: 17249 Hz - 17782 Hz\n" + names +
             "Encoding as 44.1 kHz j-stereo MPEG-1 Layer III (8.8x) average 160 kbps qval=3\n"},
        {"-V 2", head,
         vbr_omp + "Using polyphase lowpass filter, transition band: 18671 Hz - 19205 Hz\n" + names +
             "Encoding as 44.1 kHz j-stereo MPEG-1 Layer III VBR(q=2)\n"},
        {"-F -V 4 -b 128", head.substr(0, head.find("SIMD baseline")) +
                               "Mode: constrained VBR (strict minimum enabled)\n" +
                               head.substr(head.find("SIMD baseline") == std::string::npos ? head.size()
                                                                                          : head.find("SIMD baseline")),
         vbr_omp + "Using polyphase lowpass filter, transition band: 17249 Hz - 17782 Hz\n" + names +
             "Encoding as 44.1 kHz j-stereo MPEG-1 Layer III VBR(q=4)\n"},
        {"-m m -b 64", head,
         "Autoconverting from stereo to mono. Setting encoding to mono mode.\n"
         "Using polyphase lowpass filter, transition band: 16538 Hz - 17071 Hz\n" + names +
             "Encoding as 44.1 kHz single-ch MPEG-1 Layer III (11x)  64 kbps qval=3\n"},
        {"--resample 22 -b 64", head,
         "Resampling:  input 44.1 kHz  output 22.05 kHz\n"
         "Using polyphase lowpass filter, transition band: 10758 Hz - 11025 Hz\n" + names +
             "Encoding as 22.05 kHz j-stereo MPEG-2 Layer III (11x)  64 kbps qval=3\n"},
        {"--resample 11 -b 32", head,
         "Resampling:  input 44.1 kHz  output 11.025 kHz\n"
         "Using polyphase lowpass filter, transition band:  5379 Hz -  5512 Hz\n" + names +
             "Encoding as 11.025 kHz j-stereo MPEG-2.5 Layer III (11x)  32 kbps qval=3\n"},
        {"--lowpass 10 --highpass 1", head,
         "Using polyphase highpass filter, transition band:   711 Hz -  1245 Hz\n"
         "Using polyphase lowpass filter, transition band: 10136 Hz - 10669 Hz\n" + names +
             "Encoding as 44.1 kHz j-stereo MPEG-1 Layer III (11x) 128 kbps qval=3\n"},
        {"--lowpass -1 -b 128", head,
         "polyphase lowpass filter disabled\n" + names +
             "Encoding as 44.1 kHz j-stereo MPEG-1 Layer III (11x) 128 kbps qval=3\n"},
        {"--freeformat -b 448", head,
         "Using polyphase lowpass filter, transition band: 20094 Hz - 20627 Hz\n"
         "Warning: many decoders cannot handle free format bitstreams\n"
         "Warning: many decoders cannot handle free format bitrates >320 kbps (see documentation)\n" + names +
             "Encoding as 44.1 kHz j-stereo MPEG-1 Layer III (3.2x) 448 kbps qval=3\n"},
        {"--noasm sse -b 128", banner_head(false),
         "Using polyphase lowpass filter, transition band: 16538 Hz - 17071 Hz\n" + names +
             "Encoding as 44.1 kHz j-stereo MPEG-1 Layer III (11x) 128 kbps qval=3\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(std::string("VORN -S ") + c.args + " short.wav out.mp3");
        EXPECT_EQ(r.status, 0) << c.args;
        EXPECT_EQ(r.err, c.head + c.lines) << c.args;
    }
    // Names too long for one line, and standard input (which also silences the progress).
    RunResult r = run("VORN -S -b 128 short.wav " + long_name);
    EXPECT_NE(r.err.find("Encoding short.wav\n      to " + long_name + "\n"), std::string::npos) << r.err;
    r = run("VORN -b 128 - out.mp3 < short.wav");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("\nEncoding <stdin> to out.mp3\nEncoding as 44.1 kHz"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Frame"), std::string::npos) << r.err;
}

TEST_F(ConsoleRun, VerbosityLevels) {
    const char* banner = "VORN 3.101";
    const char* progress = "\r    Frame          |  CPU time/estim | REAL time/estim | play/CPU |    ETA \n";
    const char* histogram = "\n   kbps    ";
    const char* internals = "\nmisc:\n\n\tscaling: ";
    const char* tag_note = "Writing VORN Tag...done\n";
    const char* reader = "Could not find \"missing.wav\".\n";
    // Each case is checked against all six markers, so what is not listed must be absent. The last
    // two cases separate the quiet options: the error about a missing file still appears with
    // --silent but not with --quiet.
    const struct {
        const char* args;
        std::vector<const char*> shown;
    } cases[] = {
        {"-b 128 short.wav out.mp3", {banner, progress, histogram, tag_note}},
        {"--brief -b 128 short.wav out.mp3", {banner, progress, histogram, tag_note}},
        {"--nohist -b 128 short.wav out.mp3", {banner, progress, tag_note}},
        {"--verbose -b 128 short.wav out.mp3", {banner, progress, histogram, internals, tag_note}},
        {"-S -b 128 short.wav out.mp3", {banner}},
        {"-b 128 - out.mp3 < short.wav", {banner}},
        {"--silent -b 128 short.wav out.mp3", {}},
        {"--quiet -b 128 short.wav out.mp3", {}},
        {"--silent missing.wav out.mp3", {reader}},
        {"--quiet missing.wav out.mp3", {}},
    };
    for (const auto& c : cases) {
        const RunResult r = run(std::string("VORN ") + c.args);
        for (const char* marker : {banner, progress, histogram, internals, tag_note, reader}) {
            bool want = false;
            // Comparing pointers is enough, because the lists hold the very variables that the
            // loop goes through.
            for (const char* s : c.shown) want = want || s == marker;
            EXPECT_EQ(r.err.find(marker) != std::string::npos, want) << c.args << ": " << marker << "\n" << r.err;
        }
    }
    // The internals follow the banner at once.
    const RunResult r = run("VORN --verbose -b 128 short.wav out.mp3");
    EXPECT_NE(r.err.find("128 kbps qval=3\n\nmisc:\n"), std::string::npos);
}

// One refresh of the display: the status line and the lines drawn under it.
struct Refresh {
    int frame;  // -1 for the column header
    std::string status;
    std::vector<std::string> lines;
};

// Splits the progress part of standard error at its carriage returns.
std::vector<Refresh> refreshes(const std::string& err) {
    std::vector<Refresh> out;
    size_t begin = err.find('\r');
    if (begin == std::string::npos) return out;
    size_t end = err.find("\nWriting VORN Tag");
    // The text begins at the first carriage return and stops before the tag note, which leaves out
    // the banner and anything printed after the encoding.
    std::string text = err.substr(begin, (end == std::string::npos ? err.size() : end) - begin);
    if (!text.empty() && text.back() == '\n') text.pop_back();  // the line feed after the last refresh
    std::vector<std::string> chunks;
    for (size_t p = 0; p < text.size();) {
        // The search starts one past p because text[p] is itself the carriage return that opens
        // the chunk. The last chunk runs to the end of the text and sets p so that the loop stops.
        const size_t q = text.find('\r', p + 1);
        chunks.push_back(text.substr(p + 1, (q == std::string::npos ? text.size() : q) - p - 1));
        p = q == std::string::npos ? text.size() : q;
    }
    for (const std::string& chunk : chunks) {
        Refresh r;
        std::stringstream ss(chunk);
        std::getline(ss, r.status, '\n');
        for (std::string line; std::getline(ss, line, '\n');) r.lines.push_back(line);
        // The column header becomes an entry with frame -1. The chunk after it has an empty status
        // line and holds only the first drawing, so its lines are moved into the header's entry
        // instead of making an entry of their own. For other chunks the frame is the number at the
        // start of the status line.
        if (r.status.rfind("    Frame", 0) == 0) {
            r.frame = -1;
            r.lines.clear();  // the second header line is the table's empty first row
        } else if (r.status.empty() && !out.empty() && out.back().frame == -1) {
            out.back().lines = r.lines;  // the drawing of the first refresh
            continue;
        } else {
            r.frame = std::atoi(r.status.c_str());
        }
        out.push_back(r);
    }
    return out;
}

TEST_F(ConsoleRun, RefreshByFrameCount) {
    const RunResult r = run("VORN -b 32 long16k.wav out.mp3");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Refresh> list = refreshes(r.err);
    ASSERT_GE(list.size(), 3u) << r.err;
    EXPECT_EQ(list.front().frame, -1);
    std::set<int> frames;
    // Frames may repeat but never go back. The comparison starts at the second entry, and the
    // header's -1 is below any real frame.
    for (size_t i = 1; i < list.size(); i++) {
        EXPECT_GE(list[i].frame, list[i - 1].frame);
        frames.insert(list[i].frame);
    }
    const int last = list.back().frame;
    EXPECT_GT(last, 400);
    EXPECT_NE(list.back().status.find("(100%)|"), std::string::npos) << list.back().status;
    // A refresh at frame 0 is allowed but not required. After that, only multiples of 100 and the
    // final frame may appear: 240000 samples in frames of 576 are about 417 frames, so 400 is the
    // last multiple.
    frames.erase(0);
    EXPECT_EQ(frames, (std::set<int>{100, 200, 300, 400, last}));
    // Every status line keeps the columns of the header.
    const std::string header = "    Frame          |  CPU time/estim | REAL time/estim | play/CPU |    ETA ";
    const auto bars = [](const std::string& line) {
        std::vector<size_t> at;
        for (size_t i = 0; i < line.size(); i++)
            if (line[i] == '|') at.push_back(i);
        return at;
    };
    for (size_t i = 1; i < list.size(); i++) EXPECT_EQ(bars(list[i].status), bars(header)) << list[i].status;
}

TEST_F(ConsoleRun, RefreshByTimeStillShowsFramesZeroAndNine) {
    const RunResult r = run("VORN --disptime 1000 -b 128 short.wav out.mp3");
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<int> frames;
    const std::vector<Refresh> list = refreshes(r.err);
    for (const Refresh& x : list) frames.insert(x.frame);
    ASSERT_FALSE(list.empty());
    // The interval is far longer than encoding half a second of audio takes, so no refresh is due
    // to the clock. What remains is the header, the two fixed early frames and the final one.
    EXPECT_EQ(frames, (std::set<int>{-1, 0, 9, list.back().frame})) << r.err;
}

TEST_F(ConsoleRun, HistogramRowsOfConstantAndVariableBitrate) {
    const auto is_row = [](const std::string& line) {
        // A row looks like "128 [10] ", with the bracket in column 4 after a bitrate three
        // characters wide. The length test protects these indexes and the offset of 5 where the
        // count is read.
        return line.size() > 5 && line[3] == ' ' && line[4] == '[';
    };
    // Constant bitrate: no rows, only the position line and the two-line table.
    RunResult r = run("VORN -b 128 second.wav out.mp3");
    std::vector<Refresh> list = refreshes(r.err);
    ASSERT_GE(list.size(), 2u) << r.err;
    for (const Refresh& x : list) {
        // The header's entry is checked too, because refreshes() has given it the lines of the
        // first drawing.
        ASSERT_EQ(x.lines.size(), 3u) << x.status;
        for (const std::string& line : x.lines) EXPECT_EQ(line.size(), 79u) << "[" << line << "]";
        EXPECT_EQ(x.lines[1].rfind("   kbps  ", 0), 0u) << x.lines[1];
    }
    EXPECT_EQ(list.back().lines[2].rfind("  128.0 ", 0), 0u) << list.back().lines[2];
    EXPECT_EQ(list.back().lines[0], repeat('-', 79));

    // VBR between 128 and 256 kbps: those rows are always there, in order, even while empty;
    // any other row has frames.
    r = run("VORN -V 4 -b 128 -B 256 second.wav out.mp3");
    list = refreshes(r.err);
    ASSERT_GE(list.size(), 2u) << r.err;
    for (const Refresh& x : list) {
        std::vector<int> forced;
        for (const std::string& line : x.lines) {
            if (!is_row(line)) continue;
            EXPECT_EQ(line.size(), 79u) << "[" << line << "]";
            const int kbps = std::atoi(line.c_str());
            const int count = std::atoi(line.c_str() + 5);
            if (kbps >= 128 && kbps <= 256) forced.push_back(kbps);
            else EXPECT_GT(count, 0) << line;
        }
        // This compares order as well as content, so a forced row that is missing, doubled or out
        // of place in any single refresh fails.
        EXPECT_EQ(forced, (std::vector<int>{128, 160, 192, 224, 256})) << x.status;
        ASSERT_GE(x.lines.size(), 3u);
        EXPECT_EQ(x.lines[x.lines.size() - 2].rfind("   kbps  ", 0), 0u);
    }
}

}  // namespace
