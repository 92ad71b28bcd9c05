// Input readers: every sample format and byte order to exact 32-bit values, the start and end
// skips, channel exchange and the sample counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/frontend/input_test_util.h"

using namespace vorn_test;

namespace {

// The container put around the sample bytes. WaveExt is WAVE with the extensible format chunk,
// Aifc is AIFF with a compression type, and Raw has no header at all.
enum class Box { Wave, WaveExt, Aiff, Aifc, Raw };

// One parameter of FormatTest. The length of expect must be a multiple of channels, because the
// frame count is derived from it.
struct FormatCase {
    const char* name;
    Box box;
    int bits;
    bool is_float;
    int channels;
    Bytes data;  // the sample bytes exactly as they stand in the file
    std::vector<uint32_t> expect;  // interleaved 32-bit forms
    // container uses this just for Box::Aifc and gives plain AIFF a null pointer.
    const char* compression = nullptr;  // AIFF-C
    // With -1 the width decides: raw 8-bit data is then read as unsigned (raw_u8), while 1 makes
    // it signed (raw_s8).
    int raw_signed = -1;
    // Affects raw PCM alone; the two raw_order_ignored cases hold WAVE and AIFF to their own byte
    // order.
    int raw_big_endian = 0;
    // Reverses whatever order the container or raw_big_endian implies, so raw big-endian data with
    // this set is read as little-endian.
    int swap_bytes = 0;
};

// GoogleTest prints parameters through this operator; without it a failing case would be shown as
// a dump of bytes.
std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

// Differs from the 44100 used by the other tests here, so a rate that did not come from the header
// would be noticed.
const uint32_t RATE = 22050;

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<FormatCase>& format_cases() {
    // Integers are aligned to the top of 32 bits. Unsigned bytes have their top bit flipped and
    // 0x7F put below: 0x80 becomes 0x007F0000 and 0xFF becomes 0x7F7F0000; signed bytes get zeros
    // instead. Floats are scaled by 2^31 and saturated, so 1.0 and 2.0 both give 0x7FFFFFFF, and
    // NaN gives 0. The double 0.3 must give 0x26666666; passing through single precision would
    // give 0x26666680.
    static const std::vector<FormatCase> cases = {
        {"wave_u8", Box::Wave, 8, false, 2, {0x80, 0x00, 0xFF, 0x01},
         {0x007F0000, 0x807F0000, 0x7F7F0000, 0x817F0000}},
        {"wave_s16", Box::Wave, 16, false, 2, {0x00, 0x80, 0xFF, 0x7F, 0x34, 0x12, 0xFF, 0xFF},
         {0x80000000, 0x7FFF0000, 0x12340000, 0xFFFF0000}},
        {"wave_s16_mono", Box::Wave, 16, false, 1, {0x01, 0x00, 0xFF, 0xFF}, {0x00010000, 0xFFFF0000}},
        {"wave_s24", Box::Wave, 24, false, 2, {0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00},
         {0x12345600, 0x80000000, 0xFFFFFF00, 0x00000100}},
        {"wave_s32", Box::Wave, 32, false, 2,
         {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0x00},
         {0x12345678, 0x80000000, 0x7FFFFFFF, 0x00000001}},
        // 1.0, -1.0, 0.5, -0.25, 2.0, NaN, 2^-31, -2^-31, the largest float below 1, -inf
        {"wave_f32", Box::Wave, 32, true, 2,
         {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x80, 0xBF, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBE,
          0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0xC0, 0x7F, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0xB0,
          0xFF, 0xFF, 0x7F, 0x3F, 0x00, 0x00, 0x80, 0xFF},
         {0x7FFFFFFF, 0x80000000, 0x40000000, 0xE0000000, 0x7FFFFFFF, 0x00000000, 0x00000001, 0xFFFFFFFF,
          0x7FFFFF80, 0x80000000}},
        // The same values as doubles, then 1 - 2^-40 (rounds up to 2^31: saturates) and 0.3 (double precision)
        {"wave_f64", Box::Wave, 64, true, 2,
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xBF,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0xBF,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF8, 0x7F,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBE,
          0x00, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x3F, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0xD3, 0x3F},
         {0x7FFFFFFF, 0x80000000, 0x40000000, 0xE0000000, 0x7FFFFFFF, 0x00000000, 0x00000001, 0xFFFFFFFF,
          0x7FFFFFFF, 0x26666666}},
        {"wave_extensible_f64_mono", Box::WaveExt, 64, true, 1,
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0xBF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF},
         {0xC0000000, 0x80000000}},
        {"wave_extensible_s24", Box::WaveExt, 24, false, 2, {0x56, 0x34, 0x12, 0x00, 0x00, 0x80},
         {0x12345600, 0x80000000}},
        {"wave_extensible_f32", Box::WaveExt, 32, true, 2, {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xBF},
         {0x7FFFFFFF, 0xC0000000}},
        {"wave_s16_byte_swap", Box::Wave, 16, false, 2, {0x12, 0x34, 0x80, 0x00}, {0x12340000, 0x80000000},
         nullptr, -1, 0, 1},
        // --big-endian describes raw PCM; a WAVE file stays little-endian.
        {"wave_s16_raw_order_ignored", Box::Wave, 16, false, 2, {0x34, 0x12, 0x00, 0x80}, {0x12340000, 0x80000000},
         nullptr, -1, 1, 0},
        {"aiff_s8_mono", Box::Aiff, 8, false, 1, {0x80, 0x7F, 0x00, 0xFF},
         {0x80000000, 0x7F000000, 0x00000000, 0xFF000000}},
        {"aiff_s16", Box::Aiff, 16, false, 2, {0x80, 0x00, 0x12, 0x34}, {0x80000000, 0x12340000}},
        {"aiff_s24", Box::Aiff, 24, false, 2, {0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF}, {0x12345600, 0xFFFFFF00}},
        {"aiff_s32", Box::Aiff, 32, false, 2, {0x12, 0x34, 0x56, 0x78, 0x80, 0x00, 0x00, 0x00},
         {0x12345678, 0x80000000}},
        {"aiff_s16_byte_swap", Box::Aiff, 16, false, 2, {0x34, 0x12, 0x00, 0x80}, {0x12340000, 0x80000000},
         nullptr, -1, 0, 1},
        {"aiff_s16_raw_order_ignored", Box::Aiff, 16, false, 2, {0x12, 0x34, 0x80, 0x00},
         {0x12340000, 0x80000000}, nullptr, -1, 1, 0},
        {"aifc_none_s16", Box::Aifc, 16, false, 2, {0x12, 0x34, 0x80, 0x00}, {0x12340000, 0x80000000}, "NONE"},
        {"aifc_twos_s16", Box::Aifc, 16, false, 2, {0x12, 0x34, 0x80, 0x00}, {0x12340000, 0x80000000}, "twos"},
        {"aifc_sowt_s16", Box::Aifc, 16, false, 2, {0x34, 0x12, 0x00, 0x80}, {0x12340000, 0x80000000}, "sowt"},
        {"aifc_sowt_s24", Box::Aifc, 24, false, 2, {0x56, 0x34, 0x12, 0x00, 0x00, 0x80}, {0x12345600, 0x80000000},
         "sowt"},
        {"aifc_sowt_s32", Box::Aifc, 32, false, 2, {0x78, 0x56, 0x34, 0x12, 0x00, 0x00, 0x00, 0x80},
         {0x12345678, 0x80000000}, "sowt"},
        {"aifc_fl32", Box::Aifc, 32, true, 2,
         {0x3F, 0x80, 0x00, 0x00, 0xBF, 0x80, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0xBF, 0x00, 0x00, 0x00},
         {0x7FFFFFFF, 0x80000000, 0x40000000, 0xC0000000}, "fl32"},
        {"raw_s16le", Box::Raw, 16, false, 2, {0x34, 0x12, 0x00, 0x80}, {0x12340000, 0x80000000}},
        {"raw_s16be", Box::Raw, 16, false, 2, {0x12, 0x34, 0x80, 0x00}, {0x12340000, 0x80000000}, nullptr, -1, 1},
        {"raw_s16le_byte_swap", Box::Raw, 16, false, 2, {0x12, 0x34, 0x80, 0x00}, {0x12340000, 0x80000000},
         nullptr, -1, 0, 1},
        {"raw_s16be_byte_swap", Box::Raw, 16, false, 2, {0x34, 0x12, 0x00, 0x80}, {0x12340000, 0x80000000},
         nullptr, -1, 1, 1},
        {"raw_u8", Box::Raw, 8, false, 2, {0x80, 0x00, 0xFF, 0x7F}, {0x007F0000, 0x807F0000, 0x7F7F0000, 0xFF7F0000}},
        {"raw_s8", Box::Raw, 8, false, 2, {0x80, 0x7F}, {0x80000000, 0x7F000000}, nullptr, 1},
        {"raw_s24le", Box::Raw, 24, false, 2, {0x56, 0x34, 0x12, 0x00, 0x00, 0x80}, {0x12345600, 0x80000000}},
        {"raw_s24be", Box::Raw, 24, false, 2, {0x12, 0x34, 0x56, 0x80, 0x00, 0x00}, {0x12345600, 0x80000000},
         nullptr, -1, 1},
        {"raw_s32le", Box::Raw, 32, false, 2, {0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x00, 0x80},
         {0x12345678, 0x80000001}},
        {"raw_s32be_mono", Box::Raw, 32, false, 1, {0x12, 0x34, 0x56, 0x78, 0x80, 0x00, 0x00, 0x01},
         {0x12345678, 0x80000001}, nullptr, -1, 1},
    };
    return cases;
}

// Wraps the sample bytes in the header the case asks for. The bytes themselves are not reordered,
// so a case must list them in its file's own order.
Bytes container(const FormatCase& c) {
    switch (c.box) {
        case Box::Wave:
        case Box::WaveExt: {
            WaveFormat f;
            // 3 is the WAVE tag for IEEE float, 1 the one for integer PCM.
            f.tag = c.is_float ? 3 : 1;
            f.channels = uint16_t(c.channels);
            f.rate = RATE;
            f.bits = uint16_t(c.bits);
            f.extensible = c.box == Box::WaveExt;
            return wave_file(f, c.data);
        }
        case Box::Aiff:
        case Box::Aifc: {
            AiffFormat f;
            f.channels = uint16_t(c.channels);
            f.bits = uint16_t(c.bits);
            f.rate = RATE;
            // AIFF has no separate float flag here: is_float is not passed on, and the compression
            // type "fl32" carries that fact.
            f.compression = c.box == Box::Aifc ? c.compression : nullptr;
            return aiff_file(f, c.data);
        }
        case Box::Raw:
            break;
    }
    // Raw data goes out bare; open_case describes it through the options instead.
    return c.data;
}

// Joins the reader fixture with the table, so a row becomes a test of its own with a fresh reader,
// encoder and options.
class FormatTest : public InputTest, public ::testing::WithParamInterface<FormatCase> {
protected:
    // Writes the case's file, sets the options a command line would give, opens it.
    void open_case(const FormatCase& c) {
        // The raw options are set for files with headers too, which is what lets the table check
        // that those files ignore them.
        opt.raw_signed = c.raw_signed;
        opt.raw_big_endian = c.raw_big_endian;
        opt.swap_bytes = c.swap_bytes;
        opt.verbosity = 9;  // no raw-PCM note on the console
        // Without a header, the kind and width must come from the options and the channel count
        // from the encoder, and they must be there before the file is opened.
        if (c.box == Box::Raw) {
            opt.input_kind = INPUT_RAW;
            opt.raw_bits = c.bits;
            ASSERT_EQ(enc_set_input_channels(h, c.channels), 0);
        }
        // The .bin ending says nothing about the format, so the header or the options have to
        // settle it.
        std::string path = dir.put(std::string(c.name) + ".bin", container(c));
        ASSERT_EQ(open(path), 1);
    }
};

// Reads the file twice, once through the 32-bit function and once through the 16-bit one, and
// derives both expectations from the same table values.
TEST_P(FormatTest, DeliversExactValues) {
    const FormatCase& c = GetParam();
    // Values are interleaved: wave_u8 lists 4 for 2 channels, which makes 2 frames.
    size_t frames = c.expect.size() / size_t(c.channels);
    for (int width : {32, 16}) {
        SCOPED_TRACE(width);
        open_case(c);
        EXPECT_EQ(enc_get_input_channels(h), c.channels);
        // The sample count is per channel, so it equals the number of frames.
        EXPECT_EQ(enc_get_sample_count(h), frames);
        if (c.box != Box::Raw) {
            // Raw PCM is left out because it has no header to supply a rate.
            EXPECT_EQ(enc_get_input_rate(h), int(RATE));
        }

        Delivered d = width == 32 ? read_all_int(&in, h) : read_all_short(&in, h);
        EXPECT_EQ(d.last, 0);
        ASSERT_EQ(d.ch[0].size(), frames);
        for (size_t i = 0; i < frames; ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                // The second channel of a mono file is expected to hold zeros.
                uint32_t want = ch < c.channels ? c.expect[i * size_t(c.channels) + size_t(ch)] : 0;
                uint32_t got = uint32_t(d.ch[ch][i]);
                if (width == 16) {
                    // The 16-bit reader delivers the upper half without rounding: 0x7FFFFF80
                    // becomes 0x7FFF, not 0x8000. Both sides are cast to unsigned so that negative
                    // samples compare by their bits.
                    want = uint16_t(want >> 16);
                    got = uint16_t(d.ch[ch][i]);
                }
                EXPECT_EQ(got, want) << "sample " << i << " channel " << ch;
            }
        }
        // The first pass has consumed the stream and set up the encoder, so the second width
        // starts with a reopened file and a new handle.
        close_input(&in);
        enc_close(h);
        h = enc_init();
    }
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllFormats, FormatTest, ::testing::ValuesIn(format_cases()),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

TEST(InputKindFromName, ExtensionsDecideWithoutRegardToCase) {
    // The dot is required: ".wav" counts although nothing stands before it, while "wav" and "flac"
    // do not. "s.aiff" gives no kind, unlike "s.aif".
    const struct {
        const char* name;
        int kind;
    } cases[] = {{"a.mp3", INPUT_MPEG_ANY}, {"A.MP2", INPUT_MPEG_ANY}, {"x.mp1", INPUT_MPEG_ANY},
                 {"clip.MpG", INPUT_MPEG_ANY}, {".wav", INPUT_WAVE}, {"song.WAV", INPUT_WAVE},
                 {"s.aif", INPUT_AIFF}, {"s.aiff", INPUT_UNKNOWN}, {"pcm.raw", INPUT_RAW},
                 {"v.ogg", INPUT_OGG}, {"wav", INPUT_UNKNOWN}, {"", INPUT_UNKNOWN}, {"a.flac", INPUT_FLAC}, {"B.FlaC", INPUT_FLAC}, {"flac", INPUT_UNKNOWN}};
    for (const auto& c : cases) EXPECT_EQ(input_kind_from_name(c.name), c.kind) << c.name;
}

// 3000 mono samples whose value is their index, as 16-bit WAVE.
std::string ramp_wave(const TempDir& dir, int channels = 1) {
    std::vector<int16_t> v;
    // In stereo the right channel is the negated index, so the two channels can be told apart.
    // Indices up to 2999 fit 16 bits with either sign.
    for (int i = 0; i < 3000; ++i)
        for (int c = 0; c < channels; ++c) v.push_back(int16_t(c ? -i : i));
    // The file name is the same for mono and stereo, so close the reader on one before asking for
    // the other.
    return dir.put("ramp.wav", wave16(v, channels, 44100));
}

TEST_F(InputTest, StartAndEndSkips) {
    // With a delay of 1000 and an end skip of 700, opening leaves 3000 - 1000 = 2000 for the
    // encoder, and reading delivers 2000 - 700 = 1300 samples starting at index 1000. A negative
    // delay skips nothing, and a delay of 5000, beyond the end, gives a count of 0 and does not
    // wrap around.
    const struct {
        // The delay has an effect just when delay_set is 1.
        int delay_set, delay;
        int64_t skip_end;
        int first;  // first delivered index
        size_t count;  // samples delivered
        uint32_t handle_count;  // sample count left for the encoder
    } cases[] = {
        {0, 0, 0, 0, 3000, 3000},   {1, 1500, 0, 1500, 1500, 1500}, {1, -5, 0, 0, 3000, 3000},
        {1, 5000, 0, 0, 0, 0},      {0, 0, 700, 0, 2300, 3000},     {1, 1000, 700, 1000, 1300, 2000},
        {1, 1152, 0, 1152, 1848, 1848}, {0, 0, 3000, 0, 0, 3000},
    };
    std::string path = ramp_wave(dir);
    for (const auto& c : cases) {
        for (int width : {32, 16}) {
            SCOPED_TRACE(testing::Message() << "delay " << c.delay << " end " << c.skip_end << " width " << width);
            opt.mp3_delay_set = c.delay_set;
            opt.mp3_delay = c.delay;
            ASSERT_EQ(open(path), 1);
            // The start skip is taken off while opening; the end skip is not part of this count
            // because it is set afterwards.
            EXPECT_EQ(enc_get_sample_count(h), c.handle_count);
            // The 32-bit and 16-bit readers have a FIFO each, so both get the value whichever
            // width is under test. It must be set after opening and before the first read.
            in.fifo32.skip_end = in.fifo16.skip_end = c.skip_end;
            Delivered d = width == 32 ? read_all_int(&in, h) : read_all_short(&in, h);
            EXPECT_EQ(d.last, 0);
            ASSERT_EQ(d.ch[0].size(), c.count);
            for (size_t i = 0; i < c.count; ++i) {
                // The ramp makes a sample's value its index, so a skip that is off by one shows at
                // the first comparison. The 32-bit form carries the value in its upper half.
                int32_t want = width == 32 ? int32_t(c.first + int(i)) * 65536 : c.first + int(i);
                ASSERT_EQ(d.ch[0][i], want) << i;
            }
            if (c.count == 0) {
                EXPECT_EQ(d.calls, 1);  // nothing to deliver: the first call says so
            }
            close_input(&in);
            enc_close(h);
            h = enc_init();
        }
    }
}

TEST_F(InputTest, ChannelExchange) {
    opt.swap_channels = 1;
    // Frame 7 stands in the file as (7, -7) and must arrive as (-7, 7).
    ASSERT_EQ(open(ramp_wave(dir, 2)), 1);
    Delivered d = read_all_int(&in, h);
    ASSERT_EQ(d.ch[0].size(), 3000u);
    EXPECT_EQ(d.ch[0][7], -7 * 65536);
    EXPECT_EQ(d.ch[1][7], 7 * 65536);
    close_input(&in);

    // Mono keeps its one channel where the encoder reads it.
    ASSERT_EQ(open_input(&in, h, ramp_wave(dir, 1).c_str()), 1);
    // The mono file was opened through open_input with the encoder that the fixture's open used
    // above. A fresh encoder would make this read fail, as ReadingNeedsAResolvedEncoder shows.
    d = read_all_int(&in, h);
    ASSERT_EQ(d.ch[0].size(), 3000u);
    EXPECT_EQ(d.ch[0][7], 7 * 65536);
    // Exchanging the channels here would put silence in the channel the encoder uses, so the empty
    // one must stay second.
    EXPECT_EQ(d.ch[1][7], 0);
}

// A counted WAVE stops at the end of its data chunk; --ignorelength reads on to the end of the file.
TEST_F(InputTest, CountedInputStopsAtItsLength) {
    Bytes data = pcm_bytes({1, 2, 3, 4, 5, 6, 7, 8}, 2);  // 4 stereo frames
    // Nonzero bytes after the data chunk would be seen as extra samples if the reader ran past its
    // length.
    Bytes trailer(100, 0x55);
    WaveFormat f;
    std::string path = dir.put("t.wav", riff_wave({chunk("fmt ", wave_fmt_payload(f)), chunk("data", data),
                                                   chunk("LIST", trailer)}));
    ASSERT_EQ(open(path), 1);
    EXPECT_EQ(enc_get_sample_count(h), 4u);
    Delivered d = read_all_int(&in, h);
    EXPECT_EQ(d.last, 0);
    ASSERT_EQ(d.ch[0].size(), 4u);
    EXPECT_EQ(d.ch[1][3], 8 * 65536);
    close_input(&in);

    opt.ignore_length = 1;
    ASSERT_EQ(open(path), 1);
    // 44 bytes of headers (12 + 8 + 16 + 8), 16 of data, then the LIST chunk's 8-byte header and
    // 100 bytes: 168 in total.
    int64_t file_bytes = int64_t(44 + data.size() + 8 + trailer.size());
    EXPECT_EQ(enc_get_sample_count(h), uint32_t(file_bytes / 4));  // estimated from the file size
    d = read_all_int(&in, h);
    EXPECT_EQ(d.last, 0);
    // The LIST chunk is read as sound, header included: 4 + 108 / 4 = 31 frames. The estimate
    // above is 168 / 4 = 42 because it also counts the 44 header bytes.
    EXPECT_EQ(d.ch[0].size(), 4u + (8 + trailer.size()) / 4);
}

TEST_F(InputTest, DataChunkSizes) {
    WaveFormat f;
    Bytes four_frames = pcm_bytes({1, 2, 3, 4, 5, 6, 7, 8}, 2);

    // Empty data chunk: nothing is delivered, and that is no error.
    ASSERT_EQ(open(dir.put("empty.wav", riff_wave({chunk("fmt ", wave_fmt_payload(f)), chunk("data", {})}))), 1);
    // Zero is a known length here and must not be mistaken for an unknown one.
    EXPECT_EQ(enc_get_sample_count(h), 0u);
    Delivered d = read_all_int(&in, h);
    EXPECT_EQ(d.last, 0);
    EXPECT_TRUE(d.ch[0].empty());
    close_input(&in);

    // Unknown length: estimated from the file size, read to the end.
    ASSERT_EQ(open(dir.put("unknown.wav", riff_wave({chunk("fmt ", wave_fmt_payload(f)),
                                                      chunk_sized("data", 0xFFFFFFFF, four_frames)}))),
              1);
    // The estimate divides the whole file, headers included, by the frame size: 60 / 4 = 15,
    // although 4 frames are present.
    EXPECT_EQ(enc_get_sample_count(h), (44u + 16u) / 4u);
    d = read_all_int(&in, h);
    // The header promised no length, so the end of the file is a normal end. The last part of this
    // test shows the same end as an error.
    EXPECT_EQ(d.last, 0);
    EXPECT_EQ(d.ch[0].size(), 4u);
    close_input(&in);

    // A data chunk that claims more than the file holds: what is there, then an error.
    std::string msg;
    {
        ASSERT_EQ(open(dir.put("short.wav", riff_wave({chunk("fmt ", wave_fmt_payload(f)),
                                                        chunk_sized("data", 4000, four_frames)}))),
                  1);
        // 4000 / 4: the count follows the header's claim, and the shortfall comes to light during
        // reading.
        EXPECT_EQ(enc_get_sample_count(h), 1000u);
        StderrCapture cap;
        d = read_all_int(&in, h);
        msg = cap.text();
    }
    // The frames that exist are delivered before the failure, and the message counts the rest:
    // 1000 - 4 = 996.
    EXPECT_EQ(d.ch[0].size(), 4u);
    EXPECT_EQ(d.last, -1);
    // A search and not a comparison, so other output around the message does not fail the test.
    EXPECT_NE(msg.find("Error: input file ends 996 samples before the length its header states\n"),
              std::string::npos)
        << msg;
}

TEST_F(InputTest, RawSampleCountIsEstimatedFromTheFileSize) {
    opt.input_kind = INPUT_RAW;
    opt.verbosity = 9;
    // A frame is 4 bytes here: 0 leaves the file whole, while 1 and 3 leave the shortest and
    // longest incomplete frame.
    for (int extra : {0, 1, 3}) {
        SCOPED_TRACE(extra);
        std::string path = dir.put("a.raw", Bytes(size_t(4000 + extra), 0));
        ASSERT_EQ(open(path), 1);
        // The division rounds down, so 4001 and 4003 bytes still give 1000.
        EXPECT_EQ(enc_get_sample_count(h), 1000u);
        StderrCapture cap;
        Delivered d = read_all_int(&in, h);
        EXPECT_EQ(d.ch[0].size(), 1000u);
        // Bytes that make no whole frame: the whole frames first, then the failure.
        EXPECT_EQ(d.last, extra ? -1 : 0);
        EXPECT_EQ(cap.text(), extra == 0   ? ""
                              : extra == 1 ? "Error reading input file: it ends inside a sample (1 stray byte)\n"
                                           : "Error reading input file: it ends inside a sample (3 stray bytes)\n");
        close_input(&in);
    }
}

TEST_F(InputTest, RawNoteAndItsVerbosity) {
    opt.input_kind = INPUT_RAW;
    std::string path = dir.put("a.raw", Bytes(16, 0));
    // The note is still printed at verbosity 8 and gone at 9. Forced byte swapping adds its own
    // words to the same line.
    const struct {
        int verbosity, swap;
        const char* text;
    } cases[] = {{0, 0, "Assuming raw pcm input file\n"},
                 {8, 1, "Assuming raw pcm input file : Forcing byte-swapping\n"},
                 {9, 0, ""}};
    for (const auto& c : cases) {
        opt.verbosity = c.verbosity;
        opt.swap_bytes = c.swap;
        std::string msg;
        ASSERT_EQ(open_capturing(path, &msg), 1);
        EXPECT_EQ(msg, c.text);
        // The file stays the same while the options change, so the reader is closed before the
        // next round opens it again.
        close_input(&in);
    }
}

TEST_F(InputTest, ReadingNeedsAResolvedEncoder) {
    std::string path = ramp_wave(dir);
    // Calls open_input directly and not the fixture's open, so the encoder is still unresolved
    // when the read comes.
    ASSERT_EQ(open_input(&in, h, path.c_str()), 1);
    StderrCapture cap;
    // One row per channel, with room for the largest block a single read may deliver.
    int32_t buf[2][INPUT_FRAME_MAX];
    // The file itself is valid; the read is refused because of the encoder's state.
    EXPECT_EQ(read_samples_int(&in, h, buf), -1);
    EXPECT_EQ(cap.text(), "Error: internal problem!\n");
}

TEST_F(InputTest, CloseInputIsHarmlessWhenNothingIsOpen) {
    // The first call meets a reader that has not been opened, the second one that has just been
    // closed. MalformedHeaders depends on this when it closes after a refused file.
    close_input(&in);
    close_input(&in);
    // A null stream is the mark of a closed reader.
    EXPECT_EQ(in.stream, nullptr);
}

}  // namespace
