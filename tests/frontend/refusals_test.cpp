// Inputs and option values the program refuses end the run before any output exists; values it
// clamps say once which value is used, and that value is what the stream is made with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/frontend/program_run.h"

using namespace vorn_test;

namespace {

// Runs the program on small WAVE files and judges it by exit status, standard error and output
// bytes. The fixture writes a 16-bit tone as in.wav before each test, and the tests add the other
// inputs they need. Refusals are checked by message, status and the absence of an output file.
// Accepted inputs and values are checked by encoding twice, by two routes that should mean the
// same, and comparing the streams byte for byte. The float and integer inputs come from one tone,
// so they differ only in how the samples are stored.
constexpr int SAMPLES = 8820;

// The samples are interleaved, and the second channel advances by 0.04 radians per sample against
// 0.03 in the first, so the channels differ. The peak of 12000 fits 16 bits.
std::vector<int32_t> tone(int channels) {
    std::vector<int32_t> v;
    for (int i = 0; i < SAMPLES; ++i)
        for (int c = 0; c < channels; ++c) v.push_back(int32_t(std::lround(12000 * std::sin(i * (0.03 + 0.01 * c)))));
    return v;
}

// The tone as WAVE samples of the given kind; 16-bit values, so every width holds them exactly.
Bytes tone_wave(uint16_t tag, uint16_t bits) {
    Bytes data;
    for (int32_t s : tone(2)) {
        if (tag == 3 && bits == 32) {
            // Dividing by 32768, a power of two, loses nothing in a float: 12000 becomes exactly
            // 0.3662109375. The byte-for-byte comparisons between formats depend on this.
            const float x = float(s) / 32768.0f;
            // memcpy takes the bit pattern over into an integer that put_le can write; a pointer
            // cast would break the aliasing rules.
            uint32_t u;
            std::memcpy(&u, &x, 4);
            put_le(data, u, 4);
        } else if (tag == 3) {
            const double x = double(s) / 32768.0;
            uint64_t u;
            std::memcpy(&u, &x, 8);
            put_le(data, u, 8);
        } else {
            // Going through uint32_t makes negative values wrap before the mask: -1 becomes
            // 0xFFFFFFFF and then 0xFFFF. This branch writes two bytes whatever bits says, so
            // integer callers must pass 16.
            put_le(data, uint64_t(uint32_t(s)) & 0xFFFF, 2);
        }
    }
    WaveFormat f;
    f.tag = tag;
    f.bits = bits;
    return wave_file(f, data);
}

class Refusals : public ProgramTest {
protected:
    void SetUp() override { write_file(path("in.wav"), tone_wave(1, 16)); }
};

TEST_F(Refusals, RefusedInputsAndValuesLeaveNoOutput) {
    // The 256 data bytes are all zero because the refusal must come from the format fields, not
    // from the samples.
    const auto wave_bits = [](uint16_t tag, uint16_t bits) {
        WaveFormat f;
        f.tag = tag;
        f.bits = bits;
        return wave_file(f, Bytes(4 * 64, 0));
    };
    write_file(path("w12.wav"), wave_bits(1, 12));
    write_file(path("w20.wav"), wave_bits(1, 20));
    write_file(path("f16.wav"), wave_bits(3, 16));
    // Refused sample formats end with 255, refused option values with 1. The last row is given as
    // 13000 and reported as 13.000 kHz: a large number is taken as Hz, and 13 kHz is not an MPEG
    // rate.
    const struct {
        const char* command;
        int status;
        const char* message;
    } cases[] = {
        {"VORN w12.wav out.mp3", 255, "Unsupported bits per sample: 12\n"},
        {"VORN w20.wav out.mp3", 255, "Unsupported bits per sample: 20\n"},
        {"VORN f16.wav out.mp3", 255, "Unsupported bits per sample: 16\n"},
        {"VORN --decode w12.wav out.mp3", 255, "Unsupported bits per sample: 12\n"},
        {"VORN --resample 0 in.wav out.mp3", 1, "Illegal resample frequency: 0.000 kHz\n"},
        {"VORN --resample 96 in.wav out.mp3", 1, "Illegal resample frequency: 96.000 kHz\n"},
        {"VORN --resample 13000 in.wav out.mp3", 1, "Illegal resample frequency: 13.000 kHz\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // An output left by an earlier case would make the existence check below fail for the
        // wrong command.
        std::remove(path("out.mp3").c_str());
        ProgramResult r = run(c.command);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists("out.mp3"));
    }
}

// 64-bit float samples are read like 32-bit ones: the same values give the same stream.
TEST_F(Refusals, DoubleSamplesEncodeLikeFloatSamples) {
    write_file(path("f32.wav"), tone_wave(3, 32));
    write_file(path("f64.wav"), tone_wave(3, 64));
    ASSERT_EQ(run("VORN --silent f32.wav f32.mp3").status, 0);
    ProgramResult r = run("VORN --silent f64.wav f64.mp3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Two empty results would compare equal, so the reference must hold data before it is
    // compared.
    ASSERT_FALSE(bytes("f32.mp3").empty());
    EXPECT_EQ(bytes("f64.mp3"), bytes("f32.mp3"));
    // The integer file joins the comparison because the float scaling is exact, so all three
    // inputs carry the same values.
    ASSERT_EQ(run("VORN --silent in.wav s16.mp3").status, 0);
    EXPECT_EQ(bytes("f64.mp3"), bytes("s16.mp3"));
}

TEST_F(Refusals, ClampedValuesWarnOnceAndUseTheNamedValue) {
    // Each row pairs an option set that gets adjusted, or has no effect, with one that asks for
    // the result directly. Bitrates go to the nearest table entry: 100 becomes 96 rather than 112,
    // and 250 becomes 256 rather than 224. Other numbers stop at the end of their range.
    const struct {
        const char* clamped;
        const char* used;  // the options that ask for the value used directly
        const char* warning;
    } cases[] = {
        // Above 320 the bitrate accessor also switches the reservoir off.
        {"-b 9999", "-b 320 --nores", "WARNING: bitrate 9999 kbps is not a bitrate of 44100 Hz streams; using 320 kbps\n"},
        {"-b 100 --resample 44.1", "-b 96 --resample 44.1",
         "WARNING: bitrate 100 kbps is not a bitrate of 44100 Hz streams; using 96 kbps\n"},
        {"-V 4 -B 999", "-V 4 -B 320", "WARNING: maximum bitrate 999 kbps is not a bitrate of 44100 Hz streams; using 320 kbps\n"},
        {"--abr 128 --vbr-max 250", "--abr 128 --vbr-max 256",
         "WARNING: maximum bitrate 250 kbps is not a bitrate of 44100 Hz streams; using 256 kbps\n"},
        {"-q 10", "-q 9", "WARNING: -q 10 is out of range 0 to 9; using 9\n"},
        {"-q -3", "-q 0", "WARNING: -q -3 is out of range 0 to 9; using 0\n"},
        {"-V 10", "-V 9.999", "WARNING: -V 10 is out of range 0 to 9.999; using 9.999\n"},
        {"--abr 500", "--abr 320", "WARNING: --abr 500 is out of range 8 to 320 kbps; using 320 kbps\n"},
        {"--gain 40", "--gain 12", "WARNING: --gain 40 is out of range -20 to 12 dB; using 12 dB\n"},
        {"--tt x --pad-id3v2-size 999999", "--tt x --pad-id3v2-size 128000",
         "WARNING: --pad-id3v2-size 999999 is out of range 0 to 128000; using 128000\n"},
        // Options that cannot act here say so, and change nothing.
        {"--skip-existing", "", "Warning: --skip-existing has effect only with --batch; the output is written anew\n"},
        {"--jobs 3", "", "Warning: --jobs has effect only with --batch\n"},
        {"--replaygain-tags --noreplaygain", "--noreplaygain",
         "Warning: --noreplaygain turns off the --replaygain-tags given before it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clamped);
        ProgramResult r = run(std::string("VORN --silent ") + c.clamped + " in.wav clamped.mp3");
        EXPECT_EQ(r.status, 0) << r.err;
        // Comparing the whole of standard error, not searching it, is what proves that the warning
        // comes once and alone. It also shows that --silent does not suppress these warnings.
        EXPECT_EQ(r.err, c.warning);
        ProgramResult direct = run(std::string("VORN --silent ") + c.used + " in.wav direct.mp3");
        EXPECT_EQ(direct.status, 0) << direct.err;
        // The direct form must not warn; otherwise its value would itself have been adjusted and
        // would be no reference.
        EXPECT_EQ(direct.err, "");
        ASSERT_FALSE(bytes("direct.mp3").empty());
        EXPECT_EQ(bytes("clamped.mp3"), bytes("direct.mp3"));
    }
    // Values the table holds pass in silence.
    ProgramResult r = run("VORN --silent -b 192 -q 2 in.wav plain.mp3");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
