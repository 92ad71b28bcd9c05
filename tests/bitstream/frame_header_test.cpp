// Frame header bytes, the header CRC, the side-information layout read back by an independent
// reader, and the frame and buffer sizes.
#include <gtest/gtest.h>

#include "tests/bitstream/stream_support.h"

namespace vorn_test {
namespace {

// One stream setup with its expected first four bytes. The side_info_bytes value spans the 4-byte
// header, the 2-byte CRC if present and the side information: 4 + 32 = 36 for MPEG-1 stereo, 38
// with CRC, 4 + 17 = 21 for MPEG-1 mono and 4 + 9 = 13 for MPEG-2 mono.
struct HeaderCase {
    StreamSpec s;
    int padding, mode_extension, private_bit, copyright, emphasis;
    unsigned char expect[4];
    int side_info_bytes;
};

TEST(FrameHeader, BytesForEachVersionAndFlag) {
    const HeaderCase cases[] = {
        {{44100, 2, 128, false, true}, 0, 0, 0, 0, 0, {0xFF, 0xFB, 0x90, 0x44}, 36},
        {{44100, 2, 128, true, true}, 0, 2, 0, 0, 0, {0xFF, 0xFA, 0x90, 0x64}, 38},
        {{48000, 1, 320, false, true}, 1, 0, 0, 0, 0, {0xFF, 0xFB, 0xE6, 0xC4}, 21},
        {{22050, 1, 64, false, true}, 1, 0, 0, 0, 0, {0xFF, 0xF3, 0x82, 0xC4}, 13},
        {{16000, 2, 160, true, true}, 0, 0, 0, 0, 0, {0xFF, 0xF2, 0xE8, 0x44}, 23},
        {{11025, 2, 32, true, true}, 0, 0, 0, 0, 0, {0xFF, 0xE2, 0x40, 0x44}, 23},
        {{8000, 1, 8, false, true}, 0, 0, 0, 0, 0, {0xFF, 0xE3, 0x18, 0xC4}, 13},
        {{12000, 2, 48, false, true}, 0, 2, 1, 1, 1, {0xFF, 0xE3, 0x65, 0x6D}, 21},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(describe(c.s));
        StatePtr st = make_stream_state(c.s);
        ASSERT_EQ(st->cfg.side_info_bytes, c.side_info_bytes);
        st->padding_bit = c.padding;
        st->mode_extension = c.mode_extension;
        st->cfg.private_extension = c.private_bit;
        st->cfg.copyright_flag = c.copyright;
        st->cfg.emphasis = c.emphasis;
        // Read after the padding bit is set, because padding lengthens the frame by 8 bits.
        const int bits = frame_bits(st.get());
        build_side_info(st.get(), bits);
        const unsigned char* h = st->bs.header[0].bytes;
        EXPECT_EQ(std::vector<unsigned char>(h, h + 4), std::vector<unsigned char>(c.expect, c.expect + 4));
        EXPECT_EQ(st->bs.header[0].bit_pos, 8 * c.side_info_bytes);
        EXPECT_EQ(st->bs.header_write, 1);
        // The next header is due one whole frame after this one, which began at bit 0.
        EXPECT_EQ(st->bs.header[1].write_timing, bits);
    }
}

// A plain MSB-first CRC-16 with polynomial 0x8005 and start value 0xFFFF.
int reference_crc(const std::vector<unsigned char>& bytes) {
    // Works bit by bit without a table, so it shares no code with crc16_step. From 0xFFFF, a 1 bit
    // equals the top bit and gives 0xFFFE, while a 0 bit also applies the polynomial and gives
    // 0x7FFB. The mask is needed because unsigned is wider than 16 bits.
    unsigned crc = 0xFFFF;
    for (unsigned char byte : bytes)
        for (int i = 7; i >= 0; i--) {
            const unsigned in = (byte >> i) & 1u, top = (crc >> 15) & 1u;
            crc = (crc << 1) & 0xFFFFu;
            if (in ^ top) crc ^= 0x8005u;
        }
    return static_cast<int>(crc);
}

TEST(FrameHeader, CrcCoversTheLastTwoHeaderBytesAndTheSideInformation) {
    int crc = 0xFFFF;
    for (char c : std::string("123456789")) crc = crc16_step(static_cast<unsigned char>(c), crc);
    EXPECT_EQ(crc, 0xAEE7);  // the catalogued check value of this CRC

    StatePtr st = make_stream_state({44100, 2, 128, true, true});
    // Nonzero values in both granules and in the reservoir pointer give the CRC something to cover
    // beyond zeros.
    st->side_info.main_data_begin = 300;
    st->side_info.granules[1][1].global_gain = 170;
    st->side_info.granules[0][0].part2_3_length = 1234;
    build_side_info(st.get(), frame_bits(st.get()));
    const unsigned char* h = st->bs.header[0].bytes;
    // Leaves out the first two header bytes and the CRC's own place at 4 and 5. Bytes 6 to 37 are
    // the 32 bytes of MPEG-1 stereo side information.
    std::vector<unsigned char> covered = {h[2], h[3]};
    covered.insert(covered.end(), h + 6, h + 38);
    const int expect = reference_crc(covered);
    EXPECT_EQ(h[4], expect >> 8);
    EXPECT_EQ(h[5], expect & 0xFF);
}

// Reads most significant bit first and moves pos on by n, so a field of the wrong width misaligns
// everything read after it. There is no end check; the caller compares pos with the expected size.
struct BitReader {
    const unsigned char* p;
    int pos = 0;
    int get(int n) {
        int v = 0;
        for (int i = 0; i < n; i++, pos++) v = v << 1 | ((p[pos >> 3] >> (7 - (pos & 7))) & 1);
        return v;
    }
};

// Distinct, full-width values for granule/channel item k.
void fill_granule(GranuleCoding& g, int k, bool mpeg1) {
    // Item 0 is the only long block without window switching, so it alone exercises the region
    // counts and the third table. The values fit their fields: item 3 has the largest length sum,
    // 3100 + 54 = 3154, below the 4096 limit of 12 bits.
    static const int block[4] = {0, 2, 1, 3};
    g.part2_3_length = 1000 + 700 * k;
    g.part2_bits = 17 * k + 3;
    g.big_values = k == 0 ? 576 : 2 * (40 + 50 * k);
    g.global_gain = k == 0 ? 255 : 100 + 30 * k;
    g.scalefac_compress = mpeg1 ? (k == 0 ? 15 : 3 + 4 * k) : (k == 0 ? 511 : 100 + 97 * k);
    g.block_type = block[k];
    g.mixed_block_flag = k == 1;
    g.table_select[0] = 14;
    g.table_select[1] = 5 + k;
    g.table_select[2] = k == 0 ? 14 : 31 - k;
    g.subblock_gain[0] = k;
    g.subblock_gain[1] = 7 - k;
    g.subblock_gain[2] = 3;
    g.region0_count = 15 - k;
    g.region1_count = 7 - k;
    g.preflag = k & 1;
    g.scalefac_scale = (k >> 1) & 1;
    g.count1table_select = k == 0 || k == 3;
}

// The order of the reads is itself the layout under test. Both window branches use 22 bits (2 + 1
// + 10 + 9 and 15 + 4 + 3), so a granule takes 59 bits in MPEG-1 and 63 in MPEG-2.
void expect_granule(BitReader& r, const GranuleCoding& g, bool mpeg1) {
    EXPECT_EQ(r.get(12), g.part2_3_length + g.part2_bits);
    EXPECT_EQ(r.get(9), g.big_values / 2);
    EXPECT_EQ(r.get(8), g.global_gain);
    EXPECT_EQ(r.get(mpeg1 ? 4 : 9), g.scalefac_compress);
    const int switching = r.get(1);
    EXPECT_EQ(switching, g.block_type != 0);
    if (switching) {
        EXPECT_EQ(r.get(2), g.block_type);
        EXPECT_EQ(r.get(1), g.mixed_block_flag);
        EXPECT_EQ(r.get(5), 16);  // table 14 leaves as 16
        EXPECT_EQ(r.get(5), g.table_select[1]);
        for (int w = 0; w < 3; w++) EXPECT_EQ(r.get(3), g.subblock_gain[w]);
    } else {
        EXPECT_EQ(r.get(5), 16);
        EXPECT_EQ(r.get(5), g.table_select[1]);
        EXPECT_EQ(r.get(5), g.table_select[2]);
        EXPECT_EQ(r.get(4), g.region0_count);
        EXPECT_EQ(r.get(3), g.region1_count);
    }
    if (mpeg1) {
        EXPECT_EQ(r.get(1), g.preflag);
    }
    EXPECT_EQ(r.get(1), g.scalefac_scale);
    EXPECT_EQ(r.get(1), g.count1table_select);
}

TEST(SideInformation, EveryFieldInPlaceForEachLayout) {
    for (const StreamSpec& s : {StreamSpec{44100, 2, 128, false, true}, StreamSpec{32000, 1, 96, true, true},
                                StreamSpec{22050, 2, 64, true, true}, StreamSpec{8000, 1, 8, false, true}}) {
        SCOPED_TRACE(describe(s));
        StatePtr st = make_stream_state(s);
        const bool mpeg1 = st->cfg.version == 1;
        const int grs = mpeg1 ? 2 : 1, nch = s.channels;
        FrameSideInfo& si = st->side_info;
        // 421 needs all nine bits of the MPEG-1 field, and 201 all eight of the MPEG-2 one.
        si.main_data_begin = mpeg1 ? 421 : 201;
        for (int ch = 0; ch < nch; ch++)
            for (int b = 0; b < 4; b++) si.scfsi[ch][b] = (ch + b) & 1;
        for (int gr = 0; gr < grs; gr++)
            for (int ch = 0; ch < nch; ch++) fill_granule(si.granules[gr][ch], 2 * gr + ch, mpeg1);
        build_side_info(st.get(), frame_bits(st.get()));

        BitReader r{st->bs.header[0].bytes};
        r.get(32);
        if (s.crc) r.get(16);
        EXPECT_EQ(r.get(mpeg1 ? 9 : 8), si.main_data_begin);
        // The private bits fill the layout up to whole bytes: MPEG-1 stereo has 9 + 3 + 8 + 4 * 59
        // = 256 bits, mono 9 + 5 + 4 + 2 * 59 = 136.
        EXPECT_EQ(r.get(mpeg1 ? (nch == 2 ? 3 : 5) : nch), 0);  // private bits
        for (int ch = 0; mpeg1 && ch < nch; ch++)
            for (int b = 0; b < 4; b++) EXPECT_EQ(r.get(1), si.scfsi[ch][b]);
        for (int gr = 0; gr < grs; gr++)
            for (int ch = 0; ch < nch; ch++) {
                SCOPED_TRACE(2 * gr + ch);
                const GranuleCoding& g = si.granules[gr][ch];
                expect_granule(r, g, mpeg1);
                // Building the side information also rewrites the record itself, so the test sees
                // 16 where fill_granule stored 14.
                EXPECT_EQ(g.table_select[0], 16);  // the main-data writer codes that region with 16
                // Only item 0 has 14 in its third region; in the other items that field is not
                // transmitted.
                if (gr == 0 && ch == 0) {
                    EXPECT_EQ(g.table_select[2], 16);
                }
            }
        EXPECT_EQ(r.pos, 8 * st->cfg.side_info_bytes);
    }
}

TEST(FrameSizes, FrameBitsAndTheBufferConstraints) {
    struct Case {
        StreamSpec s;
        int padding, frame, dflt, strict, maximum;
    };
    // The frame column is whole bytes times 8: 144 * 128000 / 44100 truncates to 417, which gives
    // 3336, and padding adds 8. The strict column is the unpadded frame at the highest standard
    // bitrate, 1044 * 8 = 8352 at 44100 Hz. At 448 kbps the frame itself is larger, so both the
    // strict and the default size grow to hold it.
    const Case cases[] = {
        {{44100, 2, 128, false, true}, 0, 3336, 11520, 8352, 15360},
        {{44100, 2, 128, false, true}, 1, 3344, 11520, 8352, 15360},
        {{22050, 1, 160, false, true}, 0, 4176, 11520, 4176, 7680},
        {{11025, 1, 32, false, true}, 0, 1664, 11520, 3336, 7680},
        {{8000, 1, 8, false, true}, 1, 584, 11520, 4608, 7680},
        {{48000, 2, 448, false, true, true}, 0, 10752, 15360, 10752, 15360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c.s));
        StatePtr st = make_stream_state(c.s);
        st->padding_bit = c.padding;
        EXPECT_EQ(frame_bits(st.get()), c.frame);
        EXPECT_EQ(max_frame_buffer_bits(&st->cfg, 0), c.dflt);
        EXPECT_EQ(max_frame_buffer_bits(&st->cfg, 1), c.strict);
        EXPECT_EQ(max_frame_buffer_bits(&st->cfg, 2), c.maximum);
    }
}

}  // namespace
}  // namespace vorn_test
