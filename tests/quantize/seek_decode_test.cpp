// Seeking in a common decoder: libmpg123, with its default priming of four frames before a seek
// target, must give exactly the samples a full decode gives, also where the bit reservoir has
// filled up in small frames or in silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "tests/support/decode.h"
#include "tests/support/encode.h"
#include "tests/support/signals.h"

namespace {

struct FloatDecoder {
    mpg123_handle* mh = nullptr;
    vorn_test::MemReader rd;
    int channels = 0;

    explicit FloatDecoder(const std::vector<unsigned char>& bytes) : rd{&bytes, 0} {
        vorn_test::mpg123_once();
        int err = 0;
        mh = mpg123_new(nullptr, &err);
        if (!mh) return;
        mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        // Float output: after a seek, libmpg123's synthesis of one-granule frames rounds in another
        // order than in a full decode (differences near 1e-7 of full scale, which turn into
        // one-step differences in 16-bit output even for a stream without a reservoir).
        mpg123_format_none(mh);
        for (long r : {8000L, 11025L, 12000L, 16000L, 22050L, 24000L, 32000L, 44100L, 48000L})
            mpg123_format(mh, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
        mpg123_replace_reader_handle(mh, &vorn_test::MemReader::read, &vorn_test::MemReader::seek, nullptr);
        if (mpg123_open_handle(mh, &rd) != MPG123_OK) {
            mpg123_delete(mh);
            mh = nullptr;
            return;
        }
        long rate = 0;
        int enc = 0;
        mpg123_getformat(mh, &rate, &channels, &enc);
    }
    ~FloatDecoder() {
        if (!mh) return;
        mpg123_close(mh);
        mpg123_delete(mh);
    }
    // Up to `frames` samples per channel (all when 0), interleaved.
    std::vector<float> read(size_t frames = 0) {
        std::vector<float> out;
        unsigned char buf[16384];
        while (mh && (frames == 0 || out.size() < frames * channels)) {
            size_t done = 0;
            const int r = mpg123_read(mh, buf, sizeof buf, &done);
            const float* s = reinterpret_cast<const float*>(buf);
            out.insert(out.end(), s, s + done / sizeof(float));
            if (r != MPG123_OK && r != MPG123_NEW_FORMAT) break;
        }
        if (frames != 0 && out.size() > frames * channels) out.resize(frames * channels);
        return out;
    }
};

struct SeekCase {
    const char* name;
    int rate, channels;
    std::function<void(EncoderParams*)> set;
    bool silences;  // half-second bursts after 1.5 s of silence; the seeks land right after silence
    double level;   // of the music signal
};

}  // namespace

TEST(SeekDecode, TwentySeeksGiveTheSamplesOfAFullDecode) {
    const auto vbr = [](int q) { return [q](EncoderParams* h) { enc_set_vbr_mode(h, 4); enc_set_vbr_quality(h, q); }; };
    // Each of these streams has seeks that went wrong while main data could reach further back.
    const SeekCase cases[] = {
        {"-V9 at 44.1 kHz, quiet", 44100, 2, vbr(9), false, 0.05},
        {"-V9 after long silences", 44100, 2, vbr(9), true, 1.0},
        {"-V2 after long silences", 44100, 2, vbr(2), true, 1.0},
        {"8 kHz mono after long silences", 8000, 1, nullptr, true, 1.0},
        {"8 kHz stereo -V5 after long silences", 8000, 2, vbr(5), true, 1.0},
        {"16 kHz mono", 16000, 1, nullptr, false, 1.0},
        {"48 kHz, 32 kbps", 48000, 2, [](EncoderParams* h) { enc_set_bitrate(h, 32); enc_set_output_rate(h, 48000); }, false, 1.0},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> l, r;
        vorn_test::music_signal(c.rate, 6.0, l, r);
        for (size_t i = 0; i < l.size(); i++) {
            l[i] = static_cast<int32_t>(l[i] * c.level);
            r[i] = static_cast<int32_t>(r[i] * c.level);
        }
        std::vector<double> burst_starts;  // seconds
        if (c.silences) {
            for (size_t i = 0; i < l.size(); i++) {
                if (std::fmod(static_cast<double>(i) / c.rate, 2.0) < 1.5) l[i] = r[i] = 0;
            }
            for (double t = 1.5; t < 6.0; t += 2.0) burst_starts.push_back(t);
        }
        const vorn_test::Encoded e = vorn_test::encode_pcm(
            [&](EncoderParams* h) {
                enc_set_input_rate(h, c.rate);
                enc_set_input_channels(h, c.channels);
                enc_set_write_id3_auto(h, 0);
                if (c.set) c.set(h);
            },
            l, c.channels == 2 ? r : std::vector<int32_t>{});
        ASSERT_EQ(e.init_result, 0);
        ASSERT_EQ(e.error, 0);
        const std::vector<unsigned char> bytes = e.tagged();
        const bool mpeg1 = e.output_rate >= 32000;

        FloatDecoder whole(bytes);
        ASSERT_NE(whole.mh, nullptr);
        const int ch = whole.channels;
        const std::vector<float> all = whole.read();
        const size_t n = all.size() / ch;
        ASSERT_GT(n, static_cast<size_t>(e.output_rate * 5));

        // Seek targets: spread over the stream, or just behind each silence.
        const size_t spf = mpeg1 ? 1152 : 576;
        std::vector<size_t> targets;
        for (int k = 0; k < 20; k++) {
            size_t t = 0;
            if (c.silences) {
                const double start = burst_starts[k % burst_starts.size()] * e.output_rate;
                t = static_cast<size_t>(start) + static_cast<size_t>(k / burst_starts.size()) * spf * 3 / 2;
            } else {
                t = n * (2 * k + 1) / 40 + static_cast<size_t>(k) * 37;
            }
            targets.push_back(std::min(t, n - 1));
        }
        for (size_t t : targets) {
            FloatDecoder d(bytes);
            ASSERT_GE(mpg123_seek(d.mh, static_cast<off_t>(t), SEEK_SET), 0);
            const size_t want = std::min(n - t, 4 * spf);
            const std::vector<float> got = d.read(want);
            ASSERT_EQ(got.size(), want * ch) << "seek to " << t;
            double worst = 0.0;
            for (size_t i = 0; i < got.size(); i++) worst = std::max(worst, std::fabs(double(got[i]) - all[t * ch + i]));
            if (mpeg1)
                EXPECT_EQ(worst, 0.0) << "seek to " << t;
            else
                EXPECT_LE(worst, 1e-6) << "seek to " << t;
        }
    }
}
