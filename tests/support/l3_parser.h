// An independent Layer III reader for the tests: side information, scalefactors and the 576
// Huffman-coded values of every granule, decoded the way a decoder reads the bitstream (bit by
// bit through the code words, then linbits and signs). It takes only the code words and their
// lengths from the committed tables; table sizes, linbits, scalefactor widths and MPEG-2
// partitions are its own copies of the standard's values.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "quantize/granule.h"
#include "quantize/huffman.h"

namespace vorn_test::l3 {

// Reads a Layer III stream back into side information, scalefactors and quantized values, and
// reports the first thing that does not add up. parse_stream cuts the stream into frames, has
// parse_side_info read the fixed-size block after each header, and gathers main data in a
// reservoir. parse_main_data then takes each granule through read_scalefactors and read_huffman,
// in that order, since the Huffman bits start where the scalefactors end. One BitReader position
// runs through a frame's main data, and part2_3_length fixes where each granule must stop. Errors
// are kept per granule until parse_stream turns them into its message.
struct BitReader {
    const uint8_t* data = nullptr;
    size_t size_bits = 0;
    size_t pos = 0;
    bool overrun = false;

    BitReader() = default;
    BitReader(const uint8_t* d, size_t nbytes) : data(d), size_bits(nbytes * 8) {}
    uint32_t bit() {
        // Past the end, bits read as zero and pos still advances, so position arithmetic stays
        // consistent; overrun stays set once it has been raised.
        if (pos >= size_bits) {
            overrun = true;
            ++pos;
            return 0;
        }
        const uint32_t b = (data[pos >> 3] >> (7 - (pos & 7))) & 1u;
        ++pos;
        return b;
    }
    // Most significant bit first. A width of 0 returns 0 and consumes nothing, which zero-length
    // scalefactors depend on.
    uint32_t read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | bit();
        return v;
    }
};

// Which fields are filled depends on window_switching: when it is set, the region counts and
// table_select[2] stay 0; otherwise block_type, mixed_block_flag and subblock_gain stay 0.
struct GranuleSide {
    int part2_3_length = 0, big_values = 0, global_gain = 0, scalefac_compress = 0;
    int window_switching = 0, block_type = 0, mixed_block_flag = 0;
    int table_select[3] = {0, 0, 0}, subblock_gain[3] = {0, 0, 0};
    int region0_count = 0, region1_count = 0;
    int preflag = 0, scalefac_scale = 0, count1table_select = 0;
};

// gr is indexed by granule, then channel; MPEG-2 fills only gr[0] and leaves scfsi at 0.
struct SideInfo {
    int main_data_begin = 0, private_bits = 0;
    int scfsi[2][4] = {};
    GranuleSide gr[2][2];
};

struct FrameGeometry {
    bool mpeg1 = true;
    int channels = 2;
    // Long edges count spectral lines directly; short edges count lines of one window, so they are
    // multiplied by 3 to give a position among the 576 values.
    int long_edges[23] = {};
    int short_edges[14] = {};
};

struct GranuleData {
    // Long blocks use the first 21 entries and short blocks the first 36, in the order read; the
    // rest stay 0.
    int scalefac[39] = {};
    int values[576] = {};  // signed quantized values in bitstream order
    int preflag = 0;       // as the decoder derives it (MPEG-2: from scalefac_compress)
    int part2_bits = 0;    // bits read for scalefactors
    int huffman_bits = 0;  // bits read for big values and count1
    int count1_end = 0;    // one past the last line decoded
    bool ok = true;
    std::string error;
};

// ---- the standard's small tables ----
constexpr int table_size[16] = {1, 2, 3, 3, 0, 4, 4, 6, 6, 6, 8, 8, 8, 16, 0, 16};
// Indexed by table number. Tables 16 to 23 share one set of code words and 24 to 31 another, so
// within each set only these widths differ.
constexpr int table_linbits[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                   1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
// Row 0 is the bit width for the lower scalefactor bands, row 1 for the upper ones; the column is
// scalefac_compress.
constexpr int mpeg1_slen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                                   {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
// ISO/IEC 13818-3 nr_of_sfb, non-intensity tables 0..2, [block row: long, short, mixed].
constexpr int lsf_nr_of_sfb[3][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
};

// Code-word lookup of one table: key (length << 24) | code -> symbol.
struct DecodeTable {
    // The length has to be part of the key because codes of different lengths can have the same
    // number: 1 and 01 are both 1.
    std::unordered_map<uint32_t, int> map;
    int max_len = 0;
};

inline const DecodeTable& decode_table(int t) {
    // Built once, on the first call. Entries 0, 4 and 14 stay empty, so read_symbol would return
    // -1 for them without taking a bit.
    static const std::vector<DecodeTable> tables = [] {
        std::vector<DecodeTable> v(34);
        for (int t = 1; t < 34; ++t) {
            if (t == 4 || t == 14 || (t > 16 && t < 24) || (t > 24 && t < 32)) continue;
            const HuffmanTable& h = huffman_tables[t];
            DecodeTable& d = v[t];
            if (t >= 32) {
                for (int p = 0; p < 16; ++p) {
                    // The stored length counts one sign bit per nonzero value and the stored code
                    // has room for them at its low end. Both are removed, as signs are read
                    // separately: p = 5 has two nonzero values, so the length drops by 2 and the
                    // code shifts right by 2.
                    const int nz = __builtin_popcount(unsigned(p));
                    const int len = h.lengths[p] - nz;
                    const uint32_t code = uint32_t(h.codes[p]) >> nz;
                    d.map[(uint32_t(len) << 24) | code] = p;
                    if (len > d.max_len) d.max_len = len;
                }
                continue;
            }
            const int n = t < 16 ? table_size[t] : 16;
            for (int x = 0; x < n; ++x)
                for (int y = 0; y < n; ++y) {
                    const int idx = x * n + y;
                    // Here only the length includes the sign bits; the code is used as stored,
                    // without a shift.
                    const int len = h.lengths[idx] - (x != 0) - (y != 0);
                    d.map[(uint32_t(len) << 24) | h.codes[idx]] = (x << 4) | y;
                    if (len > d.max_len) d.max_len = len;
                }
        }
        // These copies must come after the loop, which fills v[16] and v[24].
        for (int t = 17; t < 24; ++t) v[t] = v[16];
        for (int t = 25; t < 32; ++t) v[t] = v[24];
        return v;
    }();
    return tables[t];
}

// Reads one code word; -1 when no code word matches within the table's longest length.
inline int read_symbol(BitReader& br, const DecodeTable& d) {
    // Testing after every bit is enough because no code word is the beginning of another, so the
    // first match is the right one. A failed search has still consumed max_len bits.
    uint32_t code = 0;
    for (int len = 1; len <= d.max_len; ++len) {
        code = (code << 1) | br.bit();
        auto it = d.map.find((uint32_t(len) << 24) | code);
        if (it != d.map.end()) return it->second;
    }
    return -1;
}

inline SideInfo parse_side_info(BitReader& br, bool mpeg1, int channels) {
    SideInfo si;
    if (mpeg1) {
        si.main_data_begin = int(br.read(9));
        // The private bits fill the block up to whole bytes. MPEG-1 stereo: 9 + 3 + 8 + 4 * 59 =
        // 256 bits, the 32 bytes that parse_stream reserves.
        si.private_bits = int(br.read(channels == 1 ? 5 : 3));
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 4; ++i) si.scfsi[ch][i] = int(br.read(1));
    } else {
        si.main_data_begin = int(br.read(8));
        si.private_bits = int(br.read(channels));
    }
    for (int gr = 0; gr < (mpeg1 ? 2 : 1); ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            GranuleSide& g = si.gr[gr][ch];
            g.part2_3_length = int(br.read(12));
            g.big_values = int(br.read(9));
            g.global_gain = int(br.read(8));
            g.scalefac_compress = int(br.read(mpeg1 ? 4 : 9));
            g.window_switching = int(br.read(1));
            // Both branches take 22 bits, so the fields after them sit at the same offset either
            // way.
            if (g.window_switching) {
                g.block_type = int(br.read(2));
                g.mixed_block_flag = int(br.read(1));
                for (int r = 0; r < 2; ++r) g.table_select[r] = int(br.read(5));
                for (int w = 0; w < 3; ++w) g.subblock_gain[w] = int(br.read(3));
            } else {
                for (int r = 0; r < 3; ++r) g.table_select[r] = int(br.read(5));
                g.region0_count = int(br.read(4));
                g.region1_count = int(br.read(3));
            }
            // MPEG-2 sends no preflag bit; read_scalefactors derives it from scalefac_compress.
            if (mpeg1) g.preflag = int(br.read(1));
            g.scalefac_scale = int(br.read(1));
            g.count1table_select = int(br.read(1));
        }
    return si;
}

inline void fail(GranuleData& out, const std::string& msg) {
    // Only the first message is kept, since later failures often just follow from it.
    if (out.ok) out.error = msg;
    out.ok = false;
}

inline void read_scalefactors(BitReader& br, const SideInfo& si, const FrameGeometry& geo, int gr, int ch,
                              const GranuleData* gr0, GranuleData& out) {
    const GranuleSide& g = si.gr[gr][ch];
    const size_t start = br.pos;
    const bool short_block = g.window_switching && g.block_type == 2;
    // The failure is recorded but reading goes on, and this message stays the one reported.
    if (short_block && g.mixed_block_flag) fail(out, "mixed blocks are not produced");
    if (geo.mpeg1) {
        const int s1 = mpeg1_slen[0][g.scalefac_compress & 15], s2 = mpeg1_slen[1][g.scalefac_compress & 15];
        out.preflag = g.preflag;
        if (short_block) {
            // Twelve bands of three windows each: the first six bands use s1, the last six s2.
            for (int e = 0; e < 36; ++e) out.scalefac[e] = int(br.read(e < 18 ? s1 : s2));
        } else {
            // Borders of the four scfsi groups. The width changes from s1 to s2 at band 11, which
            // is also where the third group starts.
            static const int group[5] = {0, 6, 11, 16, 21};
            for (int i = 0; i < 4; ++i)
                for (int sfb = group[i]; sfb < group[i + 1]; ++sfb) {
                    // Shared scalefactors take no bits and are copied from granule 0 of the same
                    // channel, so that granule must be decoded first.
                    if (gr == 1 && si.scfsi[ch][i])
                        out.scalefac[sfb] = gr0->scalefac[sfb];
                    else
                        out.scalefac[sfb] = int(br.read(sfb < 11 ? s1 : s2));
                }
        }
    } else {
        // The 9-bit value packs up to four widths and, by its range, picks the partition table.
        // For example, 213 gives 213 >> 4 = 13, so widths 2 and 3, and 213 & 15 = 5, so widths 1
        // and 1.
        int sfc = g.scalefac_compress, slen[4] = {0, 0, 0, 0}, table;
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc & 15) >> 2, slen[3] = sfc & 3;
            table = 0, out.preflag = 0;
        } else if (sfc < 500) {
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5, slen[1] = (sfc >> 2) % 5, slen[2] = sfc & 3;
            table = 1, out.preflag = 0;
        } else {
            // Values 500 to 511 leave 0 to 11 here: 507 gives 7, so widths 2 and 1. The two unset
            // widths belong to partitions with no bands.
            sfc -= 500;
            slen[0] = sfc / 3, slen[1] = sfc % 3;
            table = 2, out.preflag = 1;
        }
        const int row = short_block ? (g.mixed_block_flag ? 2 : 1) : 0;
        int e = 0;
        // The partition sizes of a row add up to 21, 36 or 33, so e stays within the 39 entries.
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < lsf_nr_of_sfb[table][row][p]; ++k) out.scalefac[e++] = int(br.read(slen[p]));
    }
    out.part2_bits = int(br.pos - start);
}

inline void read_huffman(BitReader& br, const GranuleSide& g, const FrameGeometry& geo, size_t end,
                         GranuleData& out) {
    const size_t start = br.pos;
    // big_values counts pairs. Its 9 bits could ask for 1022 lines, so the limit is checked before
    // anything is written to values.
    const int bv = g.big_values * 2;
    if (bv > 576) return fail(out, "big_values beyond 576");
    int r1, r2;
    if (g.window_switching) {
        // With window switching the region borders are fixed rather than sent. Setting r2 to 576
        // means the third table is never chosen.
        r1 = g.block_type == 2 ? 3 * geo.short_edges[3] : geo.long_edges[8];
        r2 = 576;
    } else {
        // The counts are stored one too low, hence + 1 and + 2. The largest sum, 15 + 7 + 2 = 24,
        // lies beyond the last edge and is held at 22.
        const int i1 = g.region0_count + 1, i2 = g.region0_count + g.region1_count + 2;
        r1 = geo.long_edges[i1 > 22 ? 22 : i1];
        r2 = geo.long_edges[i2 > 22 ? 22 : i2];
    }
    int i = 0;
    for (; i < bv; i += 2) {
        const int t = g.table_select[i < r1 ? 0 : i < r2 ? 1 : 2];
        // Table 0 has no code words: the pair is zero and costs no bits.
        if (t == 0) {
            out.values[i] = out.values[i + 1] = 0;
            continue;
        }
        if (t == 4 || t == 14) return fail(out, "undefined table " + std::to_string(t));
        const int sym = read_symbol(br, decode_table(t));
        if (sym < 0) return fail(out, "no code word in table " + std::to_string(t) + " at line " + std::to_string(i));
        int v[2] = {sym >> 4, sym & 15};
        for (int k = 0; k < 2; ++k) {
            // In tables with linbits, 15 is an escape to which the extra bits are added; table 17
            // has two of them and reaches 15 + 3 = 18. The order is linbits, then sign, with the
            // first value finished before the second, and a zero has no sign bit.
            if (table_linbits[t] && v[k] == 15) v[k] += int(br.read(table_linbits[t]));
            if (v[k] && br.bit()) v[k] = -v[k];
            out.values[i + k] = v[k];
        }
    }
    const DecodeTable& quad = decode_table(32 + g.count1table_select);
    // The number of quadruples is not sent; they continue until the granule's bits are used up or
    // fewer than four lines remain.
    while (br.pos < end && i + 3 < 576) {
        const int p = read_symbol(br, quad);
        if (p < 0) return fail(out, "no count1 code word at line " + std::to_string(i));
        for (int k = 0; k < 4; ++k) {
            int v = (p >> (3 - k)) & 1;
            if (v && br.bit()) v = -v;
            out.values[i + k] = v;
        }
        i += 4;
    }
    out.count1_end = i;
    // The end must be hit exactly, so leftover bits count as an error just like a last quadruple
    // that runs over.
    if (br.pos != end) fail(out, "Huffman data ends at bit " + std::to_string(br.pos - start) + " of " +
                                     std::to_string(end - start));
    if (br.overrun) fail(out, "read past the main data");
    out.huffman_bits = int(br.pos - start);
}

// Decodes the main data of one frame whose granules follow each other from br's position.
inline void parse_main_data(BitReader& br, const SideInfo& si, const FrameGeometry& geo, GranuleData out[2][2]) {
    for (int gr = 0; gr < (geo.mpeg1 ? 2 : 1); ++gr)
        for (int ch = 0; ch < geo.channels; ++ch) {
            GranuleData& d = out[gr][ch];
            d = GranuleData();
            // part2_3_length covers scalefactors and Huffman data together, so the end is fixed
            // before either is read.
            const size_t end = br.pos + size_t(si.gr[gr][ch].part2_3_length);
            read_scalefactors(br, si, geo, gr, ch, gr == 1 ? &out[0][ch] : nullptr, d);
            // read_huffman computes end - start without a sign, so it must not be entered with the
            // position already past end.
            if (br.pos > end) fail(d, "scalefactors overrun part2_3_length");
            else read_huffman(br, si.gr[gr][ch], geo, end, d);
            // Moves to the declared end even after a failure, so the next granule starts at its
            // proper place.
            br.pos = end;
        }
}

// ---- whole streams ----

struct ParsedFrame {
    // version holds the header's ID bit: 1 for MPEG-1, 0 for MPEG-2 and 2.5, which sample_rate
    // tells apart. protection is 0 when a CRC follows the header.
    int version = 1, bitrate_index = 0, frequency_index = 0, padding = 0, mode = 0, protection = 1;
    int sample_rate = 0, frame_bytes = 0;
    SideInfo side;
    GranuleData data[2][2];
};

// Splits a stream of frames (no tags), reassembles each frame's main data through
// main_data_begin and decodes it. Returns false with a message on the first inconsistency.
inline bool parse_stream(const std::vector<uint8_t>& bytes, std::vector<ParsedFrame>& frames, std::string& error) {
    static const int kbps[2][15] = {{0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
                                    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int rates[3][3] = {{11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    // Never trimmed, so a main_data_begin offset can be counted back from the frame's own first
    // byte.
    std::vector<uint8_t> reservoir;  // main-data bytes of the frames so far
    size_t p = 0;
    // Fewer than four bytes left at the end are ignored.
    while (p + 4 <= bytes.size()) {
        BitReader hr(bytes.data() + p, bytes.size() - p);
        const uint32_t sync = hr.read(11);
        const int id25 = int(hr.read(1));
        ParsedFrame f;
        f.version = int(hr.read(1));
        const int layer = int(hr.read(2));
        f.protection = int(hr.read(1));
        f.bitrate_index = int(hr.read(4));
        f.frequency_index = int(hr.read(2));
        f.padding = int(hr.read(1));
        hr.read(1);
        f.mode = int(hr.read(2));
        hr.read(6);
        // Layer III is coded as 1. These checks also guard the lookups below: index 15 is outside
        // kbps, frequency 3 outside rates. Free format (bitrate index 0) is refused because its
        // frame length cannot be computed.
        if (sync != 0x7FF || layer != 1 || f.bitrate_index == 0 || f.bitrate_index == 15 || f.frequency_index == 3 ||
            (id25 == 0 && f.version == 1)) {
            error = "bad header at byte " + std::to_string(p);
            return false;
        }
        f.sample_rate = rates[id25 ? (f.version ? 2 : 1) : 0][f.frequency_index];
        // MPEG-1 at 128 kbit/s and 44100 Hz gives 2 * 72000 * 128 / 44100 = 417 bytes after
        // rounding down, 418 with padding.
        f.frame_bytes = (f.version + 1) * 72000 * kbps[f.version][f.bitrate_index] / f.sample_rate + f.padding;
        if (p + size_t(f.frame_bytes) > bytes.size()) {
            error = "truncated frame at byte " + std::to_string(p);
            return false;
        }
        const bool mpeg1 = f.version == 1;
        const int channels = f.mode == 3 ? 1 : 2;
        const int side_bytes = (mpeg1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17));
        const int head = 4 + (f.protection ? 0 : 2);
        BitReader sr(bytes.data() + p + head, size_t(side_bytes));
        f.side = parse_side_info(sr, mpeg1, channels);
        const size_t own_start = reservoir.size();
        reservoir.insert(reservoir.end(), bytes.begin() + long(p) + head + side_bytes,
                         bytes.begin() + long(p) + f.frame_bytes);
        // The first frame has nothing before it, so any nonzero main_data_begin fails there.
        if (size_t(f.side.main_data_begin) > own_start) {
            error = "main_data_begin reaches before the stream at byte " + std::to_string(p);
            return false;
        }
        FrameGeometry geo;
        geo.mpeg1 = mpeg1;
        geo.channels = channels;
        // Rows 0 to 2 serve MPEG-2, 3 to 5 MPEG-1 and 6 to 8 MPEG-2.5; 44100 Hz gives row 3 and
        // 8000 Hz row 8.
        const int row = (f.sample_rate < 16000 ? 6 : 0) + 3 * f.version + f.frequency_index;
        std::memcpy(geo.long_edges, sfb_bounds_table[row].long_edges, sizeof geo.long_edges);
        std::memcpy(geo.short_edges, sfb_bounds_table[row].short_edges, sizeof geo.short_edges);
        const size_t begin = own_start - size_t(f.side.main_data_begin);
        // Created only after the insert, which may move the reservoir's memory. Its limit is the
        // end of this frame, so reading on into later data shows up as an overrun.
        BitReader br(reservoir.data() + begin, reservoir.size() - begin);
        parse_main_data(br, f.side, geo, f.data);
        // A frame with a failed granule is not appended; the frames before it stay in the caller's
        // vector.
        for (int gr = 0; gr < (mpeg1 ? 2 : 1); ++gr)
            for (int ch = 0; ch < channels; ++ch)
                if (!f.data[gr][ch].ok) {
                    error = "frame " + std::to_string(frames.size()) + " granule " + std::to_string(gr) +
                            " channel " + std::to_string(ch) + ": " + f.data[gr][ch].error;
                    return false;
                }
        frames.push_back(f);
        p += size_t(f.frame_bytes);
    }
    return true;
}

}  // namespace vorn_test::l3
