// The default VBR quantizer end to end: streams decode without error to the input's length, every
// frame keeps to the bitrate limits, the strict minimum holds through silence, and the output does
// not depend on the number of workers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "encoder/state.h"
#include "encoder/vorn.h"
#include "metadata/info_frame.h"
#include "quantize/vbr.h"
#include "tests/support/decode.h"
#include "tests/support/l3_parser.h"
#include "tests/support/wav_writer.h"

#ifdef VORN_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

using Stream = std::vector<unsigned char>;

struct Settings {
    int rate = 44100;
    int channels = 2;
    float quality = 2.0f;
    // Zero leaves a limit unset: encode() then skips the setter call.
    int min_kbps = 0, max_kbps = 0;
    bool strict = false;
    int channel_mode = -1;       // -1: the encoder's choice
    int algorithm_quality = -1;  // -q; -1: the default
};

// Decaying harmonic notes, a bass line and noise bursts; silent in [silent_from, silent_to).
void music(int rate, int samples, std::vector<int32_t>& l, std::vector<int32_t>& r, int silent_from = 0,
           int silent_to = 0, bool right_silent = false) {
    l.assign(samples, 0);
    r.assign(samples, 0);
    const double roots[4] = {220.0, 261.63, 196.0, 293.66};
    uint32_t seed = 99;
    for (int i = 0; i < samples; ++i) {
        // The generator advances before the silence test, so the noise after a gap is the same as
        // in a signal without one. Unsigned arithmetic wraps by definition.
        seed = seed * 1664525u + 1013904223u;
        // Skipped samples keep the zeros from assign above.
        if (i >= silent_from && i < silent_to) continue;
        const double t = double(i) / rate;
        // A note lasts 0.2 s and the four roots repeat every 0.8 s. At t = 0.5 the beat is 2, the
        // root is 196 Hz and tb, the time since the note began, is 0.1 s.
        const int beat = int(t / 0.2);
        const double tb = t - beat * 0.2;
        const double f = roots[beat % 4] * (rate < 16000 ? 0.5 : 1.0);
        double a = 0.0, b = 0.0;
        for (int h = 1; h <= 5; ++h) {
            a += std::sin(2 * M_PI * f * h * t) / h;
            b += std::sin(2 * M_PI * f * 1.25 * h * t) / h;
        }
        // The upper 24 bits of the seed are scaled to -1 up to just below 1, then fade quickly
        // after each beat.
        const double noise = (double(seed >> 8) / 8388608.0 - 1.0) * std::exp(-25.0 * tb);
        const double env = std::exp(-4.0 * tb);
        // Samples are 16-bit values in the upper half of an int32. The harmonics sum to less than
        // 2.29, so the left peak stays below about 19300 and the product with 65536 cannot
        // overflow. Shifting right by 16 gives the 16-bit sample back exactly.
        l[i] =
            int32_t(std::lround(6000.0 * env * a + 2500.0 * noise + 3000.0 * std::sin(2 * M_PI * f * 0.5 * t))) * 65536;
        r[i] = right_silent ? 0 : int32_t(std::lround(6000.0 * env * b - 2000.0 * noise)) * 65536;
    }
}

// Encodes through the library and writes the finished Info frame over its placeholder.
Stream encode(const Settings& s, const std::vector<int32_t>& l, const std::vector<int32_t>& r) {
    Stream bytes;
    EncoderParams* h = enc_init();
    enc_set_input_rate(h, s.rate);
    enc_set_output_rate(h, s.rate);
    enc_set_input_channels(h, s.channels);
    // Without an automatic ID3 tag the stream starts with the Info frame's placeholder, which the
    // copy at the end relies on when it writes to offset 0.
    enc_set_write_id3_auto(h, 0);
    if (s.channel_mode >= 0) enc_set_channel_mode(h, s.channel_mode);
    if (s.algorithm_quality >= 0) enc_set_quality(h, s.algorithm_quality);
    enc_set_vbr_mode(h, 4);
    enc_set_vbr_quality_float(h, s.quality);
    if (s.min_kbps) enc_set_vbr_min_bitrate(h, s.min_kbps);
    if (s.max_kbps) enc_set_vbr_max_bitrate(h, s.max_kbps);
    enc_set_vbr_strict_min(h, s.strict ? 1 : 0);
    // Settings must be made before this call. A failure here or later gives an empty stream, which
    // the callers test for before anything else.
    if (enc_init_params(h) != 0) {
        enc_close(h);
        return bytes;
    }
    Stream out(147456);
    for (size_t pos = 0; pos < l.size(); pos += 1152) {
        // The last block may be short: 22383 samples are 19 blocks of 1152 and one of 495. Mono
        // input passes a null right channel.
        const int n = int(std::min<size_t>(1152, l.size() - pos));
        const int k = enc_encode_buffer_int(h, l.data() + pos, s.channels == 2 ? r.data() + pos : nullptr, n,
                                            out.data(), int(out.size()));
        if (k < 0) {
            enc_close(h);
            return Stream();
        }
        bytes.insert(bytes.end(), out.begin(), out.begin() + k);
    }
    // The flush comes before the Info frame is fetched, since that frame describes the whole
    // stream, including the bytes the flush still delivers.
    const int k = enc_encode_flush(h, out.data(), int(out.size()));
    if (k >= 0) bytes.insert(bytes.end(), out.begin(), out.begin() + k);
    unsigned char tag[INFO_TAG_MAX_FRAME];
    const size_t t = enc_get_info_frame(h, tag, sizeof tag);
    // A failed flush, no Info frame, or one longer than the stream all end in an empty result, so
    // the copy never runs past the end of bytes.
    if (k < 0 || t == 0 || t > bytes.size())
        bytes.clear();
    else
        std::memcpy(bytes.data(), tag, t);
    enc_close(h);
    return bytes;
}

int kbps_of(const vorn_test::l3::ParsedFrame& f) {
    // The bitrate table has a row of its own for MPEG-2.5, the rates below 16000 Hz. The version
    // field does not tell it from MPEG-2, so the sample rate picks row 2.
    return enc_bitrate_table_entry(f.sample_rate < 16000 ? 2 : f.version, f.bitrate_index);
}

bool frame_is_silent(const vorn_test::l3::ParsedFrame& f) {
    // MPEG-1 frames hold two granules and the lower versions one; mode 3 is mono. Silence is
    // judged by the quantized values, not by the bitrate, so a silent frame padded to a high
    // bitrate still counts.
    for (int gr = 0; gr < (f.version ? 2 : 1); ++gr)
        for (int ch = 0; ch < (f.mode == 3 ? 1 : 2); ++ch)
            for (int v : f.data[gr][ch].values)
                if (v != 0) return false;
    return true;
}

#ifdef VORN_HAVE_OPENMP
struct ThreadCount {
    // The member initializer runs before the constructor body, so the old thread count is read
    // before it is replaced. The destructor restores it at the end of the scope, even when an
    // ASSERT returns early.
    int saved = omp_get_max_threads();
    explicit ThreadCount(int n) { omp_set_num_threads(n); }
    ~ThreadCount() { omp_set_num_threads(saved); }
};
#endif

}  // namespace

TEST(VbrBitrateChoice, LowestHoldingIndexOrTheHighestTheReservoirCanAbsorb) {
    EncoderState st{};
    st.cfg.min_bitrate_index = 3;
    st.cfg.max_bitrate_index = 14;
    int capacity[15], limit[15];
    // Index i holds 1000 x i bits, so the expected indexes can be worked out by hand.
    for (int i = 0; i < 15; ++i) capacity[i] = 1000 * i;
    struct Case {
        const char* name;
        int used, silent, strict, pad, free_format, reach6, expect;
    };
    // With 5500 bits used, index 6 is the lowest that holds them and leaves 500 over. A pad of
    // 2000 permits index 7 (1500 over) but not 8 (2500 over); a pad of 400 is below even the first
    // 500, so 6 stays. With a pad of 3000 the limit of index 6 decides: 1600 still admits the 1500
    // of index 7, and 400 admits nothing higher.
    const Case cases[] = {
        {"silent frame, lowest index", 0, 1, 0, 0, 0, 4088, 1},
        {"silent frame, strict minimum", 0, 1, 1, 0, 0, 4088, 3},
        {"from the minimum", 500, 0, 0, 0, 0, 4088, 3},
        {"lowest index holding the bits", 5500, 0, 0, 0, 0, 4088, 6},
        {"too many bits stop at the maximum", 99999, 0, 0, 0, 0, 4088, 14},
        {"unused bits fit the reservoir", 5500, 0, 0, 2000, 0, 4088, 7},
        {"no higher index fits", 5500, 0, 0, 400, 0, 4088, 6},
        {"free format", 5500, 0, 0, 2000, 1, 4088, 0},
        // Small frames: the lowest fitting index keeps less than pad, so it fills no further.
        {"the reach of the lowest index bounds the fill", 5500, 0, 0, 3000, 0, 1600, 7},
        {"a reach below its own leftover", 5500, 0, 0, 3000, 0, 400, 6},
    };
    for (const Case& c : cases) {
        st.cfg.vbr_strict_min = c.strict;
        st.cfg.free_format = c.free_format;
        // The limits are refilled for each case, because the one before may have changed entry 6.
        for (int i = 0; i < 15; ++i) limit[i] = 4088;
        limit[6] = c.reach6;
        EXPECT_EQ(choose_bitrate_index(&st, capacity, limit, c.used, c.silent, c.pad), c.expect) << c.name;
    }
}

// The death test matches what the child process writes to stderr, so the callback has to print
// there.
void print_to_stderr(const char* format, va_list args) {
    std::vfprintf(stderr, format, args);
}

// The reporter of impossible states: its message goes through the error callback and the process
// ends with -1 (status 255).
TEST(VbrInternalError, ReportsThroughTheErrorCallbackAndExits) {
    // In this style the child runs the test binary anew instead of going on from a fork, which
    // matters in a process that may already have worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EncoderState st{};
    st.report_error = print_to_stderr;
    // The numbers 10 and 20 in the expected text show that the variable arguments reach the
    // callback and are formatted there.
    EXPECT_EXIT(
        vbr_internal_error(
            &st, "INTERNAL ERROR IN VBR NEW CODE (1313), please send bug report\nmaxbits=%d usedbits=%d\n", 10, 20),
        testing::ExitedWithCode(255), "INTERNAL ERROR IN VBR NEW CODE \\(1313\\).*\nmaxbits=10 usedbits=20");
}

// Every quality, output rate and channel count, with and without limits and the strict minimum.
TEST(VbrEndToEnd, DecodesToTheInputLengthWithinTheLimits) {
    const int rates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
    const float qualities[] = {0, 1, 2, 2.5f, 3, 4, 5, 6, 7, 8, 9};
    struct Limits {
        int min_kbps, max_kbps;
        bool strict;
    };
    // In kbps of the MPEG-1 table; a half and a quarter of them are in the MPEG-2 and 2.5 tables.
    const Limits limits[] = {{0, 0, false}, {0, 0, true}, {96, 0, false}, {0, 96, false}, {64, 128, true}};
    // One counter steps through qualities, limits and search settings together, with periods 11, 5
    // and 3. The 18 pairs of rate and channel count thus meet each quality and each limit at least
    // once without running the full product. For k = 4 this is 12000 Hz mono, V3, strict limits 64
    // / 4 = 16 to 128 / 4 = 32 kbps, and -q 0.
    int k = 0;
    for (int rate : rates)
        for (int channels : {1, 2}) {
            Settings s;
            s.rate = rate;
            s.channels = channels;
            s.quality = qualities[k % 11];
            const Limits& lim = limits[k % 5];
            // Limits in the table of the output rate.
            const int scale = rate >= 32000 ? 1 : rate >= 16000 ? 2 : 4;
            s.min_kbps = lim.min_kbps / scale;
            s.max_kbps = lim.max_kbps / scale;
            s.strict = lim.strict;
            // -q 0 shapes noise hardest; -q 7 guesses the steps instead of searching them.
            s.algorithm_quality = k % 3 == 0 ? -1 : k % 3 == 1 ? 0 : 7;
            ++k;
            SCOPED_TRACE(testing::Message()
                         << rate << " Hz, " << channels << " ch, V" << s.quality << ", -b " << s.min_kbps << " -B "
                         << s.max_kbps << (s.strict ? " -F" : "") << " -q " << s.algorithm_quality);
            // The odd 333 samples keep the input off a frame boundary. Plain decoding gives
            // multiples of 576 samples, so the exact length below is only met when the encoder's
            // delay and padding are cut off.
            const int samples = rate / 2 + 333;
            std::vector<int32_t> l, r;
            music(rate, samples, l, r);
            const Stream bytes = encode(s, l, r);
            ASSERT_FALSE(bytes.empty());

            const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(bytes, true);
            EXPECT_EQ(d.errors, 0);
            EXPECT_EQ(d.channels, channels);
            EXPECT_EQ(d.rate, rate);
            EXPECT_EQ(d.frames_per_channel(), size_t(samples));
            double energy = 0.0;
            for (int16_t v : d.pcm) energy += double(v) * v;
            // The threshold is a mean square, about 316 in RMS. The added 1 avoids a division by
            // zero if nothing was decoded, since the checks before it do not stop the test.
            EXPECT_GT(energy / double(d.pcm.size() + 1), 1e5) << "the audio did not come through";

            std::vector<vorn_test::l3::ParsedFrame> frames;
            std::string error;
            ASSERT_TRUE(vorn_test::l3::parse_stream(bytes, frames, error)) << error;
            ASSERT_GT(frames.size(), 2u);
            for (size_t i = 1; i < frames.size(); ++i) {  // frame 0 is the Info frame
                const int kbps = kbps_of(frames[i]);
                if (s.max_kbps) {
                    EXPECT_LE(kbps, s.max_kbps) << "frame " << i;
                }
                // Below the minimum only silence, and with the strict minimum never.
                if (s.min_kbps && kbps < s.min_kbps) {
                    EXPECT_FALSE(s.strict) << "frame " << i;
                    EXPECT_TRUE(frame_is_silent(frames[i])) << "frame " << i;
                }
            }
        }
}

TEST(VbrEndToEnd, StrictMinimumHoldsThroughSilence) {
    const int rate = 44100, samples = 3 * rate;
    std::vector<int32_t> l, r;
    // The silence runs from 0.5 s to 2.5 s, about 76 MPEG-1 frames. The count of more than 60
    // below leaves room for frames at the edges that still carry some music.
    music(rate, samples, l, r, rate / 2, 5 * rate / 2);  // two seconds of digital silence
    for (bool strict : {false, true}) {
        Settings s;
        s.min_kbps = 128;
        s.strict = strict;
        SCOPED_TRACE(strict ? "with -F" : "without -F");
        const Stream bytes = encode(s, l, r);
        ASSERT_FALSE(bytes.empty());
        std::vector<vorn_test::l3::ParsedFrame> frames;
        std::string error;
        ASSERT_TRUE(vorn_test::l3::parse_stream(bytes, frames, error)) << error;
        // Valid indexes end at 14, so 15 is replaced by the first frame. Without the strict
        // minimum the lowest must be 1, which shows that silence really drops below 128 kbps.
        int lowest = 15, silent_frames = 0;
        for (size_t i = 1; i < frames.size(); ++i) {
            lowest = std::min(lowest, frames[i].bitrate_index);
            silent_frames += frame_is_silent(frames[i]) ? 1 : 0;
        }
        EXPECT_GT(silent_frames, 60);
        if (strict)
            EXPECT_EQ(lowest, 9);  // 128 kbps
        else
            EXPECT_EQ(lowest, 1);
        const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(bytes, true);
        EXPECT_EQ(d.errors, 0);
        EXPECT_EQ(d.frames_per_channel(), size_t(samples));
    }
}

// A channel without energy codes as zeros in every granule and decodes to digital silence.
TEST(VbrEndToEnd, ChannelWithoutEnergyStaysSilent) {
    for (int rate : {44100, 22050}) {
        const int samples = rate;
        std::vector<int32_t> l, r;
        // An empty silent range keeps the left channel playing throughout; only the right one is
        // zeroed.
        music(rate, samples, l, r, 0, 0, true);
        Settings s;
        s.rate = rate;
        s.channel_mode = 0;  // plain stereo: the right channel is coded as it is
        const Stream bytes = encode(s, l, r);
        ASSERT_FALSE(bytes.empty());
        std::vector<vorn_test::l3::ParsedFrame> frames;
        std::string error;
        ASSERT_TRUE(vorn_test::l3::parse_stream(bytes, frames, error)) << error;
        for (size_t i = 1; i < frames.size(); ++i)
            for (int gr = 0; gr < (frames[i].version ? 2 : 1); ++gr) {
                const auto& g = frames[i].data[gr][1];
                EXPECT_EQ(g.huffman_bits, 0) << "frame " << i;
                EXPECT_EQ(g.part2_bits, 0) << "frame " << i;
            }
        const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(bytes, true);
        // These must stop the test: the loop below walks interleaved pairs and reads d.pcm[i + 1].
        ASSERT_EQ(d.channels, 2);
        ASSERT_EQ(d.frames_per_channel(), size_t(samples));
        double left = 0.0;
        for (size_t i = 0; i < d.pcm.size(); i += 2) {
            EXPECT_EQ(d.pcm[i + 1], 0) << "sample " << i / 2;
            // One failing sample is enough, otherwise a broken channel would report tens of
            // thousands of lines.
            if (d.pcm[i + 1] != 0) break;
            left += double(d.pcm[i]) * d.pcm[i];
        }
        // Guards against passing on a stream in which both channels are silent.
        EXPECT_GT(left, 0.0);
    }
}

TEST(VbrDeterminism, SameBytesForOneToFourWorkers) {
#ifndef VORN_HAVE_OPENMP
    GTEST_SKIP() << "built without OpenMP: there is only one worker";
#else
    struct Input {
        const char* name;
        int rate, channels;
    };
    const Input inputs[] = {{"MPEG-1 stereo", 44100, 2}, {"MPEG-1 mono", 32000, 1}, {"MPEG-2 stereo", 22050, 2}};
    for (const Input& in : inputs) {
        std::vector<int32_t> l, r;
        music(in.rate, in.rate * 4 / 10, l, r);
        for (float q : {0.0f, 2.0f, 5.0f, 9.0f}) {
            Settings s;
            s.rate = in.rate;
            s.channels = in.channels;
            s.quality = q;
            Stream first;
            for (int workers = 1; workers <= 4; ++workers) {
                // Set anew in each round and restored at its end, so the thread count does not
                // leak into other tests.
                ThreadCount tc(workers);
                const Stream bytes = encode(s, l, r);
                ASSERT_FALSE(bytes.empty());
                // The single-worker stream is the reference for the other three.
                if (workers == 1)
                    first = bytes;
                else
                    EXPECT_TRUE(bytes == first) << in.name << " V" << q << " differs with " << workers << " workers";
            }
        }
    }
#endif
}

// The program honours OMP_NUM_THREADS and its output does not depend on it.
TEST(VbrDeterminism, ProgramOutputIsTheSameForAnyThreadCount) {
    vorn_test::TempDir dir;
    std::vector<int32_t> l, r;
    music(44100, 44100, l, r);
    std::vector<int16_t> pcm;
    for (size_t i = 0; i < l.size(); ++i) {
        // Undoes the factor 65536 from music(), so the WAV file holds the same samples,
        // interleaved left and right.
        pcm.push_back(int16_t(l[i] >> 16));
        pcm.push_back(int16_t(r[i] >> 16));
    }
    const std::string in = dir.put("in.wav", vorn_test::wave16(pcm, 2, 44100));
    std::vector<char> first;
    for (int threads : {1, 3, 8}) {
        const std::string out = dir.file("out" + std::to_string(threads) + ".mp3");
        // The variable is set for this one command only, and the test process keeps its own
        // environment.
        const std::string cmd = "OMP_NUM_THREADS=" + std::to_string(threads) + " '" + VORN_BINARY + "' -V2 --quiet '" +
                                in + "' '" + out + "' >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
        std::ifstream f(out, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Besides catching an almost empty output, this ensures that first is filled after the
        // first round, so first.empty() marks that round alone.
        ASSERT_GT(bytes.size(), 1000u);
        if (first.empty())
            first = bytes;
        else
            EXPECT_TRUE(bytes == first) << threads << " threads";
    }
}

// An input scaled far beyond full scale cannot be coded within the frame at any step; the encoder
// still finishes the stream (it must not stop with an internal error).
TEST(VbrEndToEnd, ExtremeInputScaleStillEncodes) {
    vorn_test::TempDir dir;
    std::vector<int32_t> l, r;
    music(44100, 22050, l, r);
    std::vector<int16_t> pcm;
    for (size_t i = 0; i < l.size(); ++i) {
        pcm.push_back(int16_t(l[i] >> 16));
        pcm.push_back(int16_t(r[i] >> 16));
    }
    const std::string in = dir.put("in.wav", vorn_test::wave16(pcm, 2, 44100));
    // The two ends of the quality scale. Both rounds write the same output file, and the second
    // replaces the first.
    for (const char* q : {"-V0", "-V9"}) {
        const std::string out = dir.file("out.mp3");
        const std::string cmd = std::string("'") + VORN_BINARY + "' " + q + " --scale 1e6 --quiet '" + in + "' '" +
                                out + "' >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << cmd;
        EXPECT_EQ(WEXITSTATUS(status), 0) << cmd;
        std::ifstream f(out, std::ios::binary);
        const Stream bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(bytes, true);
        EXPECT_EQ(d.errors, 0) << q;
        // The expected length follows the decoded rate: 22050 input samples stay 22050 at 44100 Hz
        // and would be 11025 at 22050 Hz.
        EXPECT_EQ(d.frames_per_channel(), l.size() * size_t(d.rate) / 44100) << q;  // -V9 resamples
    }
}
