// Sample-rate conversion: the filter bank, continuity across chunks, signal quality, and the
// resampled stream end to end through the library and a decoder.
#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>
#include <vector>

#include "encoder/params.h"
#include "encoder/resample.h"
#include "encoder/state.h"
#include "tests/support/decode.h"
#include "tests/support/wav_writer.h"

namespace {

// A bare state with just the two rates, driving the converter the way the intake does.
struct Converter {
    EncoderState* st;
    Converter(int in_rate, int out_rate) : st(static_cast<EncoderState*>(std::calloc(1, sizeof(EncoderState)))) {
        st->cfg.in_rate = in_rate;
        st->cfg.out_rate = out_rate;
    }
    ~Converter() {
        resampler_release(st);
        std::free(st);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts one chunk of `channels` channels, asking for up to 1152 outputs at a time.
    void feed(const std::vector<const float*>& in, int n, std::vector<std::vector<float>>& out) {
        const int channels = static_cast<int>(in.size());
        int pos = 0;
        for (;;) {
            float buf[2][1152];
            int produced[2] = {}, used[2] = {};
            for (int ch = 0; ch < channels; ch++)
                produced[ch] = resample_channel(st, buf[ch], 1152, in[ch] + pos, n - pos, &used[ch], ch);
            for (int ch = 0; ch < channels; ch++) {
                ASSERT_EQ(produced[ch], produced[0]);
                ASSERT_EQ(used[ch], used[0]);
                ASSERT_GE(produced[ch], 0);
                ASSERT_GE(used[ch], 0);
                ASSERT_LE(used[ch], n - pos);
                out[ch].insert(out[ch].end(), buf[ch], buf[ch] + produced[ch]);
            }
            pos += used[0];
            if (pos == n && produced[0] < 1152) break;
            ASSERT_TRUE(used[0] > 0 || produced[0] > 0) << "the converter stalled";
        }
    }
};

std::vector<float> sine(int n, double freq, int rate, double amplitude) {
    std::vector<float> v(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) v[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * freq * i / rate));
    return v;
}

std::vector<float> converted(int in_rate, int out_rate, const std::vector<float>& in) {
    Converter c(in_rate, out_rate);
    std::vector<std::vector<float>> out(1);
    c.feed({in.data()}, static_cast<int>(in.size()), out);
    return out[0];
}

TEST(Resampler, DerivedValues) {
    struct Case {
        int in, out, g, phases, order;
        float cutoff;
    };
    const Case cases[] = {
        {44100, 48000, 300, 160, 31, 1.0f},
        {48000, 32000, 16000, 2, 31, 32000.0f / 48000.0f},
        {96000, 48000, 48000, 1, 32, 0.5f},
        {8000, 44100, 100, 320, 31, 1.0f},  // 441 phases, capped
        {22050, 44100, 22050, 2, 31, 1.0f},
        {48000, 44100, 300, 147, 31, 44100.0f / 48000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in << " -> " << c.out);
        const ResampleGeometry g = resample_geometry(c.in, c.out);
        EXPECT_EQ(g.gcd, c.g);
        EXPECT_EQ(g.phases, c.phases);
        EXPECT_EQ(g.order, c.order);
        EXPECT_FLOAT_EQ(g.cutoff, c.cutoff);
        EXPECT_DOUBLE_EQ(g.ratio, double(c.in) / c.out);

        // The bank built on first use: 2B + 1 unit-gain filters of L + 1 taps, the phases
        // mirroring each other about the middle one (to the precision of their single-precision
        // construction); nothing beyond them is touched.
        Converter conv(c.in, c.out);
        float sample = 0.0f;
        int used = 0;
        resample_channel(conv.st, &sample, 1, &sample, 1, &used, 0);
        ASSERT_NE(conv.st->resampler, nullptr);
        const ResamplerState& rs = *conv.st->resampler;
        EXPECT_EQ(rs.resample_ready, 1);
        const int taps = c.order + 1;
        for (int j = 0; j <= 2 * c.phases; j++) {
            float sum = 0.0f;
            for (int k = 0; k < taps; k++) {
                sum += rs.resample_filters[j][k];
                EXPECT_NEAR(rs.resample_filters[j][k], rs.resample_filters[2 * c.phases - j][c.order - k], 1e-5f);
            }
            EXPECT_NEAR(sum, 1.0f, 1e-6f);
            for (int k = taps; k < RESAMPLE_MAX_TAPS; k++) EXPECT_EQ(rs.resample_filters[j][k], 0.0f);
        }
        for (int j = 2 * c.phases + 1; j < RESAMPLE_MAX_FILTERS; j++) EXPECT_EQ(rs.resample_filters[j][0], 0.0f);
    }
}

// The output must not depend on how the input is cut; each channel keeps its own history.
TEST(Resampler, ChunkIndependence) {
    const int rates[][2] = {{48000, 44100}, {44100, 48000}, {8000, 44100}, {96000, 48000}, {44100, 22050}};
    const int n = 12000;
    std::vector<float> a(n), b(n);
    uint32_t seed = 12345;
    for (int i = 0; i < n; i++) {
        seed = seed * 1664525u + 1013904223u;
        a[i] = static_cast<float>(static_cast<int32_t>(seed) >> 16);
        b[i] = static_cast<float>(8000.0 * std::sin(0.0005 * i * i));
    }
    for (const auto& r : rates) {
        SCOPED_TRACE(testing::Message() << r[0] << " -> " << r[1]);
        std::vector<std::vector<float>> whole(2);
        {
            Converter c(r[0], r[1]);
            c.feed({a.data(), b.data()}, n, whole);
        }
        // Roughly every input sample has become output (the last 16 inputs wait for more).
        EXPECT_NEAR(double(whole[0].size()), (n - 16) * double(r[1]) / r[0], 1.0);
        // Channel 1 alone on channel 0 of a fresh converter gives the same samples.
        EXPECT_EQ(converted(r[0], r[1], b), whole[1]);

        for (int chunk : {1, 7, 576, 1152, 100000}) {
            SCOPED_TRACE(testing::Message() << "chunks of " << chunk);
            Converter c(r[0], r[1]);
            std::vector<std::vector<float>> out(2);
            for (int pos = 0; pos < n; pos += chunk) {
                const int piece = n - pos < chunk ? n - pos : chunk;
                c.feed({a.data() + pos, b.data() + pos}, piece, out);
            }
            EXPECT_EQ(out[0], whole[0]);
            EXPECT_EQ(out[1], whole[1]);
        }
    }
}

// Amplitude of the bin `bin` of an M-point DFT, and the strongest bin of all.
struct Spectrum {
    int peak_bin = -1;
    double amplitude_at = 0.0;
};
Spectrum analyse(const float* x, int m, int bin) {
    Spectrum s;
    std::vector<std::complex<double>> twiddle(static_cast<size_t>(m));
    for (int i = 0; i < m; i++) twiddle[i] = std::polar(1.0, -2.0 * M_PI * i / m);
    double best = -1.0;
    for (int k = 0; k <= m / 2; k++) {
        std::complex<double> acc = 0.0;
        for (int i = 0, idx = 0; i < m; i++, idx = (idx + k) % m) acc += double(x[i]) * twiddle[idx];
        const double amp = 2.0 * std::abs(acc) / m;
        if (amp > best) {
            best = amp;
            s.peak_bin = k;
        }
        if (k == bin) s.amplitude_at = amp;
    }
    return s;
}

TEST(Resampler, ToneKeepsFrequencyLevelAndTiming) {
    const int rates[][2] = {{48000, 44100}, {44100, 32000}, {44100, 22050}, {8000, 16000}};
    const double amp = 10000.0;
    for (const auto& r : rates) {
        SCOPED_TRACE(testing::Message() << r[0] << " -> " << r[1]);
        const int m = r[1] / 10;  // 10 Hz bins: 1 kHz lies exactly on bin 100
        const int skip = 64;      // the start still sees the history's zeros
        const int in_n = static_cast<int>(double(m + 2 * skip) * r[0] / r[1]) + 64;
        const std::vector<float> y = converted(r[0], r[1], sine(in_n, 1000.0, r[0], amp));
        ASSERT_GE(int(y.size()), m + skip);
        const Spectrum s = analyse(y.data() + skip, m, 100);
        EXPECT_EQ(s.peak_bin, 100);
        EXPECT_NEAR(20.0 * std::log10(s.amplitude_at / amp), 0.0, 0.1);
        // Output sample i lies at input time i * in_rate / out_rate: no delay, no phase jitter.
        double worst = 0.0;
        for (int i = skip; i < skip + m; i++)
            worst = std::fmax(worst, std::fabs(y[i] - amp * std::sin(2.0 * M_PI * 1000.0 * i / r[1])));
        EXPECT_LT(worst, amp * 0.001);
    }
}

TEST(Resampler, RemovesToneAboveTheNewNyquistFrequency) {
    const double amp = 10000.0;
    const std::vector<float> y = converted(44100, 22050, sine(44100, 15000.0, 44100, amp));
    double energy = 0.0;
    const int skip = 64;
    for (size_t i = skip; i < y.size(); i++) energy += double(y[i]) * y[i];
    const double rms = std::sqrt(energy / double(y.size() - skip));
    EXPECT_LT(20.0 * std::log10(rms / (amp / std::sqrt(2.0))), -40.0);
}

// ---- end to end through the library ----

struct HandleDeleter {
    void operator()(EncoderParams* h) const { enc_close(h); }
};
using Handle = std::unique_ptr<EncoderParams, HandleDeleter>;

TEST(Resampler, ResampledStreamsDecodeToTheirLength) {
    struct Case {
        int in_rate;
        bool automatic;  // -V9 picks the output rate, else 44100 is asked for
        int out_rate;
    };
    const Case cases[] = {{48000, false, 44100}, {96000, false, 44100}, {48000, true, 22050}, {96000, true, 22050}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_rate << " -> " << c.out_rate);
        Handle h(enc_init());
        ASSERT_NE(h, nullptr);
        const int n = c.in_rate * 3 / 4 + 333;
        enc_set_input_rate(h.get(), c.in_rate);
        enc_set_sample_count(h.get(), static_cast<uint32_t>(n));
        enc_set_find_replay_gain(h.get(), 0);
        if (c.automatic) {
            enc_set_vbr_mode(h.get(), 4);
            enc_set_vbr_quality_float(h.get(), 9.0f);
        } else {
            enc_set_output_rate(h.get(), 44100);
        }
        ASSERT_EQ(enc_init_params(h.get()), 0);
        ASSERT_EQ(enc_get_output_rate(h.get()), c.out_rate);
        const int frame = c.out_rate > 24000 ? 1152 : 576;

        std::vector<int32_t> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
        for (int i = 0; i < n; i++) {
            l[i] = static_cast<int32_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * 1000.0 * i / c.in_rate))) * 65536;
            r[i] = -l[i];
        }
        std::vector<unsigned char> bytes, out(147456);
        for (int pos = 0; pos < n; pos += 1152) {
            const int piece = n - pos < 1152 ? n - pos : 1152;
            const int k = enc_encode_buffer_int(h.get(), l.data() + pos, r.data() + pos, piece, out.data(), int(out.size()));
            ASSERT_GE(k, 0);
            bytes.insert(bytes.end(), out.begin(), out.begin() + k);
        }
        // Samples the converter produced so far: the counter started at 1728 and loses one frame
        // per frame taken from the buffer. The last 16 input samples still wait for input after them.
        const EncoderState& st = *h->state;
        const long produced = st.samples_to_encode - 1728L + long(frame) * long(st.pipeline.submitted);
        const double exact = double(n) * c.out_rate / c.in_rate;
        EXPECT_NEAR(double(produced), exact - 16.0 * c.out_rate / c.in_rate, 1.0);

        const int k = enc_encode_flush(h.get(), out.data(), int(out.size()));
        ASSERT_GE(k, 0);
        bytes.insert(bytes.end(), out.begin(), out.begin() + k);

        // The flush has converted every buffered sample: the frames hold the encoder delay, the
        // whole resampled input and at least the decoder's delay of padding, to within one frame.
        const int frames = enc_get_frame_count(h.get());
        EXPECT_NEAR(frames, enc_get_total_frames(h.get()), 1);
        const long music = long(frames) * frame - 576 - st.end_padding;
        EXPECT_NEAR(double(music), exact, 1.0);
        EXPECT_GE(st.end_padding, 529);

        // The finished Info frame replaces the placeholder, as the program does; the decoder then
        // cuts delay and padding and returns the resampled length.
        unsigned char tag[2880];
        const size_t tag_size = enc_get_info_frame(h.get(), tag, sizeof tag);
        ASSERT_GT(tag_size, 0u);
        ASSERT_GE(bytes.size(), tag_size);
        std::memcpy(bytes.data(), tag, tag_size);
        const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(bytes, true);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.errors, 0);
        EXPECT_EQ(d.rate, c.out_rate);
        EXPECT_EQ(d.frames_per_channel(), size_t(music));
    }
}


// A gapless sequence converts as one stream: the next file starts where the last one stopped.
TEST(Resampler, ContinuesAcrossGaplessFiles) {
    auto make = [] {
        Handle h(enc_init());
        enc_set_input_rate(h.get(), 48000);
        enc_set_output_rate(h.get(), 44100);
        enc_set_find_replay_gain(h.get(), 0);
        EXPECT_EQ(enc_init_params(h.get()), 0);
        return h;
    };
    Handle one = make(), two = make();
    ASSERT_TRUE(one && two);
    const int n = 20000, cut = 7777;
    std::vector<int32_t> l(n), r(n);
    for (int i = 0; i < n; i++) {
        l[i] = static_cast<int32_t>(std::lround(9000.0 * std::sin(0.03 * i))) * 65536;
        r[i] = static_cast<int32_t>(std::lround(5000.0 * std::sin(0.11 * i))) * 65536;
    }
    std::vector<unsigned char> out(147456);
    auto feed = [&](EncoderParams* h, int from, int to) {
        for (int pos = from; pos < to; pos += 1152) {
            const int piece = to - pos < 1152 ? to - pos : 1152;
            ASSERT_GE(enc_encode_buffer_int(h, l.data() + pos, r.data() + pos, piece, out.data(), int(out.size())), 0);
        }
    };
    feed(one.get(), 0, n);
    feed(two.get(), 0, cut);
    ASSERT_GE(enc_encode_flush_nogap(two.get(), out.data(), int(out.size())), 0);
    ASSERT_EQ(enc_init_bitstream(two.get()), 0);
    feed(two.get(), cut, n);

    const EncoderState& a = *one->state;
    const EncoderState& b = *two->state;
    ASSERT_EQ(b.frame_buffer_fill, a.frame_buffer_fill);
    for (int ch = 0; ch < 2; ch++)
        for (int i = 0; i < a.frame_buffer_fill; i++) ASSERT_EQ(b.frame_buffer[ch][i], a.frame_buffer[ch][i]) << i;
}

}  // namespace

namespace {

// Amplitude of the tone of `freq` Hz in x, and its time offset in samples against a sine that
// starts at phase 0 on sample 0 (least squares over a whole number of periods, near enough).
struct Tone {
    double amplitude = 0.0, offset = 0.0;
};
Tone measure_tone(const std::vector<int16_t>& pcm, int channels, int ch, size_t from, size_t count, double freq,
                  int rate) {
    double s = 0.0, c = 0.0;
    for (size_t i = from; i < from + count; i++) {
        const double w = 2.0 * M_PI * freq * static_cast<double>(i) / rate;
        s += pcm[i * channels + ch] * std::sin(w);
        c += pcm[i * channels + ch] * std::cos(w);
    }
    Tone t;
    t.amplitude = 2.0 * std::hypot(s, c) / static_cast<double>(count);
    // y = A sin(w + phi) = A cos(phi) sin(w) + A sin(phi) cos(w); a delay d gives phi = -2 pi f d / rate.
    t.offset = -std::atan2(c, s) * rate / (2.0 * M_PI * freq);
    return t;
}

}  // namespace

// Through the program: 48 and 96 kHz input converted to 44.1 kHz on request and to the rate -V9
// picks. The decoder returns the converted length and both channels' tones at their own level
// (less the encoder's own scaling) and in time with the input (no delay).
TEST(Resampler, ProgramResamplesToTheRightLengthLevelAndTiming) {
    struct Case {
        int in_rate;
        const char* options;
        int out_rate;
    } cases[] = {
        {48000, "--resample 44.1", 44100},
        {96000, "--resample 44.1", 44100},
        {48000, "-V9", 22050},
        {96000, "-V9", 22050},
    };
    const double freq[2] = {1000.0, 2500.0}, amp[2] = {8000.0, 5000.0};
    vorn_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_rate << " Hz " << c.options);
        const int n = c.in_rate * 2 + 777;
        std::vector<int16_t> pcm(static_cast<size_t>(2 * n));
        for (int i = 0; i < n; i++)
            for (int ch = 0; ch < 2; ch++)
                pcm[2 * i + ch] = static_cast<int16_t>(std::lround(amp[ch] * std::sin(2.0 * M_PI * freq[ch] * i / c.in_rate)));
        const std::string in = dir.put("in.wav", vorn_test::wave16(pcm, 2, static_cast<uint32_t>(c.in_rate)));
        const std::string out = dir.file("out.mp3");
        const std::string log = dir.file("log.txt");
        const std::string cmd = "unset VORNOPT; '" VORN_BINARY "' --verbose " + std::string(c.options) + " '" + in +
                                "' '" + out + "' 2> '" + log + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        // The encoder's own gain on the samples, as its internals report it.
        const std::string report = [&] {
            const std::vector<unsigned char> b = vorn_test::read_file(log);
            return std::string(b.begin(), b.end());
        }();
        const size_t at = report.find("\tscaling: ");
        ASSERT_NE(at, std::string::npos) << report;
        const double gain_db = 20.0 * std::log10(std::atof(report.c_str() + at + 10));

        const vorn_test::Decoded d = vorn_test::decode_mp3_file(out);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.errors, 0);
        ASSERT_EQ(d.channels, 2);
        ASSERT_EQ(d.rate, c.out_rate);
        const double exact = double(n) * c.out_rate / c.in_rate;
        EXPECT_NEAR(double(d.frames_per_channel()), exact, 1.0);
        ASSERT_GT(d.frames_per_channel(), size_t(c.out_rate));

        // One second from the middle: away from the start and the end of the stream.
        const size_t from = static_cast<size_t>(c.out_rate / 2), count = static_cast<size_t>(c.out_rate);
        for (int ch = 0; ch < 2; ch++) {
            const Tone t = measure_tone(d.pcm, 2, ch, from, count, freq[ch], c.out_rate);
            EXPECT_NEAR(20.0 * std::log10(t.amplitude / amp[ch]), gain_db, 0.2) << "channel " << ch;
            EXPECT_NEAR(t.offset, 0.0, 0.1) << "channel " << ch;
        }
    }
}
