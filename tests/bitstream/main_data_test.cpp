/*
 * Checks the main-data writer on three levels: single code words against hand-written bit strings,
 * random granules, and whole streams that use the reservoir. The random parts draw spectra and
 * scalefactors, run them through the bit counters and scalefactor coding, write them, and read the
 * bytes back with a separate parser. Spectral lines must return exactly, while scalefactors are
 * compared by the amplification they stand for, as coding may express it differently. Counting has
 * to come before finalize_scalefactors and writing last, because the later steps use what the
 * earlier ones store in the granule records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bitstream/bitstream.h"
#include "bitstream/main_data.h"
#include "quantize/granule.h"
#include "quantize/huffman.h"
#include "quantize/reservoir.h"
#include "quantize/scalefactors.h"
#include "tests/quantize/granule_fixture.h"
#include "tests/bitstream/stream_support.h"
#include "tests/support/decode.h"
#include "tests/support/l3_parser.h"

namespace {

using vorn_test::coding::layout_granule;
using vorn_test::coding::make_state;
namespace l3 = vorn_test::l3;

// Runs a writer on a fresh bit buffer and returns what it wrote.
template <class F>
std::vector<uint8_t> capture(EncoderState* st, F&& write, int* bits) {
    // Starting from an empty buffer puts the first written bit at bit 0. The count returned by the
    // writer is kept apart from the bytes, so the caller can check one against the other.
    init_bit_buffer(st);
    *bits = write();
    std::vector<uint8_t> out(147456);
    const int n = copy_frame_bytes(st, out.data(), int(out.size()), 0);
    // A refused copy becomes an empty vector, which the callers' size checks then catch.
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
}

std::string bit_string(const std::vector<uint8_t>& bytes, int nbits) {
    std::string s;
    for (int i = 0; i < nbits; ++i) s += char('0' + ((bytes[size_t(i / 8)] >> (7 - i % 8)) & 1));
    return s;
}

// ---- writer details, bit for bit ----

TEST(MainDataWriter, PairsAndQuadruplesBitForBit) {
    struct Case {
        const char* name;
        int table;       // 32/33: count1 table A/B
        std::vector<int32_t> q;
        std::vector<float> s;
        std::string bits;
    };
    const std::string ones13(13, '1');
    // Values from 15 up use the code word for 15, then the excess in linbits, then the sign. For
    // 16 in table 16 the excess is 1, a single bit; for 8206 in table 23 it is 8191, thirteen
    // ones. The float column serves only for signs, and -0.0f is not below zero, so it gives a 0
    // sign bit.
    const Case cases[] = {
        {"(0,0) is only its code word", 1, {0, 0}, {1, 1}, "1"},
        {"one nonzero: code and one sign", 1, {0, 1}, {-1, 1}, "001" "0"},
        {"negative zero counts as positive", 1, {1, 0}, {-0.0f, -1}, "01" "0"},
        {"two signs in order x, y", 1, {1, 1}, {-1, 1}, "000" "1" "0"},
        {"escape value 15 still writes its linbits", 16, {0, 15}, {1, 1}, "000010001" "0" "0"},
        {"escape 16, negative", 16, {0, 16}, {1, -2}, "000010001" "1" "1"},
        {"x escape: linbits then sign of x", 16, {16, 0}, {-2, 1}, "000001100" "1" "1"},
        {"largest value in table 23", 23, {0, 8206}, {1, -9}, std::string("000010001").append(ones13).append("1")},
        {"record 14 is written as table 16", 14, {0, 15}, {1, 1}, "000010001" "0" "0"},
        {"table 0 writes nothing", 0, {0, 0, 1, 2}, {1, 1, 1, 1}, ""},
        {"count1 A (0,0,0,1) negative", 32, {0, 0, 0, 1}, {1, 1, 1, -1}, "0101" "1"},
        {"count1 B (1,1,1,1) signs v..y", 33, {1, 1, 1, 1}, {-1, 1, -0.0f, -1}, "0000" "1001"},
    };
    auto st = make_state(44100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GranuleCoding g;
        layout_granule(st.get(), &g, 0);
        // Only the first lines are set, and the writer calls below are limited to just that range.
        for (size_t i = 0; i < c.q.size(); ++i) g.quantized[i] = c.q[i], g.spectrum[i] = c.s[i];
        int bits = 0;
        std::vector<uint8_t> out;
        if (c.table >= 32) {
            g.count1table_select = c.table - 32;
            g.big_values = 0;
            g.count1_end = int(c.q.size());
            out = capture(st.get(), [&] { return write_count1(st.get(), &g); }, &bits);
        } else {
            out = capture(st.get(), [&] { return write_pairs(st.get(), c.table, 0, int(c.q.size()), &g); }, &bits);
        }
        EXPECT_EQ(bits, int(c.bits.size()));
        EXPECT_EQ(bit_string(out, bits), c.bits);
    }
}

// ---- round trip through the independent reader ----

const int kEscapeTops[] = {16, 17, 18, 19, 22, 30, 31, 40, 46, 70, 78, 142, 200, 270, 400, 526, 800, 1038, 1500,
                           2062, 4000, 8206};

// Fills one granule with a synthetic quantized spectrum: an envelope from a top value down,
// a 0/1 tail, random signs, occasional negative zeros.
void synth_spectrum(std::mt19937& rng, GranuleCoding* g) {
    // Draws from 0 to n - 1, so n must be at least 1.
    auto uni = [&](int n) { return int(rng() % uint32_t(n)); };
    const int kind = uni(10);
    const int end = kind == 0 ? 0 : 2 + uni(575);
    // This can be 0 or equal to end, so either the pair part or the 0/1 tail may be missing.
    const int big = uni(end + 1);
    int top;
    // Each small group aims at the tables for that largest value, and two draws in nine take an
    // escape value. Several of those sit on a linbits limit: 18 = 15 + 3 still fits two bits,
    // while 19 needs three.
    switch (uni(9)) {
        case 0: top = 1; break;
        case 1: top = 2; break;
        case 2: top = 3; break;
        case 3: top = 4 + uni(2); break;
        case 4: top = 6 + uni(2); break;
        case 5: top = 8 + uni(8); break;
        case 6: top = 15; break;
        default: top = kEscapeTops[uni(int(std::size(kEscapeTops)))];
    }
    const double shape = std::pow(2.0, uni(5) - 2);  // 0.25 .. 4
    const bool small_heavy = uni(2);
    const bool zero_fifteen = top == 15 && uni(2);  // pairs of 0 and 15 favour record 14
    for (int i = 0; i < end; ++i) {
        int v;
        // Lines from big on hold only 0 or 1, which is all that the count1 tables can code.
        if (i >= big) {
            v = uni(3) == 0;
        } else if (zero_fifteen) {
            v = uni(2) ? 15 : 0;
        } else {
            const int m = std::max(1, int(top * std::pow(1.0 - double(i) / (big + 1), shape)));
            const double u = double(rng()) / 4294967296.0;
            v = uni(4) == 0 ? 0 : int(m * (small_heavy ? u * u * u : u) + 0.5);
        }
        g->quantized[i] = v;
    }
    // Done after the loop so that top surely occurs; random draws alone might never reach it, and
    // a smaller table would be chosen.
    if (big > 0) g->quantized[uni(big)] = top;
    for (int i = 0; i < 576; ++i) {
        // The added quarter keeps a usable sign even on lines quantized to 0, where the writer
        // must not send one.
        const float mag = float(g->quantized[i]) + 0.25f;
        g->spectrum[i] = uni(2) ? -mag : mag;
        if (uni(50) == 0) g->spectrum[i] = -0.0f;
    }
}

// Scalefactors inside what the granule's layout can transmit; granule 1 of MPEG-1 copies some
// of granule 0's groups and sometimes lifts the upper bands for pre-emphasis.
void synth_scalefactors(std::mt19937& rng, const EncoderState* st, GranuleCoding* g, const GranuleCoding* g0) {
    auto uni = [&](int n) { return int(rng() % uint32_t(n)); };
    const bool mpeg1 = st->cfg.gr_per_frame == 2;
    const int scale = uni(4);  // 0: all zero
    // The divisor narrows the range: with a limit of 15, scale 1 gives 0 to 5, scale 2 gives 0 to
    // 7 and scale 3 the full 0 to 15.
    auto draw = [&](int limit) { return scale == 0 ? 0 : std::min(limit, uni(limit + 1) / (4 - scale)); };
    g->scalefac_scale = uni(4) == 0;
    if (mpeg1) {
        for (int e = 0; e < g->sfb_count; ++e) g->scalefac[e] = draw(e < g->slen_split ? 15 : 7);
        // Bands 11 to 20 become at least pretab and at most 7. This lets the coding step move the
        // pretab part into the preflag, which is not set here for MPEG-1.
        if (g->block_type != 2 && uni(3) == 0)
            for (int sfb = 11; sfb <= 20; ++sfb) g->scalefac[sfb] = pretab[sfb] + uni(8 - pretab[sfb]);
        // Copying whole groups gives scalefactor sharing between granules something to find. It
        // runs last, so that a later draw cannot break the equality, and skips short blocks.
        if (g0 && g0->block_type != 2 && g->block_type != 2) {
            static const int group[5] = {0, 6, 11, 16, 21};
            for (int i = 0; i < 4; ++i)
                if (uni(2))
                    for (int sfb = group[i]; sfb < group[i + 1]; ++sfb) g->scalefac[sfb] = g0->scalefac[sfb];
        }
    } else {
        // For MPEG-2 the preflag is chosen here, before the values, because it selects the
        // partition and therefore the limits.
        g->preflag = g->block_type != 2 && uni(3) == 0;
        // The index t is only ever 0 or 2, so the empty middle row of limit is never used.
        const int t = g->preflag ? 2 : 0, row = g->block_type == 2 ? 1 : 0;
        static const int limit[3][4] = {{15, 15, 7, 7}, {}, {7, 3, 0, 0}};
        int e = 0;
        for (int p = 0; p < 4; ++p)
            for (int k = 0; k < sfb_partition_counts[t][row][p]; ++k, ++e)
                g->scalefac[e] = e < g->sfb_count ? draw(limit[t][p]) : 0;  // no bands above sfb_count
    }
    g->global_gain = 100 + uni(150);
    if (g->block_type == 2)
        for (int w = 0; w < 3; ++w) g->subblock_gain[w] = uni(8);
}

// The amplification a band's scalefactor stands for, in quarter steps of the quantizer.
int amplification(int sf, int preflag, int scale, int entry, bool long_entry) {
    // Different codings of the same gain compare equal: scalefactor 2 with preflag and a pretab of
    // 3 gives (2 + 3) * 2 = 10, as does a plain 5. A scalefactor of 1 at the coarse scale equals 2
    // at the fine one. Only entries of long blocks get pretab.
    return (sf + (preflag && long_entry ? pretab[entry] : 0)) * (scale ? 4 : 2);
}

// Stands in for parsed side information, as emit_main_data writes only main data. It makes the
// same conversions as the header writer, adding the scalefactor bits to the length and halving
// big_values, and must be called once the records are final.
l3::SideInfo side_from_records(const EncoderState* st) {
    l3::SideInfo si;
    si.main_data_begin = st->side_info.main_data_begin;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4; ++i) si.scfsi[ch][i] = st->side_info.scfsi[ch][i];
    for (int gr = 0; gr < st->cfg.gr_per_frame; ++gr)
        for (int ch = 0; ch < st->cfg.out_channels; ++ch) {
            const GranuleCoding& g = st->side_info.granules[gr][ch];
            l3::GranuleSide& s = si.gr[gr][ch];
            s.part2_3_length = g.part2_3_length + g.part2_bits;
            s.big_values = g.big_values / 2;
            s.global_gain = g.global_gain;
            s.scalefac_compress = g.scalefac_compress;
            s.window_switching = g.block_type != 0;
            s.block_type = g.block_type;
            s.mixed_block_flag = g.mixed_block_flag;
            for (int r = 0; r < 3; ++r) s.table_select[r] = g.table_select[r];
            for (int w = 0; w < 3; ++w) s.subblock_gain[w] = g.subblock_gain[w];
            s.region0_count = g.region0_count;
            s.region1_count = g.region1_count;
            s.preflag = g.preflag;
            s.scalefac_scale = g.scalefac_scale;
            s.count1table_select = g.count1table_select;
        }
    return si;
}

struct Coverage {
    std::set<int> tables;  // 14 for record 14 (before it becomes 16)
    std::set<int> count1_tables, block_types;
    int scfsi_groups = 0, mpeg1_preflag = 0, mpeg2_preflag = 0, scale = 0, search_changed = 0;
    // The 30 tables are 1 to 31 without 4; table 0 is never recorded. Every other feature must
    // have turned up at least once.
    bool complete() const {
        return tables.size() == 30 && count1_tables.size() == 2 && block_types.size() == 4 && scfsi_groups > 0 &&
               mpeg1_preflag > 0 && mpeg2_preflag > 0 && scale > 0 && search_changed > 0;
    }
};

// Builds one frame of synthetic granules, codes it as the quantization loops do, writes it and
// reads it back.
void round_trip_frame(std::mt19937& rng, int rate, int channels, Coverage& cov) {
    auto st = make_state(rate, channels);
    auto uni = [&](int n) { return int(rng() % uint32_t(n)); };
    // Of the three settings only 1 leads to the separate search below; the others go to the
    // counter alone.
    st->cfg.huffman_search = uni(3);
    const int grs = st->cfg.gr_per_frame;
    int amp[2][2][SFB_ENTRIES];
    for (int gr = 0; gr < grs; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            GranuleCoding* g = &st->side_info.granules[gr][ch];
            static const int types[5] = {0, 0, 1, 2, 3};
            layout_granule(st.get(), g, types[uni(5)]);
            cov.block_types.insert(g->block_type);
            synth_spectrum(rng, g);
            synth_scalefactors(rng, st.get(), g, gr == 1 ? &st->side_info.granules[0][ch] : nullptr);
            // Taken before the coding steps, which may replace the scalefactors by an equivalent
            // form.
            for (int e = 0; e < SFB_ENTRIES; ++e)
                amp[gr][ch][e] = amplification(g->scalefac[e], g->preflag, g->scalefac_scale, e, g->band_window[e] == 3);

            // Despite its name, at this stage the field holds the Huffman bits alone. The
            // scalefactor bits stay in part2_bits and are added where the total is needed.
            g->part2_3_length = count_granule_bits(st.get(), g, nullptr);
            if (st->cfg.huffman_search == 1) {
                const int before = g->part2_3_length;
                search_region_division(st.get(), g);
                // Counts only real savings, so coverage shows that the search found a better
                // division at least once.
                cov.search_changed += g->part2_3_length < before;
            }
            ASSERT_EQ(scalefactor_bits(st.get(), g), 0);
        }
    // Runs when all granules have been counted, granule 0 before granule 1, since the second may
    // share scalefactors with the first. The expected size is therefore summed only afterwards.
    for (int ch = 0; ch < channels; ++ch)
        for (int gr = 0; gr < grs; ++gr) finalize_scalefactors(st.get(), gr, ch);

    int expected_bits = 0;
    for (int gr = 0; gr < grs; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            GranuleCoding* g = &st->side_info.granules[gr][ch];
            const int32_t* le = st->sfb_bounds.long_edges;
            const int bv = g->big_values;
            int r1 = g->block_type == 2 ? 3 * st->sfb_bounds.short_edges[3] : le[g->region0_count + 1];
            int r2 = g->block_type == 0 ? le[g->region0_count + g->region1_count + 2] : 576;
            // Borders beyond big_values are cut back to it. With borders 36 and 90 and 50 big
            // lines, the regions are 0 to 36, 36 to 50 and an empty one.
            const int starts[3] = {0, std::min(r1, bv), std::min(r2, bv)}, ends[3] = {starts[1], starts[2], bv};
            // Tables of empty regions do not count, because the writer never uses them. This must
            // precede the change of 14 to 16 below, or table 14 could never be recorded.
            for (int r = 0; r < 3; ++r)
                if (ends[r] > starts[r] && g->table_select[r] != 0) cov.tables.insert(g->table_select[r]);
            if (g->count1_end > g->big_values) cov.count1_tables.insert(g->count1table_select);
            if (grs == 2 && g->preflag) ++cov.mpeg1_preflag;
            if (grs == 1 && g->preflag) ++cov.mpeg2_preflag;
            cov.scale += g->scalefac_scale;
            // The side-information writer's remapping of record 14.
            for (int& t : g->table_select)
                if (t == 14) t = 16;
            expected_bits += g->part2_3_length + g->part2_bits;
        }
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < 4; ++i) cov.scfsi_groups += st->side_info.scfsi[ch][i];

    int bits = 0;
    const std::vector<uint8_t> bytes = capture(st.get(), [&] { return emit_main_data(st.get()); }, &bits);
    ASSERT_EQ(bits, expected_bits) << "writer and counter disagree";
    // An unfinished last byte is still handed out, hence the rounding up.
    ASSERT_EQ(bytes.size(), size_t((bits + 7) / 8));

    l3::FrameGeometry geo;
    geo.mpeg1 = grs == 2;
    geo.channels = channels;
    for (int i = 0; i < 23; ++i) geo.long_edges[i] = st->sfb_bounds.long_edges[i];
    for (int i = 0; i < 14; ++i) geo.short_edges[i] = st->sfb_bounds.short_edges[i];
    const l3::SideInfo si = side_from_records(st.get());
    l3::BitReader br(bytes.data(), bytes.size());
    l3::GranuleData data[2][2];
    l3::parse_main_data(br, si, geo, data);

    for (int gr = 0; gr < grs; ++gr)
        for (int ch = 0; ch < channels; ++ch) {
            SCOPED_TRACE("granule " + std::to_string(gr) + " channel " + std::to_string(ch));
            const GranuleCoding& g = st->side_info.granules[gr][ch];
            const l3::GranuleData& d = data[gr][ch];
            ASSERT_TRUE(d.ok) << d.error;
            EXPECT_EQ(d.part2_bits, g.part2_bits);
            // Comparing both parts separately catches errors that cancel out in the total.
            EXPECT_EQ(d.huffman_bits, g.part2_3_length);
            EXPECT_EQ(d.preflag, g.preflag);
            for (int i = 0; i < 576; ++i) {
                const int want = g.spectrum[i] < 0.0f ? -g.quantized[i] : g.quantized[i];
                ASSERT_EQ(d.values[i], want) << "line " << i;
            }
            // Every band that holds nonzero lines gets back the amplification it was quantized with.
            int line = 0;
            for (int e = 0; e < g.sfb_count; ++e) {
                bool nonzero = false;
                for (int i = line; i < line + g.band_width[e]; ++i) nonzero = nonzero || g.quantized[i] != 0;
                // Moves on before the test for an empty band, so that skipping a band does not
                // misplace the following ones.
                line += g.band_width[e];
                if (!nonzero) continue;
                EXPECT_EQ(amplification(d.scalefac[e], d.preflag, si.gr[gr][ch].scalefac_scale, e, g.band_window[e] == 3),
                          amp[gr][ch][e])
                    << "entry " << e;
            }
        }
}

TEST(MainDataRoundTrip, IndependentReaderFindsWhatWasWrittenAndCounted) {
    std::mt19937 rng(2024);
    Coverage cov;
    const int rates[] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};
    int frames = 0;
    // Runs at least 200 frames and stops after that once everything is covered; 1500 is the limit
    // if something never turns up.
    for (; frames < 1500 && !(cov.complete() && frames >= 200); ++frames) {
        // All nine rates pass before the channel count changes: frames 0 to 8 are mono, 9 to 17
        // stereo.
        round_trip_frame(rng, rates[frames % 9], 1 + (frames / 9) % 2, cov);
        // A fatal assertion leaves only the helper it is in, so the loop has to stop by itself.
        if (HasFatalFailure()) return;
    }
    std::string missing;
    for (int t = 1; t < 32; ++t)
        if (t != 4 && !cov.tables.count(t)) missing.append(" ").append(std::to_string(t));
    EXPECT_TRUE(cov.complete()) << "after " << frames << " frames; tables never chosen:" << missing
                                << "; count1 tables " << cov.count1_tables.size() << "; scfsi " << cov.scfsi_groups
                                << "; preflag " << cov.mpeg1_preflag << "/" << cov.mpeg2_preflag << "; search "
                                << cov.search_changed;
}

// Frame-level layout cases the random frames may miss.
TEST(MainDataWriter, RegionsScfsiAndEmptyTables) {
    auto st = make_state(44100, 1);
    GranuleCoding* g0 = &st->side_info.granules[0][0];
    GranuleCoding* g1 = &st->side_info.granules[1][0];
    layout_granule(st.get(), g0, 0);
    layout_granule(st.get(), g1, 0);
    // The values cycle through 1, 2, 3, all within table 5 and none zero, so every pair carries
    // two signs.
    for (int i = 0; i < 20; ++i) g0->quantized[i] = g1->quantized[i] = 1 + i % 3, g0->spectrum[i] = g1->spectrum[i] = 1;
    g0->big_values = g1->big_values = g0->count1_end = g1->count1_end = 20;
    // region0_count + 1 beyond the big values: every pair goes to region 0's table.
    g0->region0_count = 15;
    g0->region1_count = 7;
    g0->table_select[0] = 5;
    g0->table_select[1] = g0->table_select[2] = 4;  // would be invalid if it were used
    g0->scalefac_compress = 15;
    // No value exceeds 7, so all of them fit the 3-bit fields of the upper bands.
    for (int e = 0; e < 21; ++e) g0->scalefac[e] = g1->scalefac[e] = e % 8;
    // Granule 1 shares all four groups: no scalefactor bits at all.
    for (int i = 0; i < 4; ++i) st->side_info.scfsi[0][i] = 1;
    g1->region0_count = 0;
    g1->region1_count = 0;
    g1->table_select[0] = 5;
    g1->table_select[1] = 0;  // lines 4..19 hold values, but table 0 writes nothing
    g1->table_select[2] = 0;
    g1->scalefac_compress = 15;

    int bits = 0;
    capture(st.get(), [&] { return emit_main_data(st.get()); }, &bits);
    // Granule 0 sends 11 scalefactors of 4 bits and 10 of 3 bits, 74 in all.
    int want = 11 * 4 + 10 * 3;
    // The table is four values wide, so the first pair (1, 2) has index 6. Nothing is added for
    // the signs, as the lengths already include them.
    for (int i = 0; i < 20; i += 2) want += huffman_tables[5].lengths[4 * g0->quantized[i] + g0->quantized[i + 1]];
    for (int i = 0; i < 4; i += 2) want += huffman_tables[5].lengths[4 * g1->quantized[i] + g1->quantized[i + 1]];
    EXPECT_EQ(bits, want);
}

// ---- whole frames: side information, reservoir and main data together ----

struct FrameRecord {
    // Kept for each frame, because the encoder reuses its granules for the next one and the stream
    // is parsed only at the end.
    GranuleCoding g[2][2];
    int amp[2][2][SFB_ENTRIES];
};

struct StreamCase {
    int rate, channels, kbps;
    bool crc, reservoir;
};

// Encodes synthetic frames the way the loops drive the reservoir and the frame writer, then
// reads the stream back with the independent reader and decodes it with libmpg123.
void stream_round_trip(const StreamCase& sc, int frames) {
    // The seed comes from the setup, so each case has its own data and repeats on every run.
    std::mt19937 rng(uint32_t(sc.rate + sc.kbps + sc.channels));
    auto uni = [&](int n) { return int(rng() % uint32_t(n)); };
    vorn_test::StreamSpec stream{sc.rate, sc.channels, sc.kbps, sc.crc, sc.reservoir};
    vorn_test::StatePtr st = vorn_test::make_stream_state(stream);
    ASSERT_TRUE(st);
    // The band edges for this rate must be in place before build_region_split runs and before a
    // granule is laid out.
    std::memcpy(st->sfb_bounds.long_edges, sfb_bounds_table[vorn_test::coding::rate_row(sc.rate)].long_edges,
                sizeof st->sfb_bounds.long_edges);
    std::memcpy(st->sfb_bounds.short_edges, sfb_bounds_table[vorn_test::coding::rate_row(sc.rate)].short_edges,
                sizeof st->sfb_bounds.short_edges);
    build_region_split(st.get());
    const int grs = st->cfg.gr_per_frame;
    const bool mpeg1 = grs == 2;

    std::vector<FrameRecord> records(static_cast<size_t>(frames));
    std::vector<unsigned char> out;
    for (int f = 0; f < frames; ++f) {
        // The order is that of the encoder: padding first, as it sets the frame length, then the
        // frame's budget, a charge for each granule, the closing of the account, and only then the
        // writing.
        choose_padding_bit(st.get());
        int mean = 0;
        reservoir_frame_begin(st.get(), &mean);
        for (int gr = 0; gr < grs; ++gr) {
            int target = 0, extra = 0;
            reservoir_granule_budget(st.get(), mean, &target, &extra, mpeg1 ? gr : 0);
            // Both channels get an equal share, capped at the most one channel may use.
            const int allowed = std::min((target + extra) / sc.channels, CHANNEL_BITS_MAX);
            for (int ch = 0; ch < sc.channels; ++ch) {
                GranuleCoding* g = &st->side_info.granules[gr][ch];
                static const int types[5] = {0, 0, 1, 2, 3};
                layout_granule(st.get(), g, types[uni(5)]);
                synth_spectrum(rng, g);
                synth_scalefactors(rng, st.get(), g, gr == 1 ? &st->side_info.granules[0][ch] : nullptr);
                // The loop below can only remove spectral lines. With a tiny budget the
                // scalefactor bits alone could exceed it, and the loop would never end, so they
                // are cleared first.
                if (allowed < 200) std::fill(std::begin(g->scalefac), std::end(g->scalefac), 0);
                for (;;) {
                    g->part2_3_length = count_granule_bits(st.get(), g, nullptr);
                    ASSERT_EQ(scalefactor_bits(st.get(), g), 0);
                    if (g->part2_3_length + g->part2_bits <= allowed) break;
                    // Over budget: drop the upper part of the spectrum, as the overspend guard would.
                    const int keep = g->count1_end * 3 / 4 / 2 * 2;
                    // Keeps about three quarters, rounded down to an even line: 100 gives 75 and
                    // then 74. The end shrinks each round down to 0, after which no Huffman bits
                    // are left.
                    for (int i = keep; i < 576; ++i) g->quantized[i] = 0;
                }
                FrameRecord& r = records[size_t(f)];
                for (int e = 0; e < SFB_ENTRIES; ++e)
                    r.amp[gr][ch][e] = amplification(g->scalefac[e], g->preflag, g->scalefac_scale, e, g->band_window[e] == 3);
                // Comes before reservoir_adjust so that the reservoir is charged for the final
                // scalefactor bits, and after the amplification has been saved.
                finalize_scalefactors(st.get(), gr, ch);
                reservoir_adjust(st.get(), g);
            }
        }
        reservoir_frame_end(st.get(), mean);
        format_frame(st.get());
        for (int gr = 0; gr < grs; ++gr)
            for (int ch = 0; ch < sc.channels; ++ch) records[size_t(f)].g[gr][ch] = st->side_info.granules[gr][ch];
        unsigned char buf[8192];
        const int n = copy_frame_bytes(st.get(), buf, sizeof buf, 1);
        ASSERT_GE(n, 0);
        out.insert(out.end(), buf, buf + n);
    }
    // The last frames may still lack bytes that the reservoir promised, so another copy is needed
    // after finishing.
    finish_bitstream(st.get());
    unsigned char buf[8192];
    const int n = copy_frame_bytes(st.get(), buf, sizeof buf, 1);
    ASSERT_GE(n, 0);
    out.insert(out.end(), buf, buf + n);
    EXPECT_EQ(vorn_test::captured_errors(), "");

    std::vector<l3::ParsedFrame> parsed;
    std::string error;
    ASSERT_TRUE(l3::parse_stream(out, parsed, error)) << error;
    ASSERT_EQ(int(parsed.size()), frames);
    int borrowed = 0, coded_lines = 0;
    for (const auto& pf : parsed) borrowed += pf.side.main_data_begin > 0;
    // Without any borrowing the stream would never exercise main data that starts in an earlier
    // frame.
    if (sc.reservoir) {
        EXPECT_GT(borrowed, 0) << "no frame borrowed from the reservoir";
    }
    for (int f = 0; f < frames; ++f)
        for (int gr = 0; gr < grs; ++gr)
            for (int ch = 0; ch < sc.channels; ++ch) {
                SCOPED_TRACE("frame " + std::to_string(f) + " granule " + std::to_string(gr) + " channel " +
                             std::to_string(ch));
                const GranuleCoding& g = records[size_t(f)].g[gr][ch];
                const l3::GranuleData& d = parsed[size_t(f)].data[gr][ch];
                const l3::GranuleSide& s = parsed[size_t(f)].side.gr[gr][ch];
                // Here the side information comes from the stream itself, so the transmitted sum
                // is checked as well as its two parts.
                EXPECT_EQ(s.part2_3_length, g.part2_3_length + g.part2_bits);
                EXPECT_EQ(d.part2_bits, g.part2_bits);
                EXPECT_EQ(d.huffman_bits, g.part2_3_length);
                EXPECT_EQ(s.block_type, g.block_type);
                for (int i = 0; i < 576; ++i) {
                    const int want = g.spectrum[i] < 0.0f ? -g.quantized[i] : g.quantized[i];
                    ASSERT_EQ(d.values[i], want) << "line " << i;
                    coded_lines += want != 0;
                }
                int line = 0;
                for (int e = 0; e < g.sfb_count; ++e) {
                    bool nonzero = false;
                    for (int i = line; i < line + g.band_width[e]; ++i) nonzero = nonzero || g.quantized[i] != 0;
                    line += g.band_width[e];
                    if (nonzero) {
                        EXPECT_EQ(amplification(d.scalefac[e], d.preflag, s.scalefac_scale, e, g.band_window[e] == 3),
                                  records[size_t(f)].amp[gr][ch][e])
                            << "entry " << e;
                    }
                }
            }

    // Guards against a hollow pass: on average more than 20 nonzero lines per granule and channel
    // must have been compared.
    EXPECT_GT(coded_lines, frames * grs * sc.channels * 20);

    const vorn_test::Decoded dec = vorn_test::decode_mp3_bytes(out, false);
    EXPECT_TRUE(dec.ok);
    EXPECT_EQ(dec.errors, 0);
    EXPECT_EQ(dec.channels, sc.channels);
    EXPECT_EQ(dec.rate, sc.rate);
    // The decoder must return every frame in full, for MPEG-1 24 * 1152 = 27648 samples per
    // channel.
    EXPECT_EQ(dec.frames_per_channel(), size_t(frames) * size_t(576 * grs));
    EXPECT_TRUE(std::any_of(dec.pcm.begin(), dec.pcm.end(), [](int16_t v) { return v != 0; }));
}

TEST(MainDataStreams, FramesReadBackAndDecode) {
    // Covers all nine sampling rates, mono and stereo, with and without CRC, and two setups
    // without a reservoir.
    const StreamCase cases[] = {
        {44100, 2, 128, false, true}, {48000, 1, 64, true, true},  {32000, 2, 128, false, true},
        {44100, 2, 96, false, false}, {22050, 2, 64, false, true}, {24000, 1, 32, true, true},
        {16000, 2, 48, false, true},  {11025, 1, 24, false, true}, {12000, 2, 64, true, false},
        {8000, 1, 16, false, true},
    };
    for (const StreamCase& sc : cases) {
        SCOPED_TRACE(std::to_string(sc.rate) + " Hz, " + std::to_string(sc.channels) + " ch, " +
                     std::to_string(sc.kbps) + " kbps");
        stream_round_trip(sc, 24);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
