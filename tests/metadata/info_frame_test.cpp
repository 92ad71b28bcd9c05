/*
 * Tests the Xing/Info tag frame that opens an MP3 stream, from single bytes up to decoded audio.
 * The first group drives the tag code on a hand-filled encoder state in a fixed order: reserve the
 * placeholder, add frames, then fetch the finished frame and compare its fields and CRCs. The
 * second group builds silent streams, copies the finished tag over the placeholder and checks
 * length, frame count and seek table with real decoders. The last group runs the whole encoder and
 * expects gapless decoding to return the input's length, with separate tags for the files of a
 * gapless run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "bitstream/bitstream.h"
#include "encoder/params.h"
#include "encoder/state.h"
#include "metadata/info_frame.h"
#include "tests/bitstream/stream_support.h"
#include "tests/support/decode.h"
#include "tests/support/encode.h"
#include "tests/support/signals.h"

namespace {

// CRC-16/ARC, bit by bit (the library uses a table).
uint16_t arc_crc(const unsigned char* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        // The reflected form: bits leave at the low end, so the polynomial appears bit-reversed as
        // 0xA001 and the register shifts right. The start value is 0, so leading zero bytes would
        // not change the result.
        for (int k = 0; k < 8; k++) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// The frame-header CRC: polynomial 0x8005, most significant bit first, start 0xFFFF.
uint16_t header_crc(const unsigned char* f, int side_info_bytes) {
    uint32_t crc = 0xFFFF;
    auto feed = [&](unsigned char byte) {
        for (int bit = 7; bit >= 0; bit--) {
            // The bit leaving the register is combined with the next message bit, so no extra zero
            // bits have to be fed after the last byte.
            const uint32_t top = ((crc >> 15) & 1) ^ ((byte >> bit) & 1);
            crc = (crc << 1) & 0xFFFF;
            if (top) crc ^= 0x8005;
        }
    };
    feed(f[2]);
    feed(f[3]);
    // Bytes 4 and 5 hold the CRC itself and are skipped. The bound is an offset from the start of
    // the frame and counts header and CRC: MPEG-1 stereo with CRC gives 4 + 2 + 32 = 38, so bytes
    // 6 to 37 are fed.
    for (int i = 6; i < side_info_bytes; i++) feed(f[i]);
    return static_cast<uint16_t>(crc);
}

uint32_t be32(const unsigned char* p) {
    // Each byte is widened to 32 bits before the shift; as a promoted int, a first byte of 0x80 or
    // more shifted by 24 would not fit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t be16(const unsigned char* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// Filled by position in the case tables, so the field order matters: {44100, 2, 0, 128, 0, 1} is
// 44.1 kHz stereo, CBR at 128 kbps, no free format, with CRC. A vbr_mode of 0 means CBR; the
// default is VBR mode 4.
struct Stream {
    int rate = 44100;
    int channels = 2;
    int vbr_mode = 4;
    int kbps = 0;  // CBR bitrate
    int free_format = 0;
    int crc = 0;
};

// An encoder state resolved by hand, with just the configuration the Info frame reads.
struct TagEncoder {
    EncoderParams p{};
    // Owns the state; p.state is a plain pointer to the same object, so both must live together in
    // this struct.
    std::unique_ptr<EncoderState> st = std::make_unique<EncoderState>();

    explicit TagEncoder(const Stream& s) {
        EncoderConfig& c = st->cfg;
        p.id_tag = ENCODER_ID_TAG;
        p.state = st.get();
        p.quality = 3;
        p.vbr_quality = 4;
        st->id_tag = ENCODER_ID_TAG;
        st->initialised = 1;
        // Version 1 is MPEG-1, from 32 kHz up; 0 covers the lower rates of MPEG-2 and MPEG-2.5
        // alike. The three rates in each case below are halvings of one another and share a
        // frequency index.
        c.version = s.rate >= 32000 ? 1 : 0;
        switch (s.rate) {
            case 44100: case 22050: case 11025: c.frequency_index = 0; break;
            case 48000: case 24000: case 12000: c.frequency_index = 1; break;
            default: c.frequency_index = 2; break;
        }
        const int side = c.version == 1 ? (s.channels == 2 ? 32 : 17) : (s.channels == 2 ? 17 : 9);
        // Offset of the first byte after the side information, counted from the start of the
        // frame. MPEG-1 stereo gives 4 + 32 = 36, and 38 with the two CRC bytes.
        c.side_info_bytes = 4 + side + (s.crc ? 2 : 0);
        c.in_rate = c.out_rate = s.rate;
        c.in_channels = c.out_channels = s.channels;
        c.stereo_mode = s.channels == 2 ? 1 : 3;
        c.vbr_mode = s.vbr_mode;
        c.average_bitrate = s.kbps;
        c.free_format = s.free_format;
        c.error_protection = s.crc;
        c.original_flag = 1;
        c.write_vbr_tag = 1;
        c.lowpass_freq = 17000;
        c.highpass_freq = 0;
        c.ath_type = 4;
        c.min_bitrate_index = 1;
        st->mode_extension = s.channels == 2 ? 2 : 0;
        st->encoder_delay = 576;
        st->end_padding = 1152;
        // Index 9 is 128 kbps in MPEG-1 and 80 kbps in MPEG-2. It is only a starting value, since
        // frames() overwrites it.
        st->bitrate_index = 9;
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(init_bit_buffer(st.get()), 0);
    }
    ~TagEncoder() {
        // Both releases need the state, so they run here in the destructor body, before the
        // unique_ptr member deletes it.
        info_tag_release(st.get());
        free_bit_buffer(st.get());
    }

    int reserve() { return info_tag_reserve(&p); }
    void frames(int n, int bitrate_index) {
        // The index has to be set before the calls, because it decides how much each added frame
        // contributes to the running sum behind the seek table.
        st->bitrate_index = bitrate_index;
        for (int i = 0; i < n; i++) info_tag_add_frame(st.get());
    }
    std::vector<unsigned char> placeholder() {
        std::vector<unsigned char> out(4096);
        int n = copy_frame_bytes(st.get(), out.data(), static_cast<int>(out.size()), 0);
        // A result of zero or less becomes an empty vector, which is what the cases with the tag
        // switched off look for.
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }
    std::vector<unsigned char> frame() {
        // Filled with 0xAA so that a byte the tag writer failed to set shows up in the checks for
        // zero. The buffer is larger than any tag frame expected in these cases, so the returned
        // size can be used directly to shrink it.
        std::vector<unsigned char> out(4096, 0xAA);
        size_t n = enc_get_info_frame(&p, out.data(), out.size());
        out.resize(n);
        return out;
    }
    // Offset T of the tag identifier. The two CRC bytes are taken out again, so T is the same with
    // and without CRC: 38 - 2 = 36 for MPEG-1 stereo.
    int t() const { return st->cfg.side_info_bytes - (st->cfg.error_protection ? 2 : 0); }
};

}  // namespace

TEST(InfoFrame, GeometryAndHeader) {
    struct Case {
        Stream s;
        // Frame length without padding: 144 * bitrate / rate for MPEG-1 and 72 * bitrate / rate
        // below, rounded down. For example 144 * 128000 / 44100 = 417 and 72 * 64000 / 22050 =
        // 208. The tag needs T + 156 bytes of it.
        int size;  // 0: the tag is switched off
        int t;
        // The third byte holds the bitrate index in its high half, then the frequency index: 0x90
        // is index 9 at 44.1 kHz. The fourth is 0x64 for joint stereo with mid/side on and the
        // original flag set, or 0xC4 for mono with that flag.
        unsigned char header[4];
        // "Info" marks a CBR stream whose tag frame has the audio's own bitrate. VBR and ABR
        // streams get "Xing", and so does a CBR stream whose tag frame had to take a higher
        // bitrate.
        const char* id;
    } cases[] = {
        {{44100, 2, 4}, 417, 36, {0xFF, 0xFB, 0x90, 0x64}, "Xing"},
        {{8000, 1, 4}, 288, 13, {0xFF, 0xE3, 0x48, 0xC4}, "Xing"},
        {{8000, 2, 2}, 288, 21, {0xFF, 0xE3, 0x48, 0x64}, "Xing"},
        {{22050, 2, 3}, 208, 21, {0xFF, 0xF3, 0x80, 0x64}, "Xing"},
        {{44100, 2, 0, 128, 0, 1}, 417, 36, {0xFF, 0xFA, 0x90, 0x64}, "Info"},   // CRC: the tag stays at T
        {{32000, 1, 0, 40}, 180, 21, {0xFF, 0xFB, 0x28, 0xC4}, "Info"},          // 19 + 156 <= 180
        {{44100, 2, 0, 448, 1}, 1462, 36, {0xFF, 0xFB, 0x00, 0x64}, "Info"},     // free format: index 0
        // CBR frames too small for the tag: the tag frame takes the lowest bitrate that holds it.
        {{48000, 2, 0, 32}, 192, 36, {0xFF, 0xFB, 0x54, 0x64}, "Xing"},          // 96 bytes < 36 + 156: 64 kbps
        {{32000, 1, 0, 32}, 180, 21, {0xFF, 0xFB, 0x28, 0xC4}, "Xing"},          // 144 < 21 + 156: 40 kbps
        {{8000, 1, 0, 8}, 216, 13, {0xFF, 0xE3, 0x38, 0xC4}, "Xing"},            // MPEG-2.5: 24 kbps
        {{16000, 1, 0, 24, 0, 1}, 180, 13, {0xFF, 0xF2, 0x58, 0xC4}, "Xing"},    // MPEG-2 with CRC: 40 kbps
        {{11025, 2, 0, 16}, 208, 21, {0xFF, 0xE3, 0x40, 0x64}, "Xing"},          // 24 kbps is 156 bytes: 32
        {{8000, 2, 0, 640, 1}, 0, 0, {}, nullptr},                               // 5760 > 2880
        {{22050, 2, 0, 24, 1}, 0, 0, {}, nullptr},                               // free format keeps its size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.s.rate << " Hz, " << c.s.channels << " ch, mode " << c.s.vbr_mode
                                        << ", " << c.s.kbps << " kbps");
        TagEncoder e(c.s);
        ASSERT_EQ(e.reserve(), 0);
        if (c.size == 0) {
            // Reserving a frame of unusable size still returns 0. The refusal shows in this flag,
            // which is cleared, and no placeholder bytes are produced.
            EXPECT_EQ(e.st->cfg.write_vbr_tag, 0);
            EXPECT_TRUE(e.placeholder().empty());
            EXPECT_EQ(e.frame().size(), 0u);
            continue;
        }
        EXPECT_EQ(e.st->info_tag.tag_frame_size, c.size);
        EXPECT_EQ(e.t(), c.t);
        // The placeholder: the same header, then zeros.
        std::vector<unsigned char> ph = e.placeholder();
        ASSERT_EQ(ph.size(), static_cast<size_t>(c.size));
        EXPECT_EQ(0, std::memcmp(ph.data(), c.header, 4));
        for (int i = 4; i < c.size; i++) ASSERT_EQ(ph[i], 0) << i;

        // The CBR cases leave index 0 in the state here. The header check below still expects the
        // index chosen at reserve time, so for the fixed bitrates it also shows that the tag's
        // header does not follow the last audio frame.
        e.frames(3, e.st->cfg.vbr_mode == 0 ? 0 : 9);
        std::vector<unsigned char> f = e.frame();
        ASSERT_EQ(f.size(), static_cast<size_t>(c.size));
        EXPECT_EQ(0, std::memcmp(f.data(), c.header, 4));
        EXPECT_EQ(0, std::memcmp(f.data() + c.t, c.id, 4));
        // Four flag bits, one for each optional part present: frame count, byte count, seek table
        // and quality indicator. With all four there, the later fields sit at fixed offsets from
        // T.
        EXPECT_EQ(be32(&f[c.t + 4]), 0x0Fu);
        EXPECT_EQ(be32(&f[c.t + 8]), 3u);
        // The side information stays zero, so a decoder that treats the tag as audio gets a silent
        // frame. With CRC on, bytes 4 and 5 carry the checksum and are left out here.
        for (int i = c.s.crc ? 6 : 4; i < c.t; i++) EXPECT_EQ(f[i], 0) << i;
        for (int i = c.t + 156; i < c.size; i++) ASSERT_EQ(f[i], 0) << i;
        if (c.s.crc) {
            // The tag starts at T and not at T + 2, so the last two bytes under the header CRC are
            // the first two letters of the identifier. The CRC can therefore only be right if it
            // is computed after the identifier is written.
            EXPECT_EQ(be16(&f[4]), header_crc(f.data(), c.t + 2));
        }
        // The tag's own CRC fills its last two bytes, T + 154 and T + 155, and covers everything
        // before them from the start of the frame, header included.
        EXPECT_EQ(be16(&f[c.t + 154]), arc_crc(f.data(), static_cast<size_t>(c.t + 154)));
    }
}

// Every field of the tag and its extension for one stream.
TEST(InfoFrame, TagContent) {
    TagEncoder e({44100, 2, 4});
    EncoderConfig& c = e.st->cfg;
    c.find_replay_gain = 1;
    c.find_peak = 1;
    c.safe_joint = 1;
    c.noise_shaping = 1;
    c.preset = 1001;
    c.lowpass_freq = 19450;
    e.p.vbr_quality = 2;
    e.p.nogap_total = 3;
    e.p.nogap_index = 1;
    e.st->radio_gain = -35;
    // Half of 32767, the full scale. The tag stores the peak as a fraction with 23 binary places,
    // so 0.5 * 2^23 = 0x400000 is expected below.
    e.st->peak_sample = 16383.5f;
    ASSERT_EQ(e.reserve(), 0);
    e.frames(10, 9);
    // Set by hand, since no audio passes through the bit writer here. The value leaves out the tag
    // frame, whose 417 bytes are added in both length fields.
    e.st->bs.music_length = 123456;
    e.st->bs.music_crc = 0xBEEF;

    std::vector<unsigned char> f = e.frame();
    ASSERT_EQ(f.size(), 417u);
    // The quality indicator at T + 116 ends the older part of the tag and the extension follows
    // it. The offsets from x below count from that indicator.
    const unsigned char* x = &f[36 + 116];
    EXPECT_EQ(be32(&f[36 + 12]), 123456u + 417u);
    // The indicator is 100 - 10 * vbr_quality - quality, with vbr_quality 2 set above and quality
    // 3 from the constructor: 77.
    EXPECT_EQ(be32(x + 0), 100u - 20u - 3u);            // quality indicator
    EXPECT_EQ(0, std::memcmp(x + 4, "VORN3.101", 9));
    EXPECT_EQ(x[13], 4);                                 // method: VBR mode 4
    EXPECT_EQ(x[14], 195);                               // 19450 / 100 + 0.5
    EXPECT_EQ(be32(x + 15), 0x400000u);                  // peak at half scale
    // The gain is kept in tenths of a decibel as sign and magnitude: 0x2C00 marks a radio gain
    // that is present, 0x200 is the minus sign and 0x23 is 35.
    EXPECT_EQ(be16(x + 19), 0x2E23u);                    // -3.5 dB
    EXPECT_EQ(be16(x + 21), 0u);
    EXPECT_EQ(x[23], 0x80 | 0x40 | 0x20 | 0x10 | 4);     // middle of a nogap run, safe joint, ATH type 4
    EXPECT_EQ(x[24], 32);                                // VBR: the minimum bitrate
    // Delay and padding share three bytes, 12 bits each: 576 is 0x240 and 1152 is 0x480, which
    // together give 24 04 80.
    EXPECT_EQ(x[25], 0x24);
    EXPECT_EQ(x[26], 0x04);
    EXPECT_EQ(x[27], 0x80);
    EXPECT_EQ(x[28], (1 << 6) | (3 << 2) | 1);           // 44.1 kHz input, joint stereo, shaping 1
    EXPECT_EQ(x[29], 0);
    EXPECT_EQ(be16(x + 30), 1001u);
    EXPECT_EQ(be32(x + 32), 123456u + 417u);
    EXPECT_EQ(be16(x + 36), 0xBEEFu);
    // The checksum sits at 36 + 116 + 38 = 190, and so covers the 190 bytes before it.
    EXPECT_EQ(be16(x + 38), arc_crc(f.data(), 190));
}

// Single fields under changed settings: (setting, tag byte offset from T, byte count, expected value).
TEST(InfoFrame, FieldEncodings) {
    struct Case {
        const char* what;
        Stream s;
        // Changes one setting on the finished configuration; null leaves the defaults of
        // TagEncoder. It runs before reserve(), so the placeholder and the tag see the same
        // settings.
        std::function<void(TagEncoder&)> set;
        // Counted from T, so x + k in TagContent is offset 116 + k here: the radio gain at x + 19
        // is 135, the flags byte at x + 23 is 139 and the misc byte at x + 28 is 144.
        int offset, bytes;
        // Limits show in the values. Gains stop at 51.0 dB: 600 becomes 510 = 0x1FE, giving
        // 0x2DFE, or 0x2FFE when negative. Preset 0x7FF + 5 = 0x804 keeps 11 bits, leaving 4. The
        // plain misc byte is 0x4C: input code 1 in the top two bits and stereo code 3 from bit 2;
        // an unusual setting adds 0x20, giving 0x6C.
        uint32_t value;
    } cases[] = {
        {"radio +60 dB", {}, [](TagEncoder& e) { e.st->cfg.find_replay_gain = 1; e.st->radio_gain = 600; }, 135, 2, 0x2DFE},
        {"radio -60 dB", {}, [](TagEncoder& e) { e.st->cfg.find_replay_gain = 1; e.st->radio_gain = -600; }, 135, 2, 0x2FFE},
        {"radio +51 dB", {}, [](TagEncoder& e) { e.st->cfg.find_replay_gain = 1; e.st->radio_gain = 510; }, 135, 2, 0x2DFE},
        {"radio 0 dB", {}, [](TagEncoder& e) { e.st->cfg.find_replay_gain = 1; e.st->radio_gain = 0; }, 135, 2, 0x2C00},
        {"radio +6.4 dB", {}, [](TagEncoder& e) { e.st->cfg.find_replay_gain = 1; e.st->radio_gain = 64; }, 135, 2, 0x2C40},
        {"radio off", {}, [](TagEncoder& e) { e.st->radio_gain = -35; }, 135, 2, 0},
        {"peak off", {}, [](TagEncoder& e) { e.st->peak_sample = 1000.0f; }, 131, 4, 0},
        {"first of three", {}, [](TagEncoder& e) { e.p.nogap_total = 3; e.p.nogap_index = 0; }, 139, 1, 0x54},
        {"last of three", {}, [](TagEncoder& e) { e.p.nogap_total = 3; e.p.nogap_index = 2; }, 139, 1, 0x94},
        {"no sequence", {}, [](TagEncoder& e) { e.p.nogap_total = -1; e.p.nogap_index = 2; }, 139, 1, 0x14},
        {"ATH type masked", {}, [](TagEncoder& e) { e.st->cfg.ath_type = 0x13; }, 139, 1, 0x13},
        {"method CBR", {44100, 2, 0, 128}, nullptr, 129, 1, 1},
        {"method ABR", {44100, 2, 3}, nullptr, 129, 1, 2},
        {"method VBR 2", {44100, 2, 2}, nullptr, 129, 1, 3},
        {"method VBR 1", {44100, 2, 1}, nullptr, 129, 1, 5},
        {"CBR bitrate", {44100, 2, 0, 192}, nullptr, 140, 1, 192},
        {"ABR bitrate capped", {44100, 2, 3}, [](TagEncoder& e) { e.st->cfg.abr_bitrate = 300; }, 140, 1, 255},
        {"quality floor", {}, [](TagEncoder& e) { e.p.vbr_quality = 9; e.p.quality = 20; }, 116, 4, 0},
        {"no lowpass", {}, [](TagEncoder& e) { e.st->cfg.lowpass_freq = -1; }, 130, 1, 0},
        {"lowpass capped", {}, [](TagEncoder& e) { e.st->cfg.lowpass_freq = 30000; }, 130, 1, 255},
        {"delay/padding clamped", {}, [](TagEncoder& e) { e.st->encoder_delay = 5000; e.st->end_padding = -3; }, 141, 3, 0xFFF000},
        {"preset masked", {}, [](TagEncoder& e) { e.st->cfg.preset = 0x7FF + 5; }, 146, 2, 4},
        // misc byte: input-rate code, unusual settings, stereo code, noise shaping
        {"48 kHz input", {}, [](TagEncoder& e) { e.st->cfg.in_rate = 48000; }, 144, 1, 0x8C},
        {"96 kHz input", {}, [](TagEncoder& e) { e.st->cfg.in_rate = 96000; }, 144, 1, 0xCC},
        {"32 kHz input", {}, [](TagEncoder& e) { e.st->cfg.in_rate = 32000; }, 144, 1, 0x2C},
        {"forced mid/side", {}, [](TagEncoder& e) { e.st->cfg.force_ms = 1; }, 144, 1, 0x50},
        {"plain stereo", {}, [](TagEncoder& e) { e.st->cfg.stereo_mode = 0; }, 144, 1, 0x44},
        {"dual channel", {}, [](TagEncoder& e) { e.st->cfg.stereo_mode = 2; }, 144, 1, 0x48},
        {"mono", {44100, 1, 4}, nullptr, 144, 1, 0x40},
        {"short blocks dispensed", {}, [](TagEncoder& e) { e.st->cfg.short_blocks = 2; }, 144, 1, 0x6C},
        {"no filters", {}, [](TagEncoder& e) { e.st->cfg.lowpass_freq = -1; e.st->cfg.highpass_freq = -1; }, 144, 1, 0x6C},
        {"no reservoir at 128", {44100, 2, 0, 128}, [](TagEncoder& e) { e.st->cfg.disable_reservoir = 1; }, 144, 1, 0x6C},
        {"no reservoir at 320", {44100, 2, 0, 320}, [](TagEncoder& e) { e.st->cfg.disable_reservoir = 1; }, 144, 1, 0x4C},
        {"no ATH", {}, [](TagEncoder& e) { e.st->cfg.no_ath = 1; }, 144, 1, 0x6C},
        {"ATH only", {}, [](TagEncoder& e) { e.st->cfg.ath_only = 1; }, 144, 1, 0x6C},
        {"ATH type 0", {}, [](TagEncoder& e) { e.st->cfg.ath_type = 0; }, 144, 1, 0x6C},
        {"noise shaping masked", {}, [](TagEncoder& e) { e.st->cfg.noise_shaping = 6; }, 144, 1, 0x4E},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagEncoder e(c.s);
        if (c.set) c.set(e);
        ASSERT_EQ(e.reserve(), 0);
        e.frames(2, c.s.vbr_mode == 0 ? 9 : 5);
        std::vector<unsigned char> f = e.frame();
        ASSERT_EQ(f.size(), static_cast<size_t>(e.st->info_tag.tag_frame_size));
        uint32_t v = 0;
        // Collects the bytes most significant first, so one comparison serves fields of one to
        // four bytes.
        for (int i = 0; i < c.bytes; i++) v = (v << 8) | f[e.t() + c.offset + i];
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(be16(&f[e.t() + 154]), arc_crc(f.data(), static_cast<size_t>(e.t() + 154)));
    }
}

TEST(InfoFrame, SeekTableHalvesAt400) {
    TagEncoder e({44100, 2, 4});
    ASSERT_EQ(e.reserve(), 0);
    InfoTagState& it = e.st->info_tag;
    // One short of the limit: so far every frame has its own entry, holding the sum of the
    // bitrates up to and including that frame.
    e.frames(399, 9);
    EXPECT_EQ(it.toc_count, 399);
    // The 400th entry fills the table, which at once keeps every second entry and doubles the
    // interval. New entry 0 is old entry 1, the sum after two frames, and new entry 199 is old
    // entry 399, the sum after all 400.
    e.frames(1, 9);
    EXPECT_EQ(it.toc_count, 200);
    EXPECT_EQ(it.toc_interval, 2);
    EXPECT_EQ(it.VbrFrames[0], 2 * 128);
    EXPECT_EQ(it.VbrFrames[199], 400 * 128);
    // With an interval of 2, frame 401 adds to the sum but gets no entry; frame 402 completes the
    // pair and is stored.
    e.frames(1, 9);
    EXPECT_EQ(it.toc_count, 200);
    e.frames(1, 14);
    EXPECT_EQ(it.toc_count, 201);
    // The sum holds frames that got no entry too: 401 frames at 128 kbps and the last one at index
    // 14, which is 320 kbps.
    EXPECT_EQ(it.VbrFrames[200], 401 * 128 + 320);
    EXPECT_EQ(it.tag_frame_count, 402);
}

// The table maps percent of the playing time to 1/256ths of the stream.
TEST(InfoFrame, SeekTableEntries) {
    struct Case {
        const char* what;
        int first_index, second_index;  // 500 frames each
        int free_format;
        // Entry i takes sample 250 * i / 100 and scales its sum to 256. At a constant rate, i = 25
        // picks sample 62, taken after frame 252: 252 * 256 / 1000 = 64. With 32 then 320 kbps the
        // sum there is 8064 of 176000, giving 11. The free-format values lie on a straight line,
        // 255 * i / 100 rounded down.
        unsigned char at1, at25, at50, at99;
    } cases[] = {
        // 1000 frames halve twice: 250 entries, entry k taken after frame 4(k + 1).
        {"constant 128 kbps", 9, 9, 0, 3, 64, 129, 253},
        {"32 then 320 kbps", 1, 14, 0, 0, 11, 25, 252},
        {"free format", 0, 0, 1, 2, 63, 127, 252},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Free format goes with CBR here: mode 0 at 448 kbps and frames of index 0. The other
        // cases use VBR mode 4, where the index of each frame sets its weight.
        TagEncoder e({44100, 2, c.free_format ? 0 : 4, c.free_format ? 448 : 0, c.free_format});
        ASSERT_EQ(e.reserve(), 0);
        e.frames(500, c.first_index);
        e.frames(500, c.second_index);
        EXPECT_EQ(e.st->info_tag.toc_count, 250);
        std::vector<unsigned char> f = e.frame();
        ASSERT_FALSE(f.empty());
        const unsigned char* toc = &f[36 + 16];
        EXPECT_EQ(toc[0], 0);
        EXPECT_EQ(toc[1], c.at1);
        EXPECT_EQ(toc[25], c.at25);
        EXPECT_EQ(toc[50], c.at50);
        EXPECT_EQ(toc[99], c.at99);
        // A table that ever stepped back would send a later seek target to an earlier place in the
        // file.
        for (int i = 1; i < 100; i++) EXPECT_LE(toc[i - 1], toc[i]) << i;
        EXPECT_EQ(be32(&f[36 + 8]), 1000u);
    }
}

TEST(InfoFrame, WhenThereIsNoFrame) {
    TagEncoder e({44100, 2, 4});
    ASSERT_EQ(e.reserve(), 0);
    unsigned char buf[512];
    EXPECT_EQ(enc_get_info_frame(&e.p, buf, sizeof buf), 0u);  // nothing encoded yet
    e.frames(1, 9);
    EXPECT_EQ(enc_get_info_frame(nullptr, buf, sizeof buf), 0u);
    std::memset(buf, 0x55, sizeof buf);
    // One byte short. The return value is the size needed, so a caller must compare it with its
    // buffer before using the contents; a nonzero result alone does not mean that a frame was
    // written.
    EXPECT_EQ(enc_get_info_frame(&e.p, buf, 416), 417u);       // too small: size only, nothing written
    EXPECT_EQ(buf[0], 0x55);
    EXPECT_EQ(enc_get_info_frame(&e.p, nullptr, 4096), 0u);
    // An exact fit is enough, and the earlier refusals have not used up the frame: it can still be
    // fetched.
    EXPECT_EQ(enc_get_info_frame(&e.p, buf, 417), 417u);
    // From here on, one condition is broken at a time and put back before the next, so each zero
    // result has a single cause.
    e.st->initialised = 0;
    EXPECT_EQ(enc_get_info_frame(&e.p, buf, sizeof buf), 0u);
    e.st->initialised = 1;
    e.p.id_tag = 0;
    EXPECT_EQ(enc_get_info_frame(&e.p, buf, sizeof buf), 0u);
    e.p.id_tag = ENCODER_ID_TAG;
    e.st->cfg.write_vbr_tag = 0;
    EXPECT_EQ(enc_get_info_frame(&e.p, buf, sizeof buf), 0u);
}

// Each file of a gapless sequence gets its own counts and music CRC; the table storage is reused.
TEST(InfoFrame, ReserveStartsEachStreamAfresh) {
    TagEncoder e({44100, 2, 4});
    ASSERT_EQ(e.reserve(), 0);
    // More than 400 frames, so the table has halved once and its interval is 2. Count, interval
    // and sum all differ from their starting values before the second reserve.
    e.frames(700, 9);
    e.st->bs.music_length = 999;
    e.st->bs.music_crc = 0x1234;
    int64_t* table = e.st->info_tag.VbrFrames;
    // Takes the first placeholder out of the bit buffer, so that the 417 bytes counted at the end
    // belong to the second one alone.
    e.placeholder();
    ASSERT_EQ(e.reserve(), 0);
    const InfoTagState& it = e.st->info_tag;
    // The same address means that the table was kept and not allocated again for the second
    // stream.
    EXPECT_EQ(it.VbrFrames, table);
    EXPECT_EQ(it.toc_count, 0);
    EXPECT_EQ(it.toc_interval, 1);
    EXPECT_EQ(it.toc_sum, 0);
    EXPECT_EQ(it.tag_frame_count, 0);
    EXPECT_EQ(e.st->bs.music_length, 0u);
    EXPECT_EQ(e.st->bs.music_crc, 0);
    EXPECT_EQ(e.placeholder().size(), 417u);
}

// ---- through a real decoder: silent streams from the frame writer, opened by our Info frame ----

namespace {

// Filled by position: the stream settings, then VBR mode, number of audio frames, and the delay
// and padding in samples that go into the tag.
struct TaggedStream {
    vorn_test::StreamSpec stream_spec;
    int vbr_mode;
    int frames;
    int delay, padding;
};

// Empty bytes mean that building failed at some step; callers check this before using the offsets.
struct BuiltStream {
    std::vector<unsigned char> bytes;
    std::vector<size_t> frame_offsets;  // audio frames, after the tag frame
    int tag_size = 0;
    int tag_id = 0;  // offset of "Xing"/"Info"
};

// Placeholder, frames (VBR streams cycle through bitrates), flush, then the finished tag over the placeholder.
BuiltStream build_tagged_stream(const TaggedStream& t) {
    BuiltStream out;
    vorn_test::StatePtr st = vorn_test::make_stream_state(t.stream_spec);
    if (!st) return out;
    EncoderParams p{};
    p.id_tag = ENCODER_ID_TAG;
    p.state = st.get();
    st->id_tag = ENCODER_ID_TAG;
    st->initialised = 1;
    EncoderConfig& c = st->cfg;
    c.vbr_mode = t.vbr_mode;
    c.write_vbr_tag = 1;
    c.min_bitrate_index = 1;
    st->encoder_delay = t.delay;
    st->end_padding = t.padding;
    // Saved before the loop, which overwrites the state's index for each frame.
    const int cbr_index = st->bitrate_index;
    if (t.vbr_mode != 0) st->padding_fraction = st->padding_lag = 0;
    if (info_tag_reserve(&p) != 0 || !c.write_vbr_tag) return out;
    unsigned char head[4096];
    // Taken out before any audio frame is written, so the placeholder becomes the first frame of
    // the stream.
    const int n = copy_frame_bytes(st.get(), head, sizeof head, 0);
    out.bytes.assign(head, head + (n > 0 ? n : 0));
    out.tag_size = n;
    out.tag_id = c.side_info_bytes - (c.error_protection ? 2 : 0);
    // Below 16 kHz, in MPEG-2.5, the cycle stops at index 8, which is 64 kbps; the other rates use
    // indexes up to 14.
    const int max_index = t.stream_spec.rate < 16000 ? 8 : 14;
    for (int i = 0; i < t.frames; i++) {
        // The step of 7/3 makes neighbouring frames differ in size. With 14 indexes the cycle is
        // 1, 3, 5, 8, 10, 12 and then starts over. The index is set first because both the frame
        // writer and the seek table depend on it.
        st->bitrate_index = t.vbr_mode == 0 ? cbr_index : 1 + (i * 7 / 3) % max_index;
        vorn_test::encode_empty_frame(st.get(), out.bytes);
        info_tag_add_frame(st.get());
    }
    vorn_test::finish_stream(st.get(), out.bytes);
    std::vector<vorn_test::ParsedFrame> parsed;
    // The walk already works with the placeholder, which has a valid header. A free-format header
    // does not give the frame length, so the bitrate is passed along for those streams.
    if (!vorn_test::walk_frames(out.bytes, 0, parsed, t.stream_spec.free_format ? t.stream_spec.kbps : 0)) out.bytes.clear();
    // Starts at 1, because parsed frame 0 is the tag frame and not audio.
    for (size_t i = 1; i < parsed.size(); i++) out.frame_offsets.push_back(parsed[i].offset);
    unsigned char tag[INFO_TAG_MAX_FRAME];
    // The finished tag must have exactly the placeholder's size; otherwise copying it over would
    // cut into the first audio frame or leave part of the placeholder behind.
    if (enc_get_info_frame(&p, tag, sizeof tag) != static_cast<size_t>(out.tag_size)) out.bytes.clear();
    if (!out.bytes.empty()) std::memcpy(out.bytes.data(), tag, static_cast<size_t>(out.tag_size));
    info_tag_release(st.get());
    return out;
}

// The starting values -1 stay in place when a step fails, so a failure cannot pass for a stream of
// length zero.
struct Probe {
    bool opened = false;
    off_t length = -1;        // samples per channel the decoder announces
    off_t frames = -1;
    long after_seek = -1;     // samples per channel decoded after a seek to the middle
};

// What libmpg123 reads from the tag: length and frame count; and, seeking by the table alone
// (fuzzy, no frame index), how much is left to play after a seek to the middle.
Probe probe_stream(const std::vector<unsigned char>& bytes) {
    vorn_test::mpg123_once();
    Probe r;
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) return r;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_FUZZY, 0.0);
    // Without an index of its own, the decoder cannot look up frame positions it has already seen,
    // which leaves the table in the tag as the guide for the seek.
    mpg123_param(mh, MPG123_INDEX_SIZE, 0, 0.0);
    vorn_test::MemReader rd{&bytes, 0};
    mpg123_replace_reader_handle(mh, &vorn_test::MemReader::read, &vorn_test::MemReader::seek, nullptr);
    if (mpg123_open_handle(mh, &rd) == MPG123_OK) {
        r.opened = true;
        r.length = mpg123_length(mh);
        r.frames = mpg123_framelength(mh);
        long rate = 0;
        int channels = 0, enc = 0;
        mpg123_getformat(mh, &rate, &channels, &enc);
        if (r.length > 0 && channels > 0 && mpg123_seek(mh, r.length / 2, SEEK_SET) >= 0) {
            long bytes_out = 0;
            unsigned char buf[16384];
            // The bound ends the loop even if the decoder keeps returning success without reaching
            // the end.
            for (int guard = 0; guard < 100000; guard++) {
                size_t done = 0;
                const int rc = mpg123_read(mh, buf, sizeof buf, &done);
                bytes_out += static_cast<long>(done);
                // A format change is reported like an event and reading goes on after it; other
                // codes besides OK end the loop. The bytes delivered with the final code have
                // already been counted.
                if (rc == MPG123_DONE || (rc != MPG123_OK && rc != MPG123_NEW_FORMAT)) break;
            }
            // The output is taken as 16-bit samples, so one sample for all channels is 2 *
            // channels bytes.
            r.after_seek = bytes_out / (2 * channels);
        }
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    return r;
}

// How far from the middle a seek by the table may land, in samples: one frame, plus the table's
// resolution: 1/256 of the file, and the frames between two sampled entries (the sampling
// interval doubles each time 400 entries are full).
long seek_tolerance(int frames, int rate) {
    // Example: 900 frames at 32 kHz raise the interval to 4, since 900 and 450 reach 400 but 225
    // does not. The tolerance is then 1 + 3 + 1 + 4 = 9 frames of 1152, or 10368 samples.
    int interval = 1;
    while (frames / interval >= 400) interval *= 2;
    const long spf = rate > 24000 ? 1152 : 576;
    return spf * (1 + frames / 256 + 1 + interval);
}

}  // namespace

TEST(InfoFrame, DecoderReadsLengthFramesAndSeekTable) {
    const TaggedStream cases[] = {
        {{44100, 2, 128, false, true}, 4, 240, 576, 1000},
        {{44100, 2, 128, true, true}, 0, 200, 576, 1152},
        {{22050, 1, 64, false, true}, 3, 300, 576, 529},  // the decoder needs 529 of padding
        {{8000, 2, 32, false, true}, 4, 150, 576, 575},
        {{48000, 1, 400, false, true, true}, 0, 120, 576, 2000},
        {{32000, 2, 128, false, true}, 2, 900, 576, 3000},  // the table has halved twice
    };
    for (const TaggedStream& t : cases) {
        SCOPED_TRACE(vorn_test::describe(t.stream_spec) + (t.vbr_mode ? " VBR" : " CBR"));
        const BuiltStream s = build_tagged_stream(t);
        ASSERT_FALSE(s.bytes.empty());
        ASSERT_EQ(s.frame_offsets.size(), static_cast<size_t>(t.frames));
        const size_t spf = t.stream_spec.rate > 24000 ? 1152 : 576;
        // The tag lets the decoder drop the delay at the start and the padding at the end. The
        // first case gives 240 * 1152 - 576 - 1000 = 274904 samples per channel.
        const size_t expected = t.frames * spf - t.delay - t.padding;

        const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(s.bytes, true);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.frames_per_channel(), expected);

        const Probe pr = probe_stream(s.bytes);
        ASSERT_TRUE(pr.opened);
        EXPECT_EQ(pr.length, static_cast<off_t>(expected));
        EXPECT_EQ(pr.frames, t.frames);

        // The table against the real frame positions: entry i points, in 1/256ths of the stream,
        // at the frame where i % of the playing time starts, give or take one frame.
        const int t_off = s.tag_id;
        size_t longest = 0;
        for (size_t k = 0; k < s.frame_offsets.size(); k++) {
            // The last frame has no successor, so it runs to the end of the stream.
            const size_t end = k + 1 < s.frame_offsets.size() ? s.frame_offsets[k + 1] : s.bytes.size();
            longest = std::max(longest, end - s.frame_offsets[k]);
        }
        const double len = static_cast<double>(s.bytes.size());
        for (int i = 1; i < 100; i++) {
            // Table entries are fractions of the whole file, tag frame included, which is why the
            // frame offsets they are compared with also count from the first byte of the file.
            const double pointed = s.bytes[t_off + 16 + i] / 256.0 * len;
            const double actual = static_cast<double>(s.frame_offsets[static_cast<size_t>(i * t.frames / 100)]);
            EXPECT_NEAR(pointed, actual, static_cast<double>(longest) + len / 256) << "entry " << i;
        }
        // The decoder seeking by the table alone lands near the middle.
        if (!t.stream_spec.free_format) {
            EXPECT_NEAR(pr.after_seek, static_cast<long>(expected - expected / 2), seek_tolerance(t.frames, t.stream_spec.rate));
        }

        const vorn_test::MadplayResult m = vorn_test::madplay_check(s.bytes);
        if (m.available) {
            EXPECT_EQ(m.errors, 0) << m.log;
        }
    }
}

// ---- whole encoder: the tag makes a gapless decoder return exactly the input ----

namespace {

struct GaplessCase {
    int rate, channels, vbr_mode, samples;
};

// Encodes `samples` of a tone through the library and writes the finished tag over the placeholder.
std::vector<unsigned char> encode_with_tag(const GaplessCase& c, std::vector<int16_t>* input) {
    std::vector<unsigned char> bytes;
    EncoderParams* h = enc_init();
    if (!h) return bytes;
    enc_set_input_rate(h, c.rate);
    // The output rate is fixed to the input rate, so that no resampling changes the number or the
    // values of the samples.
    enc_set_output_rate(h, c.rate);
    enc_set_input_channels(h, c.channels);
    enc_set_write_id3_auto(h, 0);
    enc_set_vbr_mode(h, c.vbr_mode);
    if (c.vbr_mode == 0) enc_set_bitrate(h, c.rate >= 32000 ? 128 : c.rate >= 16000 ? 64 : 32);
    if (enc_init_params(h) == 0) {
        std::vector<int32_t> l(1152), r(1152);
        std::vector<unsigned char> out(147456);
        uint32_t seed = 12345;
        bool ok = true;
        for (int pos = 0; pos < c.samples && ok; pos += 1152) {
            const int n = std::min(1152, c.samples - pos);
            for (int i = 0; i < n; i++) {
                // Tones plus noise: no period, so the cross-correlation has a single peak.
                const double t = static_cast<double>(pos + i) / c.rate;
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits of the generator are scaled to -1 up to just below 1. With an
                // amplitude of 3000 over a tone of 5000, the sum stays within 8000, so nothing
                // clips in 16 bits.
                const double hiss = 3000.0 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0);
                const int16_t a = static_cast<int16_t>(std::lround(5000.0 * std::sin(2.0 * M_PI * 440.0 * t) + hiss));
                const int16_t b = static_cast<int16_t>(std::lround(4000.0 * std::sin(2.0 * M_PI * 660.0 * t) - hiss));
                // The encoder's int input uses the full 32-bit range, so a 16-bit sample moves
                // into the upper half.
                l[i] = a * 65536;
                r[i] = b * 65536;
                if (input) {
                    input->push_back(a);
                    if (c.channels == 2) input->push_back(b);
                }
            }
            const int k = enc_encode_buffer_int(h, l.data(), r.data(), n, out.data(), static_cast<int>(out.size()));
            ok = k >= 0;
            if (k > 0) bytes.insert(bytes.end(), out.begin(), out.begin() + k);
        }
        // Flushing comes before the tag is fetched, since it writes the last frames, which the
        // counts and the CRC in the tag must include. With no samples at all, it is the only call
        // that feeds the stream.
        const int k = ok ? enc_encode_flush(h, out.data(), static_cast<int>(out.size())) : -1;
        if (k > 0) bytes.insert(bytes.end(), out.begin(), out.begin() + k);
        unsigned char tag[INFO_TAG_MAX_FRAME];
        const size_t s = enc_get_info_frame(h, tag, sizeof tag);
        // The size check also keeps the copy below inside the vector when fewer bytes came out
        // than the tag needs.
        if (k < 0 || s == 0 || s > bytes.size())
            bytes.clear();
        else
            std::memcpy(bytes.data(), tag, s);
    }
    enc_close(h);
    return bytes;
}

}  // namespace

namespace {

// Lag of the strongest cross-correlation of the decoded channel 0 against the input, over
// +-1152 samples (a wrong delay or padding shifts the audio by hundreds of samples), and the
// correlation coefficient at lag 0 (the decoded samples are the input's own, not just as many).
struct Alignment {
    // Positive when the decoded audio comes late, negative when it comes early. The starting value
    // lies outside the searched range, so it cannot be mistaken for a result.
    long best_lag = -99999;
    double at_zero = 0.0;
};

Alignment align(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded, int channels, long n) {
    Alignment a;
    // The first 2048 samples are enough to find the peak and keep the 2305 lags affordable on the
    // long inputs.
    n = std::min(n, 2048L);
    double best = -1e300;
    for (long lag = -1152; lag <= 1152; lag++) {
        double sum = 0.0;
        // The start and the second condition keep i + lag between 0 and n - 1, so a lag of -100
        // begins at i = 100. Both arrays must hold at least n samples per channel.
        for (long i = std::max(0L, -lag); i < n && i + lag < n; i++)
            sum += static_cast<double>(input[i * channels]) * decoded[(i + lag) * channels];
        if (sum > best) {
            best = sum;
            a.best_lag = lag;
        }
        if (lag == 0) {
            double xx = 0.0, yy = 0.0;
            for (long i = 0; i < n; i++) {
                xx += static_cast<double>(input[i * channels]) * input[i * channels];
                yy += static_cast<double>(decoded[i * channels]) * decoded[i * channels];
            }
            // Dividing by the energies of both signals makes the value independent of loudness: 1
            // is an identical shape. A silent signal gives 0 and avoids a division by zero.
            a.at_zero = xx > 0.0 && yy > 0.0 ? sum / std::sqrt(xx * yy) : 0.0;
        }
    }
    return a;
}

}  // namespace

// Every length at every rate, mode and channel count: libmpg123, gapless as by default, returns
// exactly the input's samples, and they are the input's own (the cross-correlation peaks at lag 0).
// The long streams also show the frame count the decoder takes from the tag and a seek by its table.
TEST(InfoFrame, GaplessDecodeIsExact) {
    // Lengths just around a granule of 576 and a frame of 1152, where a rounding slip in the
    // padding would show. The long one has 308713 samples: about 268 frames at 44.1 kHz, but about
    // 536 at the lower rates, enough to halve the seek table once.
    const int lengths[] = {0, 1, 575, 576, 1151, 1152, 1153, 44100 * 7 + 13};
    for (int rate : {44100, 22050, 8000})
        for (int channels : {1, 2})
            for (int vbr : {0, 4})
                for (int n : lengths) {
                    const GaplessCase c{rate, channels, vbr, n};
                    SCOPED_TRACE(testing::Message() << rate << " Hz " << channels << " ch " << (vbr ? "VBR " : "CBR ") << n);
                    std::vector<int16_t> input;
                    const std::vector<unsigned char> bytes = encode_with_tag(c, &input);
                    ASSERT_FALSE(bytes.empty());
                    const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(bytes, true);
                    EXPECT_EQ(d.errors, 0);
                    EXPECT_EQ(d.channels, channels);
                    // An ASSERT, because align() below reads n samples per channel from the
                    // decoded data.
                    ASSERT_EQ(d.frames_per_channel(), static_cast<size_t>(n));
                    // Shorter inputs hold too few samples for a dependable correlation, so for
                    // them only the length is checked.
                    if (n >= 576) {
                        const Alignment a = align(input, d.pcm, channels, n);
                        EXPECT_EQ(a.best_lag, 0);
                        EXPECT_GT(a.at_zero, 0.8);
                    }
                    if (n < 44100) continue;
                    std::vector<vorn_test::ParsedFrame> frames;
                    ASSERT_TRUE(vorn_test::walk_frames(bytes, 0, frames, 0));
                    const Probe pr = probe_stream(bytes);
                    ASSERT_TRUE(pr.opened);
                    EXPECT_EQ(pr.length, static_cast<off_t>(n));
                    // The tag frame is a frame of the file but is not counted in the tag.
                    EXPECT_EQ(pr.frames, static_cast<off_t>(frames.size() - 1));
                    EXPECT_NEAR(pr.after_seek, n - n / 2, seek_tolerance(static_cast<int>(frames.size()), rate));
                }
}

// A gapless run of three files: each file carries its own tag, its own byte count and music CRC,
// and flags saying which neighbours it has.
TEST(InfoFrame, NogapSequenceTagsEachFile) {
    EncoderParams* h = enc_init();
    ASSERT_NE(h, nullptr);
    enc_set_input_rate(h, 44100);
    enc_set_input_channels(h, 2);
    enc_set_write_id3_auto(h, 0);
    enc_set_vbr_mode(h, 4);
    enc_set_nogap_total(h, 3);
    enc_set_nogap_index(h, 0);
    ASSERT_EQ(enc_init_params(h), 0);
    std::vector<int32_t> l(1152), r(1152);
    std::vector<unsigned char> out(147456);
    // 0x40 says that another file follows and 0x80 that one came before, so the middle file has
    // both.
    const unsigned char want_flags[3] = {0x40, 0xC0, 0x80};
    for (int file = 0; file < 3; file++) {
        SCOPED_TRACE(file);
        if (file > 0) {
            // The index is set before the bitstream is started again, so the new file's tag
            // carries its own place in the sequence. The encoder handle is kept across all three
            // files.
            enc_set_nogap_index(h, file);
            ASSERT_EQ(enc_init_bitstream(h), 0);
        }
        std::vector<unsigned char> bytes;
        // The files take 18, 20 and 23 buffers, so counts or a CRC carried over from the previous
        // file would not match.
        for (int pos = 0; pos < 20000 + 3000 * file; pos += 1152) {
            for (int i = 0; i < 1152; i++) l[i] = r[i] = static_cast<int32_t>((pos + i) % 200 - 100) * 65536 * 20;
            const int k = enc_encode_buffer_int(h, l.data(), r.data(), 1152, out.data(), static_cast<int>(out.size()));
            ASSERT_GE(k, 0);
            bytes.insert(bytes.end(), out.begin(), out.begin() + k);
        }
        // The first two files end with the nogap flush, so that the encoder can go on with the
        // next file; the last one gets the ordinary flush.
        const int k = file < 2 ? enc_encode_flush_nogap(h, out.data(), static_cast<int>(out.size()))
                               : enc_encode_flush(h, out.data(), static_cast<int>(out.size()));
        ASSERT_GE(k, 0);
        bytes.insert(bytes.end(), out.begin(), out.begin() + k);
        unsigned char tag[INFO_TAG_MAX_FRAME];
        const size_t s = enc_get_info_frame(h, tag, sizeof tag);
        ASSERT_EQ(s, 417u);
        ASSERT_GE(bytes.size(), s);
        // The placeholder came out first, untouched by the encoder.
        EXPECT_EQ(bytes[0], 0xFF);
        // The tag has been fetched but not copied in, so the bytes after the four of the header
        // must still be zero.
        for (size_t i = 4; i < s; i++) ASSERT_EQ(bytes[i], 0) << i;
        const unsigned char* x = tag + 36 + 116;
        EXPECT_EQ(x[23] & 0xC0, want_flags[file]);
        // Both length fields give the whole file, tag frame included, while the music CRC below
        // starts after the tag frame.
        EXPECT_EQ(be32(tag + 36 + 12), bytes.size());
        EXPECT_EQ(be32(x + 32), bytes.size());
        EXPECT_EQ(be16(x + 36), arc_crc(bytes.data() + s, bytes.size() - s));
        EXPECT_EQ(be32(tag + 36 + 8), static_cast<uint32_t>(enc_get_frame_count(h)));
    }
    enc_close(h);
}

// CBR streams whose frames are too small for the tag still carry it, in a tag frame of a higher
// bitrate marked "Xing": a gapless decoder returns exactly the input's length (after resampling,
// its length at the output rate) and libmad decodes every frame of the changing-bitrate stream.
TEST(InfoFrame, SmallCbrFramesKeepTheirLength) {
    struct Case {
        const char* name;
        int rate, channels;
        std::function<void(EncoderParams*)> set;
        const char* id;
    };
    const auto bitrate = [](int kbps) { return [kbps](EncoderParams* h) { enc_set_bitrate(h, kbps); }; };
    const auto to_mono = [](EncoderParams* h) { enc_set_channel_mode(h, 3); };
    const Case cases[] = {
        {"8 kHz mono, default bitrate", 8000, 1, nullptr, "Xing"},
        {"8 kHz stereo, 8 kbps", 8000, 2, bitrate(8), "Xing"},
        {"11.025 kHz stereo downmixed", 11025, 2, to_mono, "Xing"},
        {"16 kHz mono, default bitrate", 16000, 1, nullptr, "Xing"},
        {"16 kHz mono with CRC", 16000, 1, [](EncoderParams* h) { enc_set_error_protection(h, 1); }, "Xing"},
        {"22.05 kHz stereo downmixed", 22050, 2, to_mono, "Xing"},
        {"32 kHz mono, 32 kbps", 32000, 1, bitrate(32), "Xing"},
        {"44.1 kHz, 32 kbps, resampled", 44100, 2, bitrate(32), "Xing"},
        {"48 kHz, 32 kbps, resampled", 48000, 2, bitrate(32), "Xing"},
        {"44.1 kHz, 128 kbps", 44100, 2, bitrate(128), "Info"},  // frames large enough: one bitrate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> l, r;
        vorn_test::music_signal(c.rate, 1.5, l, r);
        // Adds an odd 77 samples, repeating the last value so that no step appears, to avoid a
        // length that happens to fill whole frames.
        l.resize(l.size() + 77, l.back());
        r.resize(r.size() + 77, r.back());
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
        ASSERT_FALSE(e.info_frame.empty());
        const std::vector<unsigned char> bytes = e.tagged();

        std::vector<vorn_test::ParsedFrame> frames;
        ASSERT_TRUE(vorn_test::walk_frames(bytes, 0, frames, 0));
        ASSERT_GT(frames.size(), 2u);
        // The identifier's offset, taken from the parsed first frame: as in t(), the CRC bytes do
        // not move the tag.
        const size_t t = frames[0].side_bytes - (frames[0].crc ? 2 : 0);
        EXPECT_EQ(0, std::memcmp(&bytes[t], c.id, 4));
        EXPECT_EQ(be32(&bytes[t + 8]), frames.size() - 1);
        // The tag frame's bitrate differs from the audio's exactly when it is marked "Xing".
        for (size_t k = 2; k < frames.size(); k++) ASSERT_EQ(bytes[frames[k].offset + 2] >> 4, bytes[frames[1].offset + 2] >> 4);
        EXPECT_EQ(bytes[2] >> 4 != bytes[frames[1].offset + 2] >> 4, std::strcmp(c.id, "Xing") == 0);

        const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(bytes, true);
        EXPECT_EQ(d.errors, 0);
        const double expected = static_cast<double>(l.size()) * e.output_rate / c.rate;
        // Without resampling the length must match exactly; a converted length is rarely a whole
        // number, so one sample either way is allowed.
        if (e.output_rate == c.rate)
            EXPECT_EQ(d.frames_per_channel(), l.size());
        else
            EXPECT_NEAR(static_cast<double>(d.frames_per_channel()), expected, 1.0);

        const vorn_test::MadplayResult m = vorn_test::madplay_check(bytes);
        if (!m.available) continue;
        EXPECT_EQ(m.errors, 0) << m.log;
        // A lower bound, so the check holds whether or not the decoder counts the tag frame.
        EXPECT_GE(m.frames, static_cast<int>(frames.size() - 1)) << m.log;
    }
}

// A resampled input no longer than the converter's look-ahead, the empty one included, decodes to
// its own length at the output rate, not to the length of the look-ahead.
TEST(InfoFrame, ShortResampledInputKeepsItsLength) {
    struct Setting {
        const char* name;
        std::function<void(EncoderParams*)> set;
    };
    const Setting settings[] = {
        {"-V9", [](EncoderParams* h) { enc_set_vbr_mode(h, 4); enc_set_vbr_quality(h, 9); }},
        {"--resample 16", [](EncoderParams* h) { enc_set_output_rate(h, 16000); }},
        {"--resample 48", [](EncoderParams* h) { enc_set_output_rate(h, 48000); }},
    };
    for (const Setting& s : settings)
        for (int n : {0, 1, 5, 16, 40}) {
            SCOPED_TRACE(testing::Message() << s.name << ", " << n << " samples at 44.1 kHz");
            // With n = 0 both vectors are empty and the encoder gets no samples at all, only the
            // settings and the end of the stream.
            std::vector<int32_t> l(static_cast<size_t>(n)), r(static_cast<size_t>(n));
            for (int i = 0; i < n; i++) l[i] = r[i] = vorn_test::pcm32(8000.0 * std::sin(0.05 * i));
            const vorn_test::Encoded e = vorn_test::encode_pcm(
                [&](EncoderParams* h) {
                    enc_set_input_rate(h, 44100);
                    enc_set_input_channels(h, 2);
                    enc_set_write_id3_auto(h, 0);
                    s.set(h);
                },
                l, r);
            ASSERT_EQ(e.init_result, 0);
            ASSERT_EQ(e.error, 0);
            // Makes sure that resampling took place, above all for the first setting, which leaves
            // the choice of the output rate to the encoder.
            ASSERT_NE(e.output_rate, 44100);
            ASSERT_FALSE(e.info_frame.empty());
            const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(e.tagged(), true);
            EXPECT_EQ(d.errors, 0);
            // Example: 40 samples taken to 16 kHz give 40 * 16000 / 44100 = 14.5, so 14 or 15
            // samples pass, while an empty input must give exactly 0.
            const double expected = static_cast<double>(n) * e.output_rate / 44100;
            if (n == 0)
                EXPECT_EQ(d.frames_per_channel(), 0u);
            else
                EXPECT_NEAR(static_cast<double>(d.frames_per_channel()), expected, 1.0);
        }
}
