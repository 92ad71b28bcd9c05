// Average-bitrate loop: the bit targets, the bitrate index search, and whole streams through the
// reference decoder (every target bitrate at three rates, the mean bitrate it reaches, worker-count
// independence of the region pass, and an input that overspends every target).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "encoder/params.h"
#include "encoder/state.h"
#include "quantize/abr_vbr.h"
#include "tests/quantize/abr_vbr_test_support.h"
#include "tests/support/decode.h"

#ifdef VORN_HAVE_OPENMP
#include <omp.h>
#endif

using namespace vorn_test::abr;

namespace {

struct HandleCloser {
    void operator()(EncoderParams* h) const { enc_close(h); }
};
using Handle = std::unique_ptr<EncoderParams, HandleCloser>;

// A resolved 44.1 kHz ABR encoder whose state the loop functions can be called on.
Handle abr_encoder(int kbps, int channels = 2) {
    Handle h(enc_init());
    enc_set_report_message(h.get(), nullptr);
    enc_set_input_rate(h.get(), 44100);
    enc_set_output_rate(h.get(), 44100);
    enc_set_input_channels(h.get(), channels);
    enc_set_vbr_mode(h.get(), 3);
    enc_set_abr_bitrate(h.get(), kbps);
    EXPECT_EQ(enc_init_params(h.get()), 0);
    return h;
}

// Mono at low rates, stereo otherwise: the signal of the end-to-end tests.
std::vector<int32_t> no_right;

// Under the sanitizers the bitrate figures use shorter signals to keep the suite quick.
#if defined(__SANITIZE_ADDRESS__)
constexpr double LONG_SECONDS = 6.0;
constexpr double CORPUS_SECONDS = 2.0;
#else
constexpr double LONG_SECONDS = 30.0;
constexpr double CORPUS_SECONDS = 1e9;
#endif

}  // namespace

TEST(AbrBitTargets, ShareOfTheMeanPlusEntropyBonus) {
    Handle h = abr_encoder(128);
    EncoderState* st = h->state;
    st->cfg.compression_ratio = 11.0f;  // res = 0.93
    st->mode_extension = 0;
    // 128 kbps, 44.1 kHz stereo: mean = (2 * 128 * 576000 / 44100 - 288) / 4 = 763 bits and
    // 0.93 of it is 709.
    struct Case {
        float pe;
        int block_type;
        int target;
    } cases[2][2] = {
        {{1400.0f, 0, 709 + 500}, {700.0f, 0, 709}},       // (1400 - 700) / 1.4 = 500; at 700 nothing
        {{5000.0f, 0, 709 + 1144}, {800.0f, 2, 709 + 381}},  // capped at 1.5 x mean; short: at least mean / 2
    };
    float pe[2][2];
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) {
            pe[gr][ch] = cases[gr][ch].pe;
            st->side_info.granules[gr][ch].block_type = cases[gr][ch].block_type;
        }
    const float ms[2] = {0.5f, 0.5f};
    int targets[2][2], silence = 0, max_frame = 0;
    abr_bit_targets(st, pe, ms, targets, &silence, &max_frame);
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(targets[gr][ch], cases[gr][ch].target) << gr << "," << ch;
    // 320 kbps frame of 1044 bytes: (8352 - 288) / 2 per granule, nothing in the reservoir yet.
    EXPECT_EQ(max_frame, 8064);
    // A 32 kbps frame of 104 bytes: (832 - 288) / 4.
    EXPECT_EQ(silence, 136);

    // A short block below the entropy threshold gets no bonus, not even the short-block minimum.
    pe[1][1] = 600.0f;
    abr_bit_targets(st, pe, ms, targets, &silence, &max_frame);
    EXPECT_EQ(targets[1][1], 709);
}

TEST(AbrBitTargets, GranuleAndFrameLimits) {
    Handle h = abr_encoder(320);
    EncoderState* st = h->state;
    st->mode_extension = 0;
    // Every channel wants its 4095 bits: each granule is cut to 7680 (3840 a channel), then the
    // frame to what the highest bitrate holds: 3840 x 8064 / 15360.
    float pe[2][2] = {{20000.0f, 20000.0f}, {20000.0f, 20000.0f}};
    const float ms[2] = {0.5f, 0.5f};
    int targets[2][2], silence = 0, max_frame = 0;
    abr_bit_targets(st, pe, ms, targets, &silence, &max_frame);
    EXPECT_EQ(max_frame, 8064);
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(targets[gr][ch], 2016);
}

TEST(AbrBitTargets, SilentGranuleNeverGetsMoreThanAnyTarget) {
    // 32 kbps: mean (835 - 288) / 4 = 136, ratio 44.1 gives the lowest share 0.90: targets 122,
    // below the 136 bits a 32 kbps frame would give a silent granule.
    Handle h = abr_encoder(32);
    EncoderState* st = h->state;
    st->mode_extension = 0;
    float pe[2][2] = {{100.0f, 100.0f}, {100.0f, 100.0f}};
    const float ms[2] = {0.5f, 0.5f};
    int targets[2][2], silence = 0, max_frame = 0;
    abr_bit_targets(st, pe, ms, targets, &silence, &max_frame);
    EXPECT_EQ(targets[0][0], 122);
    EXPECT_EQ(silence, 122);
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) EXPECT_LE(silence, targets[gr][ch]);
}

TEST(AbrBitrateIndex, LowestIndexCoveringTheDeficit) {
    Handle h = abr_encoder(128);
    EncoderState* st = h->state;
    struct Case {
        int resv;
        int min_index;
        int index;
    } cases[] = {
        {0, 1, 1},          // nothing to cover: the minimum
        {0, 5, 5},
        {-960, 1, 3},       // 48 kbps: 1248 - 288 = 960 bits of its own
        {-1000, 1, 4},      // 56 kbps: 1456 - 288
        {-100000, 1, 14},   // nothing covers it: the highest index, never beyond
    };
    for (const Case& c : cases) {
        st->resv.ResvSize = c.resv;
        st->cfg.min_bitrate_index = c.min_index;
        int mean = 0;
        EXPECT_EQ(abr_choose_bitrate_index(st, &mean), c.index) << c.resv;
        EXPECT_EQ(st->bitrate_index, c.index);
        int expected_mean = 0;
        reservoir_frame_begin(st, &expected_mean);
        EXPECT_EQ(mean, expected_mean);
    }
    st->resv.ResvSize = 0;
}

// Every target at 44.1 kHz input (the encoder picks the output rate) and the legal targets at
// 22.05 and 8 kHz, mono and stereo: the decoder reads every stream without error and returns
// exactly the input length, and the frame writer reports nothing.
TEST(AbrStreams, EveryTargetDecodesToTheInputLength) {
    struct Rate {
        int rate;
        std::vector<int> kbps;
    } rates[] = {{44100, {8, 32, 64, 128, 192, 320}}, {22050, {8, 32, 64, 128, 160}}, {8000, {8, 32, 64}}};
    for (const Rate& r : rates) {
        std::vector<int32_t> left, right;
        music_signal(r.rate, 1.0, left, right);
        for (int kbps : r.kbps)
            for (int channels = 1; channels <= 2; ++channels) {
                SCOPED_TRACE(testing::Message() << r.rate << " Hz, " << kbps << " kbps, " << channels << " ch");
                Stream s = encode_stream(
                    [&](EncoderParams* h) {
                        enc_set_vbr_mode(h, 3);
                        enc_set_abr_bitrate(h, kbps);
                        if (r.rate != 44100) enc_set_output_rate(h, r.rate);
                    },
                    left, channels == 2 ? right : no_right, r.rate);
                ASSERT_EQ(s.init_result, 0);
                EXPECT_EQ(s.error, 0);
                EXPECT_EQ(s.errors, "");
                std::vector<FrameInfo> frames;
                EXPECT_TRUE(walk_frames(s.bytes, frames));
                const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(s.bytes);
                EXPECT_TRUE(d.ok);
                EXPECT_EQ(d.errors, 0);
                EXPECT_EQ(d.channels, channels);
                const double expected = double(left.size()) * s.out_rate / r.rate;
                if (s.out_rate == r.rate)
                    EXPECT_EQ(d.frames_per_channel(), left.size());
                else  // resampled: the converter's length, to within a sample
                    EXPECT_NEAR(double(d.frames_per_channel()), expected, 1.0);
            }
    }
}

namespace {

void expect_mean_near_target(const std::string& what, const std::vector<int32_t>& left,
                             const std::vector<int32_t>& right, int rate) {
    for (int kbps : {64, 128, 192}) {
        Stream s = encode_stream(
            [&](EncoderParams* h) {
                enc_set_vbr_mode(h, 3);
                enc_set_abr_bitrate(h, kbps);
            },
            left, right, rate);
        ASSERT_EQ(s.init_result, 0);
        EXPECT_EQ(s.errors, "");
        std::vector<FrameInfo> frames;
        ASSERT_TRUE(walk_frames(s.bytes, frames));
        const double mean = mean_kbps(frames, s.out_rate);
        std::printf("  ABR %3d over %-32s (%5.1f s at %d Hz): %6.1f kbps (%+.1f %%)\n", kbps, what.c_str(),
                    double(left.size()) / rate, s.out_rate, mean, 100.0 * (mean - kbps) / kbps);
        EXPECT_NEAR(mean, kbps, 0.10 * kbps) << what;
    }
}

}  // namespace

TEST(AbrStreams, MeanBitrateWithinTenPercentOfTheTarget) {
    std::vector<int32_t> left, right;
    music_signal(44100, LONG_SECONDS, left, right);
    expect_mean_near_target("the generated music", left, right, 44100);
}

TEST(AbrStreams, MeanBitrateOverTheCorpusMusic) {
    const std::string dir = VORN_SOURCE_DIR "/../shared/corpus/";
    int found = 0;
    for (const char* name : {"music_band_rock.wav", "music_piano_runs.wav", "real-bright-percussion.wav",
                             "real-orchestra-wide-dense.wav", "real-sustained-tonal.wav"}) {
        std::vector<int32_t> left, right;
        int rate = 0;
        if (!read_wav16(dir + name, rate, left, right)) continue;
        ++found;
        const size_t cap = static_cast<size_t>(CORPUS_SECONDS * rate);
        if (left.size() > cap) left.resize(cap), right.resize(right.empty() ? 0 : cap);
        expect_mean_near_target(name, left, right, rate);
    }
    if (found == 0) GTEST_SKIP() << "no corpus music in " << dir;
}

// The region-division pass runs on up to four workers; the stream must not depend on how many.
TEST(AbrStreams, RegionPassIsTheSameForOneAndFourWorkers) {
#ifndef VORN_HAVE_OPENMP
    GTEST_SKIP() << "built without OpenMP: the pass always runs on the calling thread";
#else
    {
        Handle h = abr_encoder(128);
        ASSERT_EQ(h->state->cfg.huffman_search, 1) << "the default quality must run the region pass";
    }
    std::vector<int32_t> left, right;
    music_signal(44100, 3.0, left, right);
    const int saved = omp_get_max_threads();
    for (int channels = 1; channels <= 2; ++channels) {
        std::vector<unsigned char> bytes[2];
        for (int k = 0; k < 2; ++k) {
            omp_set_num_threads(k == 0 ? 1 : 4);
            Stream s = encode_stream(
                [&](EncoderParams* h) {
                    enc_set_vbr_mode(h, 3);
                    enc_set_abr_bitrate(h, 128);
                },
                left, channels == 2 ? right : no_right);
            bytes[k] = s.bytes;
        }
        ASSERT_FALSE(bytes[0].empty());
        EXPECT_TRUE(bytes[0] == bytes[1]) << channels << " channel(s): the streams differ";
    }
    omp_set_num_threads(saved);
#endif
}

// An absurd gain makes every granule cost far more than its target (and more than any frame
// holds): the loop takes the highest bitrate, the granules are cut to what that frame holds, and
// the stream stays valid, with no reservoir diagnostic.
TEST(AbrStreams, OverspentTargetsTakeTheHighestBitrateAndStayValid) {
    std::vector<int32_t> left, right;
    music_signal(44100, 2.0, left, right);
    Stream s = encode_stream(
        [&](EncoderParams* h) {
            enc_set_vbr_mode(h, 3);
            enc_set_abr_bitrate(h, 128);
            enc_set_scale(h, 1e9f);
        },
        left, right);
    ASSERT_EQ(s.init_result, 0);
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(s.errors, "");
    std::vector<FrameInfo> frames;
    ASSERT_TRUE(walk_frames(s.bytes, frames));
    int top = 0;
    for (size_t i = 1; i < frames.size(); ++i) top += frames[i].bitrate_index == 14;
    EXPECT_GT(top, int(frames.size() * 3 / 4));
    const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(s.bytes);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.frames_per_channel(), left.size());
}

// The options reach the loops: the program encodes with --abr, --preset <kbps> and --vbr-old
// into streams whose Info tag names the method, whose mean bitrate follows the request, and which
// decode to the input's length.
TEST(AbrStreams, ProgramOptionsSelectTheLoops) {
    std::vector<int32_t> left, right;
    music_signal(44100, 3.0, left, right);
    char dir_template[] = "/tmp/vorn_abr_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    {
        std::ofstream raw(dir + "/in.raw", std::ios::binary);
        for (size_t i = 0; i < left.size(); ++i)
            for (const int32_t v : {left[i] / 65536, right[i] / 65536})
                raw.put(static_cast<char>(v & 0xFF)).put(static_cast<char>((v >> 8) & 0xFF));
    }
    struct Case {
        const char* options;
        int method;          // low nibble of the tag's method byte: 2 ABR, 3 the first VBR loop
        double kbps;         // 0: no bitrate target
        int min_kbps;        // no frame below it
    } cases[] = {
        {"--abr 128", 2, 128.0, 0},
        {"--preset 128", 2, 128.0, 0},
        {"--abr 64", 2, 64.0, 0},
        {"--vbr-old -V2", 3, 0.0, 0},
        {"--vbr-old -V9 -F -b 96", 3, 0.0, 96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string cmd = "cd '" + dir + "' && unset VORNOPT && '" VORN_BINARY "' --quiet -r " +
                                std::string(c.options) + " in.raw out.mp3";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::vector<unsigned char> bytes = vorn_test::read_file(dir + "/out.mp3");
        std::vector<FrameInfo> frames;
        ASSERT_TRUE(walk_frames(bytes, frames));
        ASSERT_GT(frames.size(), 2u);
        const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(bytes);
        EXPECT_EQ(d.errors, 0);
        ASSERT_EQ(d.channels, 2);
        const int t = d.rate >= 32000 ? 36 : 21;  // stereo: the tag id behind the side information
        ASSERT_EQ(std::string(bytes.begin() + t, bytes.begin() + t + 4), "Xing");
        EXPECT_EQ(bytes[t + 129] & 0x0F, c.method);
        const double mean = mean_kbps(frames, static_cast<int>(d.rate));
        if (c.kbps > 0) {
            EXPECT_NEAR(mean, c.kbps, 0.1 * c.kbps);
        }
        for (size_t i = 1; i < frames.size(); ++i) EXPECT_GE(frames[i].kbps, c.min_kbps) << "frame " << i;
        EXPECT_NEAR(double(d.frames_per_channel()), double(left.size()) * d.rate / 44100, d.rate == 44100 ? 0.0 : 1.0);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}
