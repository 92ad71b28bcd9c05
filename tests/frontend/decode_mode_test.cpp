// Decode mode through the program: WAVE output of the exact decoded length, its header sizes,
// the console lines, standard output and pipes, headerless output, bad MPEG input; and round trips
// of our own streams (decode, and re-encode keeping length and alignment).
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/vorn.h"
#include "frontend/decode_mode.h"
#include "tests/support/decode.h"
#include "tests/support/mpeg_fixtures.h"
#include "tests/support/wav_writer.h"

using namespace vorn_test;
namespace fx = vorn_test::mpeg;

namespace {

// The result of one run, from which tests judge both the exit status and the console text.
struct VornRun {
    int status = -1;  // exit status, -1 when the process did not exit normally
    std::string messages;  // standard error
};

// Runs the program through the shell: `redirect` may add "<in", ">out" or a leading pipe.
VornRun vorn(const TempDir& dir, const std::string& args, const std::string& pipe_from = "",
         const std::string& stdout_to = "") {
    // The log is overwritten by each run in the same directory, so the messages returned belong to
    // the latest run.
    std::string log = dir.file("stderr.txt");
    // Going through cat gives the program a real pipe, which cannot seek; a plain redirection
    // would hand it a seekable file. The shell reports the status of the last command in the
    // pipeline, which is the program and not cat.
    std::string cmd = pipe_from.empty() ? "" : "cat '" + pipe_from + "' | ";
    cmd += std::string("'") + VORN_BINARY + "' " + args;
    // Standard output is thrown away unless a test asks for it, so audio written there cannot mix
    // with the test's own output.
    cmd += stdout_to.empty() ? " >/dev/null" : " >'" + stdout_to + "'";
    cmd += " 2>'" + log + "'";
    VornRun r;
    int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    Bytes text = read_file(log);
    r.messages.assign(text.begin(), text.end());
    return r;
}

// Single quotes keep spaces and special characters literal. The text must not itself contain a
// single quote, which would end the word early.
std::string shell_word(const std::string& s) { return "'" + s + "'"; }

// Puts the value together byte by byte, so it does not depend on the byte order or alignment rules
// of the machine. The casts come before the shifts, which keeps a top byte of 0x80 or more out of
// the sign bit of an int. The caller makes sure that four bytes exist at the offset.
uint32_t le32(const Bytes& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t le16(const Bytes& b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }

// The header fields as found, next to the bytes that really follow. Keeping both allows a stated
// size to be compared with the actual one.
struct Wave {
    uint32_t riff_size = 0, data_size = 0, rate = 0, byte_rate = 0;
    uint32_t channels = 0, block_align = 0, bits = 0, format = 0, fmt_size = 0;
    Bytes data;  // everything after the header
    // The conversion restores the sign, so the bytes FF FF become -1. An odd last byte is dropped
    // by the division.
    std::vector<int16_t> pcm() const {
        std::vector<int16_t> v(data.size() / 2);
        for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(le16(data, 2 * i));
        return v;
    }
    // Assumes two bytes per sample. The default of zero channels, left when the header could not
    // be read, gives 0 instead of a division by zero.
    size_t samples_per_channel() const { return channels ? data.size() / (2 * channels) : 0; }
};

// Reads our 44-byte header; fails the test when the layout is not ours.
Wave read_wave(const std::string& path) {
    Wave w;
    Bytes b = read_file(path);
    EXPECT_GE(b.size(), 44u);
    // EXPECT_GE records the failure but does not stop, so this return keeps the reads below within
    // the file. The caller gets zeroed fields and no data.
    if (b.size() < 44) return w;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    w.riff_size = le32(b, 4);
    w.fmt_size = le32(b, 16);
    w.format = le16(b, 20);
    w.channels = le16(b, 22);
    w.rate = le32(b, 24);
    w.byte_rate = le32(b, 28);
    w.block_align = le16(b, 32);
    w.bits = le16(b, 34);
    w.data_size = le32(b, 40);
    // Takes everything to the end of the file and ignores the stated data size, so that a wrong
    // size can be noticed.
    w.data.assign(b.begin() + 44, b.end());
    return w;
}

// A finished file: the sizes match what follows the header, and the format is 16-bit PCM.
void expect_final_header(const Wave& w, uint32_t channels, uint32_t rate) {
    EXPECT_EQ(w.fmt_size, 16u);
    EXPECT_EQ(w.format, 1u);
    EXPECT_EQ(w.channels, channels);
    EXPECT_EQ(w.rate, rate);
    EXPECT_EQ(w.byte_rate, rate * channels * 2);
    EXPECT_EQ(w.block_align, channels * 2);
    EXPECT_EQ(w.bits, 16u);
    EXPECT_EQ(w.data_size, w.data.size());
    // The RIFF size counts what follows its own field: the 44 header bytes less the first 8 make
    // 36, plus the data.
    EXPECT_EQ(w.riff_size, w.data_size + 36);
    // The data must end on a whole sample of every channel.
    EXPECT_EQ(w.data.size() % (2 * channels), 0u);
}

// The console puts the description on a new line once the name is longer than the limit; a name of
// exactly the limit still shares the line.
std::string separator(const std::string& name, size_t limit) { return name.size() > limit ? "\n\t" : "  "; }

// Writes the bare header with chosen sizes and reads it back. An unknown size is written as
// 0x7FFFFFFF, and adding 36 gives the RIFF size 0x80000023, which fits when treated as unsigned.
// The 12-bit row needs two bytes per sample, so its byte rate is 8000 * 2 = 16000.
TEST(WaveWriter, HeaderFieldsAndSizeLimits) {
    const struct {
        uint32_t data;
        int rate, channels, bits;
        uint32_t riff, byte_rate, align;
    } rows[] = {
        {0, 16000, 1, 16, 36, 32000, 2},
        {WAVE_SIZE_UNKNOWN, 44100, 2, 16, 0x80000023u, 176400, 4},
        {WAVE_SIZE_MAX, 48000, 2, 24, 0xFFFFFFF4u, 288000, 6},  // the cap keeps the RIFF size in 32 bits
        {1000, 8000, 1, 12, 1036, 16000, 2},  // partial bytes round up
    };
    TempDir dir;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.data);
        std::string path = dir.file("h.wav");
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(write_wave_header(f, r.data, r.rate, r.channels, r.bits), 0);
        std::fclose(f);
        Wave w = read_wave(path);
        EXPECT_EQ(w.riff_size, r.riff);
        EXPECT_EQ(w.data_size, r.data);
        EXPECT_EQ(w.fmt_size, 16u);
        EXPECT_EQ(w.format, 1u);
        EXPECT_EQ(w.channels, uint32_t(r.channels));
        EXPECT_EQ(w.rate, uint32_t(r.rate));
        EXPECT_EQ(w.byte_rate, r.byte_rate);
        EXPECT_EQ(w.block_align, r.align);
        EXPECT_EQ(w.bits, uint32_t(r.bits));
        EXPECT_TRUE(w.data.empty());
    }
    // This device accepts being opened but fails writes as if the disk were full. Where it does
    // not exist, the check is skipped.
    FILE* f = std::fopen("/dev/full", "wb");
    if (f) {
        // Without a buffer the failure shows up in the write itself. The 44 bytes would otherwise
        // wait in memory, and the error would appear at fclose, after the function had already
        // returned.
        std::setvbuf(f, nullptr, _IONBF, 0);
        EXPECT_EQ(write_wave_header(f, 0, 44100, 2, 16), -1);
        std::fclose(f);
    }
}

// The number of samples to skip comes from the Info frame where there is one. A delay of 576 plus
// the decoder's own 529 makes 1105 at the start, and padding of 1000 less the same 529 makes 471
// at the end: together 1576.
TEST(DecodeMode, WritesTheDecodedLengthAndItsConsoleLines) {
    TempDir dir;
    const struct {
        const char* what;
        Bytes file;
        const char* options;
        int channels, rate;
        int64_t samples;
        const char* description;
        // The counts the console must announce; for 0 the matching line is not expected at all.
        int64_t skip_start, skip_end;
    } cases[] = {
        {"Info frame 576/1000", fx::layer3_stream({1, 3, 44100, 128, 1}, 10, 576, 1000), "", 2, 44100,
         10 * 1152 - 1576, "44.1 kHz, 2 channels, MPEG-1 Layer III", 1105, 471},
        {"--decode-mp3delay 0 keeps the stream's numbers", fx::layer3_stream({1, 3, 44100, 128, 1}, 10, 576, 1000),
         "--decode-mp3delay 0", 2, 44100, 10 * 1152 - 1576, "44.1 kHz, 2 channels, MPEG-1 Layer III", 1105, 471},
        {"no delay information", fx::layer3_silence({1, 3, 48000, 64, 3}, 10), "", 1, 48000, 10 * 1152 - 529,
         "48 kHz, 1 channel, MPEG-1 Layer III", 529, 0},
        {"MPEG-2.5", fx::layer3_stream({25, 3, 8000, 24, 3}, 20, 576, 1000), "", 1, 8000, 20 * 576 - 1576,
         "8 kHz, 1 channel, MPEG-2.5 Layer III", 1105, 471},
        {"layer II with --decode-mp3delay 100", fx::layer2_frames({2, 2, 24000, 64, 0}, 10, 3, 4),
         "--decode-mp3delay 100", 2, 24000, 10 * 1152 - 341, "24 kHz, 2 channels, MPEG-2 Layer II", 341, 0},
        {"layer I", fx::layer1_frames({1, 1, 32000, 128, 3}, 30, 9, 5), "", 1, 32000, 30 * 384 - 241,
         "32 kHz, 1 channel, MPEG-1 Layer I", 241, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string in = dir.put("in.mp3", c.file);
        std::string out = dir.file("out.wav");
        VornRun r = vorn(dir, std::string("--decode ") + c.options + " " + shell_word(in) + " " + shell_word(out));
        ASSERT_EQ(r.status, 0) << r.messages;
        Wave w = read_wave(out);
        expect_final_header(w, uint32_t(c.channels), uint32_t(c.rate));
        EXPECT_EQ(int64_t(w.samples_per_channel()), c.samples);

        // The path of the temporary directory decides how long the names are, so the line breaks
        // are worked out here and not written into the rows. The limits differ, 26 for the input
        // name and 45 for the output name.
        std::string banner = "\rinput:  " + in + separator(in, 26) + "(" + c.description + ")\noutput: " + out +
                             separator(out, 45) + "(16 bit, Microsoft WAVE)\n";
        if (c.skip_start > 0)
            banner += "skipping initial " + std::to_string(c.skip_start) + " samples (encoder+decoder delay)\n";
        if (c.skip_end > 0)
            banner += "skipping final " + std::to_string(c.skip_end) + " samples (encoder padding-decoder delay)\n";
        // Compares the beginning, because further messages may follow these lines.
        EXPECT_EQ(r.messages.substr(0, banner.size()), banner);
    }
}

// Standard output is a regular file here and could be rewound, yet the sizes must stay as first
// written. A reader of this output has to take the data to its end and not rely on the stated
// size.
TEST(DecodeMode, StandardOutputKeepsTheProvisionalHeader) {
    TempDir dir;
    std::string in = dir.put("in.mp2", fx::layer2_frames({1, 2, 48000, 192, 0}, 6, 2, 3));
    std::string out = dir.file("stdout.wav");
    VornRun r = vorn(dir, "--decode " + shell_word(in) + " -", "", out);
    ASSERT_EQ(r.status, 0) << r.messages;
    EXPECT_NE(r.messages.find("output: <stdout>  (16 bit, Microsoft WAVE)\n"), std::string::npos) << r.messages;
    Wave w = read_wave(out);
    EXPECT_EQ(w.data_size, 0x7FFFFFFFu);
    EXPECT_EQ(w.riff_size, 0x80000023u);
    EXPECT_EQ(w.channels, 2u);
    // Six frames of 1152 samples less 241 leave 6671, at four bytes for two 16-bit channels.
    EXPECT_EQ(w.data.size(), size_t(6 * 1152 - 241) * 4);
}

// Through a pipe the decoder cannot seek: the Info frame still gives the cut, and without one the
// length is simply unknown.
TEST(DecodeMode, PipedInputIsDecoded) {
    TempDir dir;
    // The tag stands in front of the first frame and has to be passed by reading forward, since
    // the program cannot jump over it in a pipe.
    Bytes tagged = fx::id3v2_tag("piped");
    append(tagged, fx::layer3_stream({2, 3, 22050, 64, 0}, 30, 576, 1000));
    const struct {
        Bytes file;
        const char* description;
        size_t samples;
    } cases[] = {
        {tagged, "22.05 kHz, 2 channels, MPEG-2 Layer III", 30 * 576 - 1576},
        {fx::layer3_silence({1, 3, 44100, 128, 3}, 10), "44.1 kHz, 1 channel, MPEG-1 Layer III", 10 * 1152 - 529},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        std::string in = dir.put("in.mp3", c.file);
        std::string out = dir.file("out.wav");
        VornRun r = vorn(dir, "--decode --mp3input - " + shell_word(out), in);
        ASSERT_EQ(r.status, 0) << r.messages;
        EXPECT_EQ(r.messages.rfind(std::string("\rinput:  <stdin>  (") + c.description + ")\n", 0), 0u) << r.messages;
        Wave w = read_wave(out);
        // The channels and rate are compared with themselves here, so this checks that the sizes
        // and derived fields agree; the expected format is covered by the description in the
        // console line.
        expect_final_header(w, w.channels, w.rate);
        EXPECT_EQ(w.samples_per_channel(), c.samples);
    }
}

// Covers both output forms, since with -t there is no header and the failure has to be noticed
// while writing samples.
TEST(DecodeMode, FailedWritesAreReported) {
    TempDir dir;
    std::string in = dir.put("in.mp3", fx::layer3_silence({1, 3, 44100, 128, 0}, 10));
    for (const char* options : {"--decode", "--decode -t"}) {
        SCOPED_TRACE(options);
        VornRun r = vorn(dir, std::string(options) + " " + shell_word(in) + " /dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.messages.find("Error writing"), std::string::npos) << r.messages;
    }
}

// One input is decoded four ways, and the first WAVE file serves as the reference for the other
// three.
TEST(DecodeMode, HeaderlessOutputIsLittleEndianUnlessSwapped) {
    TempDir dir;
    std::string in = dir.put("tone.mp1", fx::layer1_frames({1, 1, 44100, 192, 0}, 20, 4, 9));
    std::string wav = dir.file("out.wav"), raw = dir.file("out.pcm"), swapped = dir.file("swapped.pcm"),
                with_x = dir.file("x.wav");
    ASSERT_EQ(vorn(dir, "--decode " + shell_word(in) + " " + shell_word(wav)).status, 0);
    ASSERT_EQ(vorn(dir, "--decode -t " + shell_word(in) + " " + shell_word(raw)).status, 0);
    ASSERT_EQ(vorn(dir, "--decode -t -x " + shell_word(in) + " " + shell_word(swapped)).status, 0);
    ASSERT_EQ(vorn(dir, "--decode -x " + shell_word(in) + " " + shell_word(with_x)).status, 0);
    Wave w = read_wave(wav);
    ASSERT_EQ(w.samples_per_channel(), size_t(20 * 384 - 241));
    // The swap check would prove nothing on silence, because zero bytes look the same in either
    // order.
    ASSERT_TRUE(std::any_of(w.data.begin(), w.data.end(), [](uint8_t v) { return v != 0; }));
    EXPECT_EQ(read_file(raw), w.data);
    Bytes expected = w.data;
    // Exchanges the two bytes of each 16-bit sample; the bound i + 1 keeps the swap inside the
    // data even for an odd length.
    for (size_t i = 0; i + 1 < expected.size(); i += 2) std::swap(expected[i], expected[i + 1]);
    EXPECT_EQ(read_file(swapped), expected);
    EXPECT_EQ(read_wave(with_x).data, w.data);  // a WAVE file is always little-endian
}

// WAVE input goes through decode mode as well. With no samples at all the run still succeeds and
// leaves a complete 44-byte file, whose RIFF size is 36 and data size 0.
TEST(DecodeMode, EmptyWaveDataGivesAnEmptyWave) {
    TempDir dir;
    WaveFormat f;
    f.channels = 1;
    f.rate = 16000;
    std::string in = dir.put("empty.wav", wave_file(f, {}));
    std::string out = dir.file("out.wav");
    VornRun r = vorn(dir, "--decode " + shell_word(in) + " " + shell_word(out));
    EXPECT_EQ(r.status, 0) << r.messages;
    EXPECT_NE(r.messages.find("(16 kHz, 1 channel, Microsoft WAVE)\n"), std::string::npos) << r.messages;
    EXPECT_NE(r.messages.find("WAVE file contains 0 PCM samples\n"), std::string::npos) << r.messages;
    Wave w = read_wave(out);
    expect_final_header(w, 1, 16000);
    EXPECT_EQ(w.data_size, 0u);
    EXPECT_EQ(w.riff_size, 36u);
}

// For damaged input the program must exit by itself, and once the input has opened, it must leave
// a WAVE file whose header matches its data, also when the run ends with an error.
TEST(DecodeMode, BadMpegInputEndsCleanlyWithAValidFile) {
    TempDir dir;
    fx::Format f{1, 3, 44100, 128, 0};
    Bytes good = fx::layer3_stream(f, 10, 576, 1000);
    // Keeps the first 60 percent of the bytes. The stream ends early without a decoding error, so
    // the expected status is 0 and the length merely has to stay below that of the full stream.
    Bytes truncated(good.begin(), good.begin() + long(good.size() * 6 / 10));
    Bytes change = fx::layer3_silence(f, 8);
    append(change, fx::layer3_silence({1, 3, 48000, 128, 0}, 8));
    Bytes free_format = fx::layer3_silence({1, 3, 44100, 0, 0}, 12, 300);
    // The Info frame promises 1000 frames and ten follow. The expected length is that of the ten
    // real frames, 11520 - 1576 = 9944, so the promise must not stretch the output.
    Bytes overstated = fx::layer3_info_frame(f, 1000, 1000 * 417, 576, 1000);
    append(overstated, fx::layer3_silence(f, 10));
    // Skipping 4095 samples at each end is more than the 2304 that two frames hold, so the length
    // must stop at zero and not go negative.
    Bytes oversized_skips = fx::layer3_stream(f, 2, 4095, 4095);
    Bytes random;
    // A fixed start value makes the same bytes on each run, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition, and the top byte is taken from each step.
    uint32_t x = 987654321;
    for (int i = 0; i < 20000; ++i) {
        x = x * 1664525u + 1013904223u;
        random.push_back(uint8_t(x >> 24));
    }
    // Puts the random bytes between the two halves of a good stream, so decoding starts well and
    // then meets garbage.
    Bytes junk_inside(good.begin(), good.begin() + long(good.size() / 2));
    append(junk_inside, random);
    append(junk_inside, Bytes(good.begin() + long(good.size() / 2), good.end()));
    constexpr int EITHER = -2;  // random bytes: the decoder decides whether they hold a stream
    const struct {
        const char* name;
        const Bytes& bytes;
        // Bounds on the samples per channel. They are a range where the exact point at which
        // decoding stops is left to the decoder; the format change, for example, may cost up to
        // one frame of the eight.
        int64_t min_samples, max_samples;  // -1: the file must not open
        int status;  // a stream that ends in an error is finished, but the run fails
        const char* message;
    } cases[] = {
        {"truncated.mp3", truncated, 1, 10 * 1152 - 1576, 0, nullptr},
        {"change.mp3", change, 7 * 1152 - 529, 8 * 1152 - 529, 1,
         "Error: format changed in MP3 file - not supported\n"},
        {"free.mp3", free_format, 0, 12 * 1152, 0, nullptr},
        {"overstated.mp3", overstated, 10 * 1152 - 1576, 10 * 1152 - 1576, 0, nullptr},
        {"skips.mp3", oversized_skips, 0, 0, 0, "WAVE file contains 0 PCM samples\n"},
        {"junk.mp3", junk_inside, 1, 10 * 1152 - 1576, 1, "Error decoding MPEG input: "},
        {"random.mp3", random, 0, 20000, EITHER, nullptr},
        {"empty.mp3", {}, -1, -1, 255, "Error opening MPEG input file "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string in = dir.put(c.name, c.bytes);
        // The output is named after the case, so a file left by an earlier case cannot be mistaken
        // for this one's result.
        std::string out = dir.file(std::string(c.name) + ".wav");
        VornRun r = vorn(dir, "--decode " + shell_word(in) + " " + shell_word(out));
        ASSERT_NE(r.status, -1) << "the program did not exit normally";
        if (c.message) {
            EXPECT_NE(r.messages.find(c.message), std::string::npos) << r.messages;
        }
        // Read from the messages and not from the expectation, because random bytes may or may not
        // pass as a stream.
        bool opened = r.messages.find("Error opening MPEG input file") == std::string::npos;
        if (c.min_samples < 0 || !opened) {
            // Only random bytes may go either way: the decoder decides whether they hold a stream.
            if (c.min_samples >= 0) {
                EXPECT_STREQ(c.name, "random.mp3");
            }
            // A run that cannot open its input must also leave no output data behind.
            EXPECT_EQ(r.status, 255) << r.messages;
            EXPECT_NE(r.messages.find("Can't init infile '" + in + "'\n"), std::string::npos) << r.messages;
            EXPECT_TRUE(read_file(out).empty());
            continue;
        }
        if (c.status == EITHER) {
            // A failed run names its cause.
            EXPECT_TRUE(r.status == 0 || (r.status == 1 && r.messages.find("Error") != std::string::npos))
                << r.status << " " << r.messages;
        } else {
            EXPECT_EQ(r.status, c.status) << r.messages;
        }
        Wave w = read_wave(out);
        // Applies to runs with status 1 as well: the sizes in the header have to be completed even
        // when decoding stopped at an error.
        expect_final_header(w, 2, 44100);
        EXPECT_GE(int64_t(w.samples_per_channel()), c.min_samples);
        EXPECT_LE(int64_t(w.samples_per_channel()), c.max_samples);
    }
}

// ---- round trips of our own streams ----

constexpr int ROUND_TRIP_SAMPLES = 30000;

// A sweep from f0 to f1 over n samples: unlike a steady tone it matches itself at one lag only.
std::vector<int32_t> sweep(double f0, double f1, int rate, double level, int n) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double t = double(i) / rate, duration = double(n) / rate;
        // The phase is the integral of a frequency that rises linearly from f0 to f1; the division
        // by twice the duration makes the frequency reach f1 exactly at the end.
        double phase = 2.0 * M_PI * (f0 * t + (f1 - f0) * t * t / (2.0 * duration));
        // Rounds to a 16-bit value first and then moves it to the upper half of the 32-bit sample.
        // Dividing by 65536 later gives back that same value, so the level must stay within 16
        // bits.
        v[size_t(i)] = int32_t(std::lround(level * std::sin(phase))) * 65536;
    }
    return v;
}

// The first frame of the stream carries "Info" or "Xing" (our Info frame).
bool has_info_frame(const Bytes& b) {
    // 40 bytes cover the furthest place looked at, four letters at offset 36, so the reads below
    // need no further check.
    if (b.size() < 4 + 32 + 4 || b[0] != 0xFF) return false;
    bool mpeg1 = (b[1] & 0x08) != 0, mono = (b[3] >> 6) == 3;
    // The letters follow the 4-byte frame header and the side information, whose size depends on
    // version and channel mode: offset 36 for MPEG-1 stereo, 21 for MPEG-1 mono or MPEG-2 stereo,
    // 13 for MPEG-2 mono.
    size_t t = 4 + (mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17));
    return std::memcmp(&b[t], "Info", 4) == 0 || std::memcmp(&b[t], "Xing", 4) == 0;
}

// Lag (within +-range) at which the decoded channel best matches the original.
int best_lag(const std::vector<int16_t>& pcm, int channels, const std::vector<int32_t>& original, int range) {
    int best = 0;
    double best_score = -1e300;
    const size_t n = pcm.size() / size_t(channels);
    // Uses 4096 samples around the middle, away from both ends. There must be at least that many,
    // or the unsigned subtraction would wrap; 30000 samples give the window 12952 to 17048.
    const size_t first = n / 2 - 2048, last = n / 2 + 2048;  // a window in the middle
    for (int lag = -range; lag <= range; ++lag) {
        double score = 0;
        for (size_t i = first; i < last; ++i) {
            // A positive lag means the decoded audio holds later parts of the original, so too
            // much was cut at its start; a negative one means delay was left in.
            long j = long(i) + lag;
            if (j < 0 || size_t(j) >= original.size()) continue;
            // Looks at the first channel alone, which is why callers pass the left original. The
            // division brings the 32-bit sample back to the scale of the decoded one.
            score += double(pcm[i * size_t(channels)]) * double(original[size_t(j)] / 65536);
        }
        if (score > best_score) {
            best_score = score;
            best = lag;
        }
    }
    return best;
}

// Used before measuring a lag: on silence each lag scores the same and the answer would mean
// nothing.
bool silent(const std::vector<int16_t>& pcm) {
    return std::all_of(pcm.begin(), pcm.end(), [](int16_t v) { return std::abs(int(v)) < 64; });
}

// Encodes a WAVE file, decodes the result, and also feeds that result back to the encoder. Both
// paths must return exactly 30000 samples at lag 0, so the delay of each encoding has to be
// recorded in the stream and removed again.
TEST(DecodeMode, OurStreamsDecodeAndReencodeToTheirOriginalLength) {
    const struct {
        const char* what;
        int rate, channels;
        const char* options;
    } cases[] = {
        {"MPEG-1 stereo CBR", 44100, 2, "-b 128"},
        {"MPEG-1 mono VBR", 48000, 1, "-V 4"},
        {"MPEG-2 mono CBR", 22050, 1, "-b 64"},
        {"MPEG-2 stereo VBR", 24000, 2, "-V 2"},
        {"MPEG-2.5 stereo CBR", 11025, 2, "-b 32"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> left = sweep(100.0, c.rate / 8.0, c.rate, 12000, ROUND_TRIP_SAMPLES);
        // Runs the opposite way and at another level, so exchanged channels would not line up with
        // the left original.
        std::vector<int32_t> right = sweep(c.rate / 8.0, 100.0, c.rate, 8000, ROUND_TRIP_SAMPLES);
        std::vector<int16_t> interleaved;
        for (int i = 0; i < ROUND_TRIP_SAMPLES; ++i)
            for (int ch = 0; ch < c.channels; ++ch)
                interleaved.push_back(int16_t((ch ? right : left)[size_t(i)] / 65536));
        std::string in = dir.put("in.wav", wave16(interleaved, c.channels, uint32_t(c.rate)));
        std::string mp3 = dir.file("ours.mp3"), wav = dir.file("ours.wav"), again = dir.file("again.mp3");
        VornRun r = vorn(dir, std::string(c.options) + " " + shell_word(in) + " " + shell_word(mp3));
        ASSERT_EQ(r.status, 0) << r.messages;
        // Needed for the exact length: without the Info frame nothing in the stream would tell how
        // much padding to remove at the end.
        ASSERT_TRUE(has_info_frame(read_file(mp3)));
        r = vorn(dir, "--decode " + shell_word(mp3) + " " + shell_word(wav));
        ASSERT_EQ(r.status, 0) << r.messages;
        Wave w = read_wave(wav);
        expect_final_header(w, uint32_t(c.channels), uint32_t(c.rate));
        EXPECT_EQ(w.samples_per_channel(), size_t(ROUND_TRIP_SAMPLES));

        r = vorn(dir, std::string(c.options) + " " + shell_word(mp3) + " " + shell_word(again));
        ASSERT_EQ(r.status, 0) << r.messages;
        // Measured with the test support's decoder and not with the program, so an error shared by
        // its encoder and its decode mode would not cancel out here.
        Decoded d = decode_mp3_file(again);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.channels, c.channels);
        EXPECT_EQ(d.frames_per_channel(), size_t(ROUND_TRIP_SAMPLES));

        ASSERT_FALSE(silent(w.pcm()));
        ASSERT_FALSE(silent(d.pcm));
        // A leftover shift of 529 or 576 samples lies inside the searched range of 600 and would
        // show up as that lag.
        EXPECT_EQ(best_lag(w.pcm(), c.channels, left, 600), 0);
        EXPECT_EQ(best_lag(d.pcm, c.channels, left, 600), 0);
    }
}

// Layer I and II input re-encoded without tag options: the output starts with the input's ID3v2
// block, the Info frame behind it is rewritten in place (so the length is exact), and the tone of
// the input's subband survives.
TEST(DecodeMode, ReencodedLayer1And2KeepTagLengthAndTone) {
    const struct {
        const char* name;
        fx::Format f;
        // These repeat the frame count and subband passed to the audio builder in the same row,
        // and must be changed together with it; the expected length and tone are worked out from
        // them.
        int frames, subband;
        Bytes audio;
    } cases[] = {
        {"layer1.mp1", {1, 1, 44100, 192, 0}, 60, 3, fx::layer1_frames({1, 1, 44100, 192, 0}, 60, 3, 9)},
        {"layer2.mp2", {1, 2, 48000, 192, 0}, 20, 2, fx::layer2_frames({1, 2, 48000, 192, 0}, 20, 2, 3)},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes tag = fx::id3v2_tag("Carried over", 40);
        Bytes file = tag;
        append(file, c.audio);
        std::string in = dir.put(c.name, file), out = dir.file("out.mp3");
        VornRun r = vorn(dir, shell_word(in) + " " + shell_word(out));
        ASSERT_EQ(r.status, 0) << r.messages;
        Bytes b = read_file(out);
        ASSERT_GT(b.size(), tag.size());
        EXPECT_TRUE(std::equal(tag.begin(), tag.end(), b.begin()));
        // The tag is cut off because has_info_frame looks for a frame at the very first byte.
        Bytes stream(b.begin() + long(tag.size()), b.end());
        Decoded d = decode_mp3_bytes(stream);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.channels, 2);
        EXPECT_EQ(d.rate, c.f.rate);
        ASSERT_TRUE(has_info_frame(stream));
        EXPECT_EQ(d.frames_per_channel(), size_t(c.frames * c.f.samples_per_frame() - 241));
        ASSERT_FALSE(silent(d.pcm));
        double centre = fx::subband_centre(c.subband, c.f.rate);
        double on = fx::tone_power(d.pcm, 2, 0, centre, c.f.rate);
        // A reference point half as high again as the tone, where little power should be found.
        double off = fx::tone_power(d.pcm, 2, 0, centre * 1.5, c.f.rate);
        // The absolute floor is needed besides the ratio below, which near silence could satisfy
        // by chance.
        EXPECT_GT(on, 1e4);
        EXPECT_GT(on, 100 * off);
    }
}

}  // namespace
