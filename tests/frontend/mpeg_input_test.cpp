// MPEG input through the decoder bridge: delay and padding cuts, Layer I and II fixtures built
// from the frame layout, the raw ID3v2 copy and MPEG data inside WAVE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "frontend/mpeg_input.h"
#include "tests/frontend/input_test_util.h"
#include "tests/support/mpeg_fixtures.h"

using namespace vorn_test;
namespace fx = vorn_test::mpeg;

namespace {

class MpegInputTest : public InputTest {
protected:
    // Opens a fixture as an ".mp3" (layer decided by the stream), as the option parser would.
    int open_mpeg(const std::string& name, const Bytes& bytes, int kind = INPUT_MPEG_ANY) {
        opt.input_kind = kind;
        return open(dir.put(name, bytes));
    }
};

std::vector<int16_t> interleave(const Delivered& d, int channels) {
    std::vector<int16_t> v;
    for (size_t i = 0; i < d.ch[0].size(); ++i)
        for (int c = 0; c < channels; ++c) v.push_back(int16_t(d.ch[c][i]));
    return v;
}

TEST_F(MpegInputTest, SkipCountsFollowLayerOverrideAndStreamInformation) {
    const struct {
        int kind;
        int delay_set, delay;  // --decode-mp3delay
        int encoder_delay, encoder_padding;
        int64_t start, end;
    } rows[] = {
        {INPUT_MP1, 0, 0, -1, -1, 241, 0},
        {INPUT_MP2, 1, 100, -1, -1, 341, 0},
        {INPUT_MP2, 1, -500, 576, 1000, 0, 0},  // a negative sum counts as 0
        {INPUT_MP3, 1, 100, 576, 1000, 629, 0},  // an override ignores the stream's numbers
        {INPUT_MP3, 1, 0, 576, 1000, 1105, 471},  // 0 is no override
        {INPUT_MP3, 0, 0, 576, 1000, 1105, 471},
        {INPUT_MP3, 0, 0, 576, 100, 1105, 0},
        {INPUT_MP3, 0, 0, -1, 1000, 0, 471},
        {INPUT_MP3, 0, 0, -1, -1, 529, 0},  // the handle is not resolved: encoder delay 0
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "kind " << r.kind << " delay " << r.delay << " d " << r.encoder_delay
                                          << " p " << r.encoder_padding);
        opt.mp3_delay_set = r.delay_set;
        opt.mp3_delay = r.delay;
        int64_t start = -1, end = -1;
        mpeg_skip_counts(&in, r.kind, r.encoder_delay, r.encoder_padding, h, &start, &end);
        EXPECT_EQ(start, r.start);
        EXPECT_EQ(end, r.end);
    }
    // A later file of a gapless sequence: the resolved encoder reports its own delay.
    opt.mp3_delay_set = 0;
    enc_set_input_channels(h, 2);
    enc_set_input_rate(h, 44100);
    ASSERT_EQ(enc_init_params(h), 0);
    int64_t start = -1, end = -1;
    mpeg_skip_counts(&in, INPUT_MP3, -1, -1, h, &start, &end);
    EXPECT_EQ(start, enc_get_encoder_delay(h) + 529);
    EXPECT_EQ(end, 0);
}

// Layer III with and without delay information, at the three MPEG versions.
TEST_F(MpegInputTest, Layer3DeliversTheStreamLessDelayAndPadding) {
    const struct {
        fx::Format f;
        int delay, padding;
        int64_t expected_skip;
    } cases[] = {
        {{1, 3, 44100, 128, 0}, 576, 1000, 576 + 1000},
        {{2, 3, 22050, 64, 3}, 576, 1000, 576 + 1000},
        {{25, 3, 11025, 32, 1}, 1200, 600, 1200 + 600},
        {{1, 3, 32000, 96, 3}, -1, -1, 529},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "version " << c.f.version << " rate " << c.f.rate);
        const int frames = 12;
        Bytes file = c.delay >= 0 ? fx::layer3_stream(c.f, frames, c.delay, c.padding) : fx::layer3_silence(c.f, frames);
        ASSERT_EQ(open_mpeg("in.mp3", file), 1);
        const int64_t total = int64_t(frames) * c.f.samples_per_frame();
        EXPECT_EQ(opt.input_kind, INPUT_MP3);
        EXPECT_EQ(in.mpeg_info.header_valid, 1);
        EXPECT_EQ(in.mpeg_info.channels, c.f.channels());
        EXPECT_EQ(in.mpeg_info.sample_rate, c.f.rate);
        EXPECT_EQ(in.mpeg_info.bitrate, c.f.kbps);
        EXPECT_EQ(in.mpeg_info.mode, c.f.mode);
        EXPECT_EQ(in.mpeg_info.samples_per_frame, c.f.samples_per_frame());
        EXPECT_EQ(in.mpeg_info.total_samples, total);
        EXPECT_EQ(in.mpeg_encoder_delay, c.delay);
        EXPECT_EQ(in.mpeg_encoder_padding, c.padding);
        EXPECT_EQ(enc_get_input_channels(h), c.f.channels());
        EXPECT_EQ(enc_get_input_rate(h), c.f.rate);
        EXPECT_EQ(int64_t(enc_get_sample_count(h)), total - c.expected_skip);
        Delivered d = read_all_short(&in, h);
        EXPECT_EQ(d.last, 0);
        EXPECT_EQ(int64_t(d.ch[0].size()), total - c.expected_skip);
        close_input(&in);
        enc_close(h);
        h = enc_init();
        ASSERT_NE(h, nullptr);
    }
}

// Tones in one subband, through each Layer II allocation table and Layer I: the decoded signal
// has the right length and its energy at the subband's centre frequency.
TEST_F(MpegInputTest, Layer1And2TonesDecodeAtTheirSubband) {
    const struct {
        const char* what;
        fx::Format f;
        int subband, allocation;
    } cases[] = {
        {"layer I 48k stereo", {1, 1, 48000, 192, 0}, 5, 7},
        {"layer I 24k mono (LSF)", {2, 1, 24000, 64, 3}, 3, 11},
        {"layer II table a, 15 levels", {1, 2, 48000, 192, 0}, 2, 3},
        {"layer II table a, 9 levels grouped", {1, 2, 44100, 64, 3}, 6, 4},
        {"layer II table b, 5 levels grouped", {1, 2, 44100, 192, 3}, 28, 2},
        {"layer II table c, 3 levels grouped", {1, 2, 48000, 48, 3}, 7, 1},
        {"layer II table d, 31 levels", {1, 2, 32000, 64, 0}, 1, 5},
        {"layer II LSF, 9 levels grouped", {2, 2, 22050, 64, 0}, 20, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int frames = 10;
        Bytes file = c.f.layer == 1 ? fx::layer1_frames(c.f, frames, c.subband, c.allocation)
                                    : fx::layer2_frames(c.f, frames, c.subband, c.allocation);
        ASSERT_EQ(open_mpeg("in.mp2", file), 1);
        EXPECT_EQ(opt.input_kind, c.f.layer == 1 ? INPUT_MP1 : INPUT_MP2);
        Delivered d = read_all_short(&in, h);
        EXPECT_EQ(d.last, 0);
        EXPECT_EQ(int64_t(d.ch[0].size()), int64_t(frames) * c.f.samples_per_frame() - 241);
        std::vector<int16_t> pcm = interleave(d, c.f.channels());
        double centre = fx::subband_centre(c.subband, c.f.rate);
        for (int ch = 0; ch < c.f.channels(); ++ch) {
            double on = fx::tone_power(pcm, c.f.channels(), ch, centre, c.f.rate);
            double below = fx::tone_power(pcm, c.f.channels(), ch, centre - c.f.rate / 32.0, c.f.rate);
            double above = fx::tone_power(pcm, c.f.channels(), ch, centre + c.f.rate / 32.0, c.f.rate);
            double mean_square = 0;
            for (size_t i = size_t(ch); i < pcm.size(); i += size_t(c.f.channels())) mean_square += double(pcm[i]) * pcm[i];
            mean_square /= double(d.ch[0].size());
            EXPECT_GT(on, 1e4) << "channel " << ch;  // about 200 or more in amplitude
            // A pure tone puts half its mean square into this measure; the rest of the band is empty.
            EXPECT_GT(on, 0.45 * mean_square) << "channel " << ch;
            EXPECT_GT(on, 100 * std::max(below, above)) << "channel " << ch;
        }
        close_input(&in);
    }
}

TEST_F(MpegInputTest, SilentLayer2DecodesToSilence) {
    fx::Format f{1, 2, 48000, 128, 0};
    ASSERT_EQ(open_mpeg("in.mp2", fx::layer2_frames(f, 8, 0, 0)), 1);
    Delivered d = read_all_short(&in, h);
    EXPECT_EQ(d.last, 0);
    ASSERT_EQ(d.ch[0].size(), size_t(8 * 1152 - 241));
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(std::all_of(d.ch[c].begin(), d.ch[c].end(), [](int32_t v) { return v == 0; }));
}

TEST_F(MpegInputTest, RawId3v2TagIsKeptByteForByte) {
    fx::Format f{1, 3, 44100, 128, 1};
    Bytes tag = fx::id3v2_tag("Kept title");
    Bytes file = tag;
    append(file, fx::layer3_stream(f, 6, 576, 1000));
    ASSERT_EQ(open_mpeg("tagged.mp3", file), 1);
    size_t size = 0;
    const unsigned char* kept = source_id3v2_tag(&in, &size);
    ASSERT_EQ(size, tag.size());
    EXPECT_TRUE(std::equal(tag.begin(), tag.end(), kept));
    EXPECT_EQ(in.mpeg_encoder_delay, 576);  // the tag does not hide the Info frame
    close_input(&in);

    // A later input without a tag leaves no stale copy behind.
    ASSERT_EQ(open_mpeg("plain.mp3", fx::layer3_stream(f, 6, 576, 1000)), 1);
    EXPECT_EQ(source_id3v2_tag(&in, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

// MPEG data in a WAVE "data" chunk: the decoder sees only the payload, so the Info frame at its
// start is found and a chunk after it (here holding frames of another rate) is never decoded.
TEST_F(MpegInputTest, MpegInsideWaveIsBoundedByTheDataChunk) {
    fx::Format f{1, 3, 44100, 128, 0};
    fx::Format other{1, 3, 48000, 128, 0};
    WaveFormat wf;
    wf.tag = 0x55;
    wf.bits = 0;
    Bytes file = riff_wave({chunk("fmt ", wave_fmt_payload(wf)), chunk("data", fx::layer3_stream(f, 10, 576, 1000)),
                            chunk("junk", fx::layer3_silence(other, 4))});
    opt.input_kind = INPUT_WAVE;
    std::string messages;
    {
        StderrCapture cap;
        ASSERT_EQ(open(dir.put("mpeg.wav", file)), 1);
        Delivered d = read_all_short(&in, h);
        messages = cap.text();
        EXPECT_EQ(d.last, 0);
        EXPECT_EQ(d.ch[0].size(), size_t(10 * 1152 - 1105 - 471));
    }
    EXPECT_EQ(opt.input_kind, INPUT_MP3);
    EXPECT_EQ(in.mpeg_encoder_delay, 576);
    EXPECT_EQ(messages, "");
}

TEST_F(MpegInputTest, UnopenableStreamsReportAndLeaveNothingOpen) {
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty.mp3", {}},
        {"random.mp3",
         [] {
             Bytes b;
             uint32_t x = 12345;
             for (int i = 0; i < 4000; ++i) {
                 x = x * 1103515245u + 12345u;
                 b.push_back(uint8_t((x >> 16) & 0xFE));  // never 0xFF: no sync word can form
             }
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string messages;
        opt.input_kind = INPUT_MPEG_ANY;
        std::string path = dir.put(c.name, c.bytes);
        EXPECT_EQ(open_capturing(path, &messages), -1);
        EXPECT_EQ(messages, "Error opening MPEG input file " + path + ".\n");
        EXPECT_EQ(in.stream, nullptr);
        EXPECT_EQ(in.decoder, nullptr);
    }
    std::string messages;
    std::string missing = dir.file("missing.mp3");
    EXPECT_EQ(open_capturing(missing, &messages), -1);
    EXPECT_EQ(messages, "Could not find \"" + missing + "\".\n");
}

TEST_F(MpegInputTest, FormatChangeEndsTheStreamAfterWhatCameBefore) {
    fx::Format a{1, 3, 44100, 128, 0};
    fx::Format b{1, 3, 48000, 128, 0};
    Bytes file = fx::layer3_silence(a, 8);
    append(file, fx::layer3_silence(b, 8));
    ASSERT_EQ(open_mpeg("change.mp3", file), 1);
    StderrCapture cap;
    Delivered d = read_all_short(&in, h);
    std::string messages = cap.text();
    EXPECT_LT(d.last, 0);
    EXPECT_NE(messages.find("Error: format changed in MP3 file - not supported\n"), std::string::npos) << messages;
    // The frames before the change are delivered (the decoder may hold the last one back).
    EXPECT_GE(d.ch[0].size(), size_t(7 * 1152 - 529));
    EXPECT_LE(d.ch[0].size(), size_t(8 * 1152 - 529));
}

// Damaged streams of every layer: whatever the decoder makes of them, reading ends (no hang), and
// a frame never delivers more than a frame buffer holds.
TEST_F(MpegInputTest, DamagedStreamsEndWithoutOverrun) {
    const Bytes sources[] = {
        fx::layer1_frames({1, 1, 48000, 192, 0}, 12, 5, 7),
        fx::layer2_frames({2, 2, 24000, 64, 0}, 8, 3, 4),
        fx::layer3_stream({1, 3, 44100, 128, 1}, 8, 576, 1000),
    };
    uint32_t x = 2463534242u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    for (const Bytes& source : sources) {
        for (int variant = 0; variant < 30; ++variant) {
            SCOPED_TRACE(::testing::Message() << "variant " << variant);
            Bytes b = source;
            for (int k = 0; k < 1 + variant % 8; ++k) b[next() % b.size()] = uint8_t(next());
            if (variant % 3 == 0) b.resize(next() % b.size());
            opt.input_kind = INPUT_MPEG_ANY;
            {
                StderrCapture cap;
                if (open(dir.put("damaged.mp3", b)) == 1) {
                    Delivered d = read_all_short(&in, h);
                    EXPECT_LE(d.ch[0].size(), size_t(12 * 1152));
                }
            }
            close_input(&in);
        }
    }
}

}  // namespace
