// End to end: 24-bit, float, AIFF-C sowt and extensible inputs encode through the program, and
// the result decodes to the same length and level.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/decode.h"
#include "tests/support/wav_writer.h"

using namespace vorn_test;

namespace {

constexpr int FRAMES = 22050;  // half a second at 44.1 kHz

// A 1 kHz sine at half scale in both channels, as 32-bit left-justified values.
std::vector<int32_t> sine_interleaved() {
    std::vector<int32_t> v;
    for (int i = 0; i < FRAMES; ++i) {
        double x = 0.5 * std::sin(2.0 * M_PI * 1000.0 * i / 44100.0);
        int32_t s = int32_t(std::lround(x * 8388607.0)) * 256;
        v.push_back(s);
        v.push_back(s);
    }
    return v;
}

std::vector<int32_t> shifted(const std::vector<int32_t>& v, int shift) {
    std::vector<int32_t> out;
    for (int32_t s : v) out.push_back(s >> shift);
    return out;
}

Bytes float_bytes(const std::vector<int32_t>& v) {
    Bytes b;
    for (int32_t s : v) {
        float f = float(double(s) / 2147483648.0);
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put_le(b, u, 4);
    }
    return b;
}

struct VornRun {
    int status = -1;
    std::string output;
};

VornRun run_vorn(const TempDir& dir, const std::string& in, const std::string& out) {
    std::string log = dir.file("log.txt");
    std::string cmd = std::string("'") + VORN_BINARY + "' '" + in + "' '" + out + "' >'" + log + "' 2>&1";
    VornRun r;
    int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    Bytes text = read_file(log);
    r.output.assign(text.begin(), text.end());
    return r;
}

TEST(EncodeInputFormats, HighResolutionAndAiffInputsEncode) {
    TempDir dir;
    std::vector<int32_t> v = sine_interleaved();
    WaveFormat s24;
    s24.bits = 24;
    WaveFormat ext = s24;
    ext.extensible = true;
    WaveFormat f32;
    f32.tag = 3;
    f32.bits = 32;
    AiffFormat sowt;
    sowt.compression = "sowt";
    const struct {
        const char* name;
        Bytes file;
    } inputs[] = {
        {"s24.wav", wave_file(s24, pcm_bytes(shifted(v, 8), 3))},
        {"f32.wav", wave_file(f32, float_bytes(v))},
        {"sowt.aifc", aiff_file(sowt, pcm_bytes(shifted(v, 16), 2))},
        {"ext24.wav", wave_file(ext, pcm_bytes(shifted(v, 8), 3))},
    };
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.name);
        std::string out = dir.file(std::string(in.name) + ".mp3");
        VornRun r = run_vorn(dir, dir.put(in.name, in.file), out);
        ASSERT_EQ(r.status, 0) << r.output;
        Decoded d = decode_mp3_file(out);
        ASSERT_TRUE(d.ok) << "decoder errors: " << d.errors;
        EXPECT_EQ(d.channels, 2);
        EXPECT_EQ(d.rate, 44100);
        // Every input sample comes out; without gapless information the delay and padding add at most 3 frames.
        EXPECT_GE(d.frames_per_channel(), size_t(FRAMES));
        EXPECT_LE(d.frames_per_channel(), size_t(FRAMES + 3 * 1152));
        int peak = 0;
        for (int16_t s : d.pcm) peak = std::max(peak, std::abs(int(s)));
        EXPECT_NEAR(peak, 16384, 3000);  // half scale survives the round trip
    }
}

}  // namespace
