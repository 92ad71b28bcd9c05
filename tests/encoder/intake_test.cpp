// Sample intake, flush arithmetic and the encoder lifecycle.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "encoder/params.h"
#include "encoder/state.h"
#include "tests/support/decode.h"

namespace {

struct HandleDeleter {
    void operator()(EncoderParams* h) const { enc_close(h); }
};
using Handle = std::unique_ptr<EncoderParams, HandleDeleter>;

struct StreamSetup {
    int in_rate = 44100;
    int out_rate = 0;
    int channels = 2;
    int channel_mode = -1;  // -1: leave the default
    int threads = 1;        // 1: every frame is coded as soon as it is taken in
};

Handle resolved(const StreamSetup& s) {
    Handle h(enc_init());
    if (!h) return h;
    enc_set_input_rate(h.get(), s.in_rate);
    enc_set_output_rate(h.get(), s.out_rate);
    enc_set_input_channels(h.get(), s.channels);
    if (s.channel_mode >= 0) enc_set_channel_mode(h.get(), s.channel_mode);
    enc_set_find_replay_gain(h.get(), 0);
    enc_set_write_info_tag(h.get(), 0);  // no placeholder frame in front of the audio
    enc_set_threads(h.get(), s.threads);
    if (enc_init_params(h.get()) != 0) h.reset();
    return h;
}

// A quiet 1 kHz tone, left-justified 32-bit as the front end delivers it.
std::vector<int32_t> tone(int n, int rate, double amplitude = 8000.0) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        v[i] = static_cast<int32_t>(std::lround(amplitude * std::sin(2.0 * M_PI * 1000.0 * i / rate))) * 65536;
    return v;
}

// Feeds n samples in chunks, then flushes; returns every byte written.
std::vector<unsigned char> encode(EncoderParams* h, const std::vector<int32_t>& l, const std::vector<int32_t>& r,
                                  int chunk, int* frames_before_flush = nullptr) {
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> out(147456);
    const int n = static_cast<int>(l.size());
    for (int pos = 0; pos < n; pos += chunk) {
        int piece = n - pos < chunk ? n - pos : chunk;
        int k = enc_encode_buffer_int(h, l.data() + pos, r.data() + pos, piece, out.data(), int(out.size()));
        EXPECT_GE(k, 0);
        if (k > 0) bytes.insert(bytes.end(), out.begin(), out.begin() + k);
    }
    if (frames_before_flush) *frames_before_flush = enc_get_frame_count(h);
    int k = enc_encode_flush(h, out.data(), int(out.size()));
    EXPECT_GE(k, 0);
    if (k > 0) bytes.insert(bytes.end(), out.begin(), out.begin() + k);
    return bytes;
}

struct FrameCase {
    int rate, channels, samples, chunk;
    int frames_before_flush;  // -1: not checked
    int frames_total;         // -1: must match enc_get_total_frames
};

TEST(Intake, FramesBeforeAndAfterTheFlush) {
    const FrameCase cases[] = {
        {44100, 2, 0, 1152, 0, 1},     // empty stream: 1728 pending gives one frame of silence
        {44100, 2, 1152, 1152, 0, 2},  // 528 + 1152 < 1904 buffered; the flush makes two frames
        {44100, 2, 1376, 1152, 1, 3},  // exactly 1904 buffered: the first frame goes at once
        {44100, 1, 5000, 7, -1, -1},
        {44100, 2, 44100, 1000, -1, -1},
        {22050, 2, 3000, 999, -1, -1},  // 576-sample frames
        {22050, 1, 576, 576, 0, 3},
    };
    // With a worker the frames are coded up to two frames later; the flush codes the rest.
    for (const int threads : {1, 4})
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples at " << c.rate << " Hz, " << c.channels << " ch, "
                                        << threads << " threads");
        StreamSetup s;
        s.in_rate = c.rate;
        s.channels = c.channels;
        s.threads = threads;
        Handle h = resolved(s);
        ASSERT_NE(h, nullptr);
        enc_set_sample_count(h.get(), static_cast<uint32_t>(c.samples));
        const int expected_total = c.frames_total >= 0 ? c.frames_total : enc_get_total_frames(h.get());
        auto l = tone(c.samples, c.rate);
        int before = -1;
        encode(h.get(), l, l, c.chunk, &before);
        if (c.frames_before_flush >= 0 && threads == 1) {
            EXPECT_EQ(before, c.frames_before_flush);
        }
        EXPECT_EQ(enc_get_frame_count(h.get()), expected_total);
        EXPECT_EQ(enc_get_total_frames(h.get()), expected_total);
    }
}

TEST(Intake, SecondFlushReturnsZero) {
    Handle h = resolved({});
    ASSERT_NE(h, nullptr);
    unsigned char out[8192];
    EXPECT_GE(enc_encode_flush(h.get(), out, sizeof out), 0);
    const int frames = enc_get_frame_count(h.get());
    EXPECT_EQ(enc_encode_flush(h.get(), out, sizeof out), 0);
    EXPECT_EQ(enc_get_frame_count(h.get()), frames);
}

TEST(Intake, ResampledFlushAddsTheConverterLatency) {
    // 48 kHz into 44.1 kHz: the converter holds back the last 16 input samples, so the flush adds
    // trunc(16 x 44100 / 48000) = 14 samples to what it has produced: 1000 input samples gave
    // 905 out, and 905 + 576 + 14 pending samples end in two frames with 809 of padding.
    StreamSetup s;
    s.in_rate = 48000;
    s.out_rate = 44100;
    Handle h = resolved(s);
    ASSERT_NE(h, nullptr);
    unsigned char out[16384];
    const auto l = tone(1000, 48000);
    EXPECT_GE(enc_encode_buffer_int(h.get(), l.data(), l.data(), 1000, out, sizeof out), 0);
    EXPECT_EQ(h->state->samples_to_encode, 1728 + 905);
    EXPECT_GE(enc_encode_flush(h.get(), out, sizeof out), 0);
    EXPECT_EQ(enc_get_frame_count(h.get()), 2);
    EXPECT_EQ(h->state->end_padding, 2 * 1152 - 905 - 576 - 14);

    // An empty stream never filled the converter and owes nothing: one frame, 576 of padding,
    // as without resampling, so it decodes to no samples.
    Handle empty = resolved(s);
    ASSERT_NE(empty, nullptr);
    EXPECT_GE(enc_encode_flush(empty.get(), out, sizeof out), 0);
    EXPECT_EQ(enc_get_frame_count(empty.get()), 1);
    EXPECT_EQ(empty->state->end_padding, 576);
}

TEST(Intake, ZeroSamplesChangeNothing) {
    Handle a = resolved({}), b = resolved({});
    ASSERT_TRUE(a && b);
    auto l = tone(3000, 44100);
    unsigned char out[16];
    EXPECT_EQ(enc_encode_buffer_int(a.get(), l.data(), l.data(), 0, out, sizeof out), 0);
    EXPECT_EQ(a->state->samples_to_encode, 1728);
    // Whatever was pending (tags, the Info placeholder) must still come out of the next call.
    EXPECT_EQ(encode(a.get(), l, l, 1152), encode(b.get(), l, l, 1152));
}

TEST(Intake, NullChannelPointers) {
    StreamSetup mono;
    mono.channels = 1;
    Handle m = resolved(mono);
    ASSERT_NE(m, nullptr);
    auto l = tone(2000, 44100);
    unsigned char out[16384];
    EXPECT_GE(enc_encode_buffer_int(m.get(), l.data(), nullptr, 2000, out, sizeof out), 0);
    EXPECT_EQ(m->state->frame_buffer_fill, 528 + 2000 - 1152);

    Handle st = resolved({});
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(enc_encode_buffer_int(st.get(), l.data(), nullptr, 2000, out, sizeof out), 0);
    EXPECT_EQ(st->state->frame_buffer_fill, 528);  // nothing was taken in
}

TEST(Intake, ConversionAndMixing) {
    struct Case {
        const char* what;
        int channels, channel_mode;
        float scale, scale_left, scale_right;
        float want0, want1;  // expected frame-buffer values for L = 1000, R = 3000 (16-bit units)
    };
    const Case cases[] = {
        {"stereo", 2, -1, 1.0f, 1.0f, 1.0f, 1000.0f, 3000.0f},
        {"scale", 2, -1, 2.0f, 1.0f, 1.0f, 2000.0f, 6000.0f},
        {"per-channel scale", 2, -1, 1.0f, 0.5f, 2.0f, 500.0f, 6000.0f},
        {"stereo into mono", 2, 3, 1.0f, 1.0f, 1.0f, 2000.0f, 0.0f},
        {"mono input", 1, -1, 1.0f, 1.0f, 1.0f, 1000.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Handle h(enc_init());
        ASSERT_NE(h, nullptr);
        enc_set_input_channels(h.get(), c.channels);
        if (c.channel_mode >= 0) enc_set_channel_mode(h.get(), c.channel_mode);
        enc_set_scale(h.get(), c.scale);
        enc_set_scale_left(h.get(), c.scale_left);
        enc_set_scale_right(h.get(), c.scale_right);
        enc_set_write_info_tag(h.get(), 0);  // the first call passes on no placeholder frame
        ASSERT_EQ(enc_init_params(h.get()), 0);
        // Resolution adds the bitrate preset's gain (0.95 at 128 kbps) to the caller's scale.
        const float g = h->scale / c.scale;
        const int32_t l[3] = {1000 * 65536, -1000 * 65536, 0};
        const int32_t r[3] = {3000 * 65536, -3000 * 65536, 0};
        unsigned char out[4096];
        ASSERT_EQ(enc_encode_buffer_int(h.get(), l, r, 3, out, sizeof out), 0);
        const EncoderState& st = *h->state;
        EXPECT_EQ(st.frame_buffer[0][527], 0.0f);  // the leading silence stays
        EXPECT_FLOAT_EQ(st.frame_buffer[0][528], c.want0 * g);
        EXPECT_FLOAT_EQ(st.frame_buffer[0][529], -c.want0 * g);
        if (st.cfg.out_channels == 2) {
            EXPECT_FLOAT_EQ(st.frame_buffer[1][528], c.want1 * g);
            EXPECT_FLOAT_EQ(st.frame_buffer[1][529], -c.want1 * g);
        }
    }
}

TEST(Intake, FrameBufferKeepsTheLookAheadAligned) {
    Handle h = resolved({});
    ASSERT_NE(h, nullptr);
    std::vector<int32_t> ramp(2000);
    for (int i = 0; i < 2000; i++) ramp[i] = (i + 1) * 65536;
    unsigned char out[16384];
    ASSERT_GE(enc_encode_buffer_int(h.get(), ramp.data(), ramp.data(), 2000, out, sizeof out), 0);
    const EncoderState& st = *h->state;
    ASSERT_EQ(enc_get_frame_count(h.get()), 1);
    ASSERT_EQ(st.frame_buffer_fill, 528 + 2000 - 1152);
    // 528 leading zeros, then the ramp; one frame of 1152 samples has left the front. The ramp
    // carries the gain that resolution settled (the bitrate preset's, 0.95 at 128 kbps).
    const float g = h->scale;
    EXPECT_FLOAT_EQ(st.frame_buffer[0][0], float(1152 - 528 + 1) * g);
    EXPECT_FLOAT_EQ(st.frame_buffer[1][st.frame_buffer_fill - 1], 2000.0f * g);
    EXPECT_EQ(st.samples_to_encode, 1728 + 2000 - 1152);
}

TEST(Intake, GaplessFlushKeepsSamplesForTheNextFile) {
    Handle h = resolved({});
    ASSERT_NE(h, nullptr);
    auto l = tone(3000, 44100);
    unsigned char out[16384];
    ASSERT_GE(enc_encode_buffer_int(h.get(), l.data(), l.data(), 3000, out, sizeof out), 0);
    const int fill = h->state->frame_buffer_fill;
    EXPECT_GE(enc_encode_flush_nogap(h.get(), out, sizeof out), 0);
    EXPECT_EQ(h->state->frame_buffer_fill, fill);
    EXPECT_EQ(enc_get_frame_count(h.get()), 2);
    EXPECT_EQ(enc_init_bitstream(h.get()), 0);
    EXPECT_EQ(enc_get_frame_count(h.get()), 0);
    EXPECT_EQ(h->state->frame_buffer_fill, fill);
}

TEST(Lifecycle, ReturnCodesOnInvalidOrUnresolvedHandles) {
    unsigned char out[64];
    int32_t s[4] = {};
    EXPECT_EQ(enc_close(nullptr), 0);
    EXPECT_EQ(enc_encode_buffer_int(nullptr, s, s, 4, out, sizeof out), -3);
    EXPECT_EQ(enc_encode_flush(nullptr, out, sizeof out), -3);
    EXPECT_EQ(enc_init_bitstream(nullptr), -3);

    EncoderParams* h = enc_init();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(enc_encode_buffer_int(h, s, s, 4, out, sizeof out), -3);
    EXPECT_EQ(enc_encode_flush(h, out, sizeof out), -3);
    EXPECT_EQ(enc_encode_flush_nogap(h, out, sizeof out), -3);
    EXPECT_EQ(enc_init_bitstream(h), -3);
    EXPECT_EQ(enc_close(h), -3);  // the state never carried its tag

    h = enc_init();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(enc_init_params(h), 0);
    EXPECT_EQ(enc_init_params(h), -1);
    EXPECT_EQ(enc_encode_buffer_int(h, s, s, 0, out, sizeof out), 0);
    EXPECT_EQ(enc_close(h), 0);
}

// An output area too small for the ready bytes gives -1 (fatal for the stream) and is never
// written past; an encoded frame still leaves the frame buffer, so feeding on overruns nothing.
TEST(Intake, TooSmallOutputAreaIsRefusedWithoutWritingPastIt) {
    for (int room : {1, 100, 300}) {
        SCOPED_TRACE(room);
        Handle h = resolved({});
        ASSERT_NE(h, nullptr);
        auto l = tone(20 * 1152, 44100, 20000.0);
        std::vector<unsigned char> out(room + 64, 0xA5);
        int refused = 0;
        for (int pos = 0; pos < static_cast<int>(l.size()); pos += 1152) {
            const int frames = enc_get_frame_count(h.get());
            const int fill = h->state->frame_buffer_fill;
            const int k = enc_encode_buffer_int(h.get(), l.data() + pos, l.data() + pos, 1152, out.data(), room);
            ASSERT_GE(k, -1);
            ASSERT_LE(k, room);
            refused += k == -1;
            // 1152 samples in, at most one frame of 1152 out: the buffer never grows.
            EXPECT_LE(h->state->frame_buffer_fill, fill + 1152 - 1152 * (enc_get_frame_count(h.get()) - frames));
        }
        for (int i = room; i < room + 64; i++) ASSERT_EQ(out[i], 0xA5) << "written past the area at " << i;
        EXPECT_GT(refused, 0);
        EXPECT_LE(enc_encode_flush(h.get(), out.data(), room), room);
        for (int i = room; i < room + 64; i++) ASSERT_EQ(out[i], 0xA5) << "written past the area at " << i;
    }
}

// Once frames are written, a decoder must find every one of them, and nothing else.
TEST(Intake, DecoderSeesEveryFrame) {
    Handle h = resolved({});
    ASSERT_NE(h, nullptr);
    auto l = tone(10000, 44100);
    auto bytes = encode(h.get(), l, l, 1152);
    ASSERT_FALSE(bytes.empty()) << "no frames written";
    auto d = vorn_test::decode_mp3_bytes(bytes, false);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.frames_per_channel(), size_t(enc_get_frame_count(h.get())) * 1152);
}

}  // namespace
