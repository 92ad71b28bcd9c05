// Constant-bitrate streams through the library, decoded by libmpg123: every output rate and a
// range of bitrates, channel modes and quality levels decode without error, with exact frame
// lengths and sample counts; tones, noise and silence come back at their level.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <dirent.h>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "encoder/vorn.h"
#include "tests/quantize/abr_vbr_test_support.h"
#include "tests/support/decode.h"
#include "tests/support/encode.h"

namespace {

using vorn_test::pcm32;

// Both delays are in samples. With the decoder's trimming off, input sample i comes back at
// decoded index i + 576 + 529 = i + 1105. The sine and noise tests rely on this sum to line the
// two signals up.
constexpr int ENCODER_DELAY = 576;
constexpr int DECODER_DELAY = 529;

// The report callback receives no user pointer, so the count has to live at file level. It carries
// over from one encode to the next unless the caller sets it to zero first.
int error_messages = 0;
void count_error(const char*, va_list) { error_messages++; }

// Tones with a little noise and a click every quarter second (so block switching acts).
void music_like(int rate, int n, std::vector<int32_t>& l, std::vector<int32_t>& r) {
    // The fixed seed gives the same draws on each run, so a failure can be repeated.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 1.0);
    l.resize(n);
    r.resize(n);
    for (int i = 0; i < n; i++) {
        const double t = double(i) / rate;
        // Time since the last quarter second. Below 0.004 s the sample belongs to the click, which
        // at 44.1 kHz is the first 177 samples of each period. The click is one noise draw shared
        // by both channels, while the low-level noise is drawn separately for left and right.
        const double beat = std::fmod(t, 0.25);
        const double click = beat < 0.004 ? 12000.0 * noise(rng) : 0.0;
        const double a = 6000.0 * std::sin(2 * M_PI * 330.0 * t) + 2000.0 * std::sin(2 * M_PI * 1990.0 * t);
        const double b = 5000.0 * std::sin(2 * M_PI * 440.0 * t) + 1500.0 * std::sin(2 * M_PI * 2750.0 * t);
        l[i] = pcm32(a + click + 200.0 * noise(rng));
        r[i] = pcm32(b + click + 200.0 * noise(rng));
    }
}

// When ok is false, problem says where the walk stopped and the counts cover only the frames
// before that point. An empty stream leaves ok true with both counts at zero, so the caller also
// has to check the length.
struct FrameWalk {
    bool ok = true;
    int frames = 0;
    int samples_per_frame = 0;
    std::string problem;
};

// Walks the stream header by header: each frame must be exactly as long as its header says and
// carry the stream's one bitrate.
FrameWalk walk_frames(const std::vector<unsigned char>& s, int rate, int kbps) {
    // The rows are indexed by the two version bits of the header. Row 1 is the reserved version
    // and only keeps the indexing direct, since the check below rejects version 1 before it looks
    // here.
    static const int RATES[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    static const int KBPS[2][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    FrameWalk w;
    size_t pos = 0;
    while (pos < s.size()) {
        // The sync pattern is eleven set bits: the whole first byte and the top three of the
        // second. The size test comes first because the code reads bytes up to pos + 2 and expects
        // a full four-byte header.
        if (pos + 4 > s.size() || s[pos] != 0xFF || (s[pos + 1] & 0xE0) != 0xE0) {
            w.ok = false;
            w.problem = "no frame header at byte " + std::to_string(pos);
            return w;
        }
        const int version = (s[pos + 1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        const int bitrate_index = s[pos + 2] >> 4;
        const int rate_index = (s[pos + 2] >> 2) & 3;
        const int padding = (s[pos + 2] >> 1) & 1;
        const int mpeg1 = version == 3 ? 1 : 0;
        // The order matters: rate index 3 is rejected before it can index a row of three entries.
        if (version == 1 || rate_index == 3 || RATES[version][rate_index] != rate ||
            KBPS[mpeg1][bitrate_index] != kbps) {
            w.ok = false;
            w.problem = "unexpected header at byte " + std::to_string(pos);
            return w;
        }
        w.samples_per_frame = mpeg1 ? 1152 : 576;
        // The products are formed before the division, which drops the fraction: 144 * 128 * 1000
        // / 44100 gives 417 bytes, or 418 with the padding bit set. At 8 kHz and 8 kbps it is 72 *
        // 8 * 1000 / 8000 = 72.
        pos += (mpeg1 ? 144 : 72) * kbps * 1000 / rate + padding;
        w.frames++;
    }
    // The position advances by the length the header announces, not by bytes present, so a
    // truncated last frame leaves it beyond the size.
    if (pos != s.size()) {
        w.ok = false;
        w.problem = "last frame runs past the end";
    }
    return w;
}

// The field more holds settings applied after the common ones, so it can override them. An empty
// function means none. The channel count is that of the input; a mode setting may still turn
// stereo input into a mono stream.
struct StreamCase {
    const char* name;
    int rate, kbps, channels;
    std::function<void(EncoderParams*)> more;
};

TEST(CbrEndToEnd, StreamsDecodeWithExactFramesAndSampleCounts) {
    // The inner lambda outlives the call that makes it, so it captures the mode by value.
    const auto mode = [](int m) { return [m](EncoderParams* h) { enc_set_channel_mode(h, m); }; };
    const auto quality = [](int q) { return [q](EncoderParams* h) { enc_set_quality(h, q); }; };
    // The bitrates have to come from the table of the MPEG version that belongs to the rate,
    // otherwise walk_frames cannot match them. The rows reach both ends of the tables: 8 and 160
    // kbps for the lower rates, 32 and 320 kbps for MPEG-1.
    const StreamCase setups[] = {
        {"8 kHz 8 kbps", 8000, 8, 2, {}},
        {"11.025 kHz 16 kbps mono", 11025, 16, 1, {}},
        {"12 kHz 24 kbps", 12000, 24, 2, {}},
        {"16 kHz 32 kbps", 16000, 32, 2, {}},
        {"22.05 kHz 64 kbps", 22050, 64, 2, {}},
        {"24 kHz 160 kbps", 24000, 160, 2, {}},
        {"32 kHz 96 kbps", 32000, 96, 2, {}},
        {"44.1 kHz 32 kbps", 44100, 32, 2, {}},
        {"44.1 kHz 128 kbps", 44100, 128, 2, {}},
        {"48 kHz 320 kbps", 48000, 320, 2, {}},
        {"stereo", 44100, 128, 2, mode(0)},
        {"joint stereo", 44100, 112, 2, mode(1)},
        {"forced mid/side", 44100, 128, 2, [](EncoderParams* h) { enc_set_channel_mode(h, 1), enc_set_force_ms(h, 1); }},
        {"dual channel", 44100, 160, 2, mode(2)},
        {"mono from stereo", 44100, 64, 2, mode(3)},
        {"CRC (-p)", 44100, 128, 2, [](EncoderParams* h) { enc_set_error_protection(h, 1); }},
        {"no reservoir (--nores)", 44100, 128, 2, [](EncoderParams* h) { enc_set_disable_reservoir(h, 1); }},
        {"no reservoir at 8 kHz", 8000, 16, 1, [](EncoderParams* h) { enc_set_disable_reservoir(h, 1); }},
        {"-q 0", 44100, 128, 2, quality(0)},
        {"-q 2", 44100, 128, 2, quality(2)},
        {"-q 5", 44100, 128, 2, quality(5)},
        {"-q 9", 44100, 128, 2, quality(9)},
        {"-q 2 at 24 kHz", 24000, 48, 2, quality(2)},
    };
    for (const StreamCase& s : setups) {
        SCOPED_TRACE(s.name);
        std::vector<int32_t> l, r;
        // This is 0.6 seconds, 26460 samples at 44.1 kHz, long enough for the clicks at 0, 0.25
        // and 0.5 seconds.
        music_like(s.rate, s.rate * 6 / 10, l, r);
        // An empty right channel goes with a one-channel input.
        if (s.channels == 1) r.clear();
        error_messages = 0;
        const auto e = vorn_test::encode_pcm(
            [&](EncoderParams* h) {
                enc_set_input_rate(h, s.rate);
                // The output rate is pinned to the input rate because the header walk, the frame
                // length formula and the decoded rate are compared with s.rate.
                enc_set_output_rate(h, s.rate);
                enc_set_input_channels(h, s.channels);
                enc_set_bitrate(h, s.kbps);
                // Without the tag frame each frame in the stream is audio, so the frame count
                // times the frame size can be compared with the decoded length.
                enc_set_write_info_tag(h, 0);
                enc_set_report_error(h, count_error);
                if (s.more) s.more(h);
            },
            l, r);
        ASSERT_EQ(e.init_result, 0);
        ASSERT_EQ(e.error, 0);
        EXPECT_EQ(error_messages, 0);
        const FrameWalk w = walk_frames(e.bytes, s.rate, s.kbps);
        ASSERT_TRUE(w.ok) << w.problem;
        // The frames must hold the whole input pushed back by the encoder's delay. At 44.1 kHz
        // that is 26460 + 576 = 27036 samples, which takes at least 24 frames of 1152.
        EXPECT_GE(w.frames * w.samples_per_frame, static_cast<int>(l.size()) + ENCODER_DELAY);
        const auto d = vorn_test::decode_mp3_bytes(e.bytes, false);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.errors, 0);
        EXPECT_EQ(d.rate, s.rate);
        // Nothing is trimmed in this decode, so a frame the decoder dropped would show up as a
        // shortfall here.
        EXPECT_EQ(static_cast<int>(d.frames_per_channel()), w.frames * w.samples_per_frame);
    }
}

// For two channels the samples are interleaved: channel ch of sample i sits at 2 * i + ch.
struct Decoding {
    std::vector<int16_t> pcm;
    int channels = 0;
    float scale = 1.0f;  // input scale the encoder resolved (presets lower it a little)
};

// A function that returns a value cannot use the ASSERT macros, so failures here are recorded and
// the function still returns. Callers therefore check the channel count or the size before they
// index the samples.
Decoding round_trip(const std::vector<int32_t>& l, const std::vector<int32_t>& r, int kbps) {
    Decoding out;
    error_messages = 0;
    const auto e = vorn_test::encode_pcm(
        [&](EncoderParams* h) {
            enc_set_input_rate(h, 44100);
            enc_set_input_channels(h, 2);
            enc_set_bitrate(h, kbps);
            enc_set_write_info_tag(h, 0);
            enc_set_report_error(h, count_error);
        },
        l, r, 1152, [&](EncoderParams* h) { out.scale = enc_get_scale(h); });
    EXPECT_EQ(e.error, 0);
    EXPECT_EQ(error_messages, 0);
    const auto d = vorn_test::decode_mp3_bytes(e.bytes, false);
    EXPECT_TRUE(d.ok);
    out.pcm = d.pcm;
    out.channels = d.channels;
    return out;
}

TEST(CbrEndToEnd, SineComesBackCleanAt128k) {
    const int n = 44100 * 2;
    std::vector<int32_t> l(n), r(n);
    std::vector<double> x(n);
    for (int i = 0; i < n; i++) {
        x[i] = 16384.0 * std::sin(2 * M_PI * 1000.0 * i / 44100.0);  // -6 dBFS
        l[i] = r[i] = pcm32(x[i]);
    }
    const Decoding d = round_trip(l, r, 128);
    ASSERT_EQ(d.channels, 2);
    // The comparison loops stop 2048 samples before the end of the input. The highest index read
    // per channel is then n - 2049 + 1105 = n - 944, which stays inside the input's own length.
    const int delay = ENCODER_DELAY + DECODER_DELAY;
    for (int ch = 0; ch < 2; ch++) {
        double sig = 0, err = 0;
        // From the first sample on: the primed filterbank must reproduce the first granule too.
        for (int i = 0; i < n - 2048; i++) {
            // The reference takes the encoder's input scale. Without it a scale of 0.95 alone
            // would count as a 5 % error, about 26 dB, and miss the 40 dB floor.
            const double ref = d.scale * x[i];
            const double y = d.pcm[2 * (i + delay) + ch];
            sig += ref * ref;
            err += (y - ref) * (y - ref);
        }
        // 40 dB means the error's RMS is at most a hundredth of the signal's.
        EXPECT_GE(10 * std::log10(sig / err), 40.0) << "channel " << ch;
    }
}

TEST(CbrEndToEnd, BandLimitedNoiseKeepsItsLevel) {
    // White noise through a windowed-sinc lowpass at 10 kHz, scaled to -12 dBFS RMS.
    const int n = 44100 * 2, taps = 127;
    std::vector<double> h(taps);
    for (int k = 0; k < taps; k++) {
        // With 127 taps m runs over the whole numbers from -63 to 63, so the centre tap is exactly
        // zero and the comparison below is reliable. There the sinc takes its limit 2 * fc, as the
        // formula would divide zero by zero.
        const double m = k - (taps - 1) / 2.0, fc = 10000.0 / 44100.0;
        const double sinc = m == 0 ? 2 * fc : std::sin(2 * M_PI * fc * m) / (M_PI * m);
        // The Blackman window fades the sinc to zero at both ends.
        h[k] = sinc * (0.42 - 0.5 * std::cos(2 * M_PI * k / (taps - 1)) + 0.08 * std::cos(4 * M_PI * k / (taps - 1)));
    }
    std::mt19937 rng(17);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> ch[2];
    // One generator runs on through both channels, so their noise differs.
    for (auto& c : ch) {
        // The extra samples give each output a full set of taps: the highest index read is n - 1 +
        // 126.
        std::vector<double> w(n + taps);
        for (double& v : w) v = g(rng);
        c.resize(n);
        double power = 0;
        for (int i = 0; i < n; i++) {
            double acc = 0;
            for (int k = 0; k < taps; k++) acc += h[k] * w[i + k];
            c[i] = acc;
            power += acc * acc;
        }
        // Dividing by the measured RMS removes the filter's own loss. The target is 32768 *
        // 10^(-0.6), about 8231, which leaves a factor of nearly four before full scale.
        const double gain = 32768.0 * std::pow(10.0, -12.0 / 20.0) / std::sqrt(power / n);
        for (double& v : c) v *= gain;
    }
    std::vector<int32_t> l(n), r(n);
    for (int i = 0; i < n; i++) l[i] = pcm32(ch[0][i]), r[i] = pcm32(ch[1][i]);
    const Decoding d = round_trip(l, r, 128);
    ASSERT_EQ(d.channels, 2);
    const int delay = ENCODER_DELAY + DECODER_DELAY;
    for (int c = 0; c < 2; c++) {
        double in = 0, out = 0;
        for (int i = 2048; i < n - 2048; i++) {
            in += ch[c][i] * ch[c][i];
            const double y = d.pcm[2 * (i + delay) + c];
            out += y * y;
        }
        // Only the power is compared, not the waveform. The input scale is left out here: 0.95
        // would cost 0.45 dB, which fits within the tolerance of 1 dB.
        EXPECT_NEAR(10 * std::log10(out / in), 0.0, 1.0) << "channel " << c;
    }
}

TEST(CbrEndToEnd, SilenceDecodesToExactZeros) {
    for (int kbps : {32, 128, 320}) {
        std::vector<int32_t> l(44100, 0), r(44100, 0);
        const Decoding d = round_trip(l, r, kbps);
        // An empty decode would pass the loop below without testing a sample.
        ASSERT_FALSE(d.pcm.empty());
        for (size_t i = 0; i < d.pcm.size(); i++) ASSERT_EQ(d.pcm[i], 0) << "sample " << i << " at " << kbps;
    }
}

// Every 16-bit WAVE file of the shared corpus (when it is there) at 128 kbps with its Info frame:
// no decoder error, exactly the input's length after the decoder cuts delay and padding, the
// input's level (scaled by 0.95, which the average-bitrate rows up to 160 kbps apply), and a
// waveform that follows the input (a shifted or broken decode falls far below 6 dB).
TEST(CbrEndToEnd, CorpusAt128kDecodesGaplessAtItsLevel) {
#if defined(__SANITIZE_ADDRESS__)
    const double seconds = 0.5;
#else
    const double seconds = 2.0;
#endif
    // VORN_SOURCE_DIR has to expand to a string literal, as it is joined to the next one by
    // adjacency.
    const std::string dir = VORN_SOURCE_DIR "/../shared/corpus/";
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            // The size test keeps n.size() - 4 from wrapping for short names.
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".wav") == 0) names.push_back(n);
        }
        closedir(d);
    }
    // readdir returns names in no particular order; sorting makes the run repeatable.
    std::sort(names.begin(), names.end());
    int encoded = 0;
    for (const std::string& name : names) {
        std::vector<int32_t> l, r;
        int rate = 0;
        if (!vorn_test::abr::read_wav16(dir + name, rate, l, r) || l.size() < 2048) continue;
        SCOPED_TRACE(name);
        const size_t cap = static_cast<size_t>(seconds * rate);
        // A mono file has an empty right channel and must keep it empty, because the channel count
        // below is derived from that.
        if (l.size() > cap) l.resize(cap), r.resize(r.empty() ? 0 : cap);
        const vorn_test::abr::Stream s = vorn_test::abr::encode_stream([](EncoderParams* h) { enc_set_bitrate(h, 128); },
                                                                     l, r, rate);
        ASSERT_EQ(s.init_result, 0);
        ASSERT_EQ(s.error, 0);
        EXPECT_EQ(s.errors, "");
        const auto d = vorn_test::decode_mp3_bytes(s.bytes, true);
        EXPECT_EQ(d.errors, 0);
        EXPECT_EQ(d.rate, rate);
        const int channels = r.empty() ? 1 : 2;
        ASSERT_EQ(d.channels, channels);
        // This must stop the test on failure, as the loop below indexes the decoded samples by the
        // input's length.
        ASSERT_EQ(d.frames_per_channel(), l.size());
        encoded++;
        double in = 0, out = 0, err = 0;
        for (size_t i = 0; i < l.size(); i++)
            for (int c = 0; c < channels; c++) {
                // The 32-bit input is brought to the decoder's 16-bit units: 655360000 becomes
                // 10000, and 9500 after the scale.
                const double x = 0.95 * (c ? r[i] : l[i]) / 65536.0, y = d.pcm[channels * i + c];
                in += x * x;
                out += y * y;
                err += (y - x) * (y - x);
            }
        // For a silent file the ratios below would divide zero by zero, so exact silence is
        // required instead.
        if (in == 0) {
            EXPECT_EQ(out, 0.0);
            continue;
        }
        EXPECT_NEAR(10 * std::log10(out / in), 0.0, 1.0);
        // At 6 dB the error has about a quarter of the input's power. An unrelated waveform of
        // equal level would give twice the input's power as error, or -3 dB.
        EXPECT_GE(10 * std::log10(in / err), 6.0);
    }
    if (encoded == 0) GTEST_SKIP() << "no 16-bit WAVE files in " << dir;
}

// ---- no allocation per frame ----

std::atomic<bool> counting{false};
// Both atomics are initialised at compile time, so they are valid even for allocations made before
// main, when the replaced allocator functions may already be running.
std::atomic<long> allocations{0};

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define VORN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The check is nested because a preprocessor without __has_feature could not parse the call in the
// same condition.
#define VORN_TEST_ASAN 1
#endif
#endif

#if defined(VORN_TEST_ASAN)
// The sanitizer owns the allocator; it offers a hook on every allocation.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                          void (*free_hook)(const volatile void*));
namespace {
// This runs inside the allocator, so it must not allocate itself; an atomic increment does not.
void on_malloc(const volatile void*, size_t) {
    if (counting.load(std::memory_order_relaxed)) allocations++;
}
// The hooks are installed as a pair, so the one for free exists but has nothing to do.
void on_free(const volatile void*) {}
bool install_allocation_counter() { return __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0; }
}  // namespace
#elif defined(__GLIBC__)
// Count the C allocator's entry points (operator new reaches them too) and hand on to glibc.
extern "C" {
// These are glibc's own names for its allocator. The replacements below forward to them because
// calling malloc from malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
// A definition in the program takes the place of the one in the C library. Since the memory still
// comes from glibc, its own free can release it and needs no replacement.
void* malloc(size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations++;
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    if (counting.load(std::memory_order_relaxed)) allocations++;
    return __libc_calloc(n, size);
}
// Each call counts, even if the block is resized in place.
void* realloc(void* p, size_t n) {
    if (counting.load(std::memory_order_relaxed)) allocations++;
    return __libc_realloc(p, n);
}
}
namespace {
// The replacement happens when the program is linked, so there is nothing left to install.
bool install_allocation_counter() { return true; }
}  // namespace
#else
namespace {
bool install_allocation_counter() { return false; }
}  // namespace
#endif

namespace {

TEST(CbrEndToEnd, FramesAreEncodedWithoutAllocating) {
    if (!install_allocation_counter()) GTEST_SKIP() << "no allocation hook on this platform";
    std::vector<int32_t> l, r;
    music_like(44100, 44100 * 2, l, r);
    // The output buffer is allocated once, before counting starts, and reused for each call.
    std::vector<unsigned char> out(147456);
    // -1 leaves the quality at the encoder's default.
    for (int q : {-1, 2}) {
        EncoderParams* h = enc_init();
        ASSERT_NE(h, nullptr);
        enc_set_bitrate(h, 128);
        if (q >= 0) enc_set_quality(h, q);
        ASSERT_EQ(enc_init_params(h), 0);
        const int n = static_cast<int>(l.size());
        // 88200 samples make 77 calls, the last one with 648 samples. Counting covers the 69 calls
        // from the ninth on.
        for (int pos = 0; pos < n; pos += 1152) {
            // The first calls set up the intake buffers; from then on nothing is allocated.
            if (pos == 8 * 1152) {
                // The count is cleared before the flag is raised. While the flag is up, the test's
                // own code must not allocate either, since the hook cannot tell callers apart.
                allocations = 0;
                counting = true;
            }
            const int piece = std::min(1152, n - pos);
            ASSERT_GE(enc_encode_buffer_int(h, l.data() + pos, r.data() + pos, piece, out.data(),
                                            static_cast<int>(out.size())),
                      0);
        }
        // Counting ends before the flush, so the flush and the close are outside the promise
        // tested here.
        counting = false;
        EXPECT_EQ(allocations.load(), 0) << "quality " << q;
        enc_encode_flush(h, out.data(), static_cast<int>(out.size()));
        enc_close(h);
    }
}

}  // namespace
