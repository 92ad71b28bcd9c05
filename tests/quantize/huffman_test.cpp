/*
 * Checks the choice of Huffman tables, the bit count of a granule and the search for cheaper
 * region boundaries. Plain recomputations of cost and choice stand beside the packed-sum code, and
 * both must agree on the table as well as the bits. The stored lengths are checked on their own,
 * since the plain cost reads them too and would share an error in them. Granule tests lay out a
 * fresh record, fill its quantized values and count it; the count must be in part2_3_length before
 * a division search, which has to match or beat it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "quantize/granule.h"
#include "quantize/huffman.h"
#include "quantize/noise_cache.h"
#include "tests/quantize/granule_fixture.h"

namespace {

using vorn_test::coding::layout_granule;
using vorn_test::coding::make_state;

const int kDefined[] = {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 24};
const int kSize[16] = {1, 2, 3, 3, 0, 4, 4, 6, 6, 6, 8, 8, 8, 16, 0, 16};

// Number of y values per x, so that pair (x, y) sits at x * row_of(t) + y. Tables from 13 on are
// 16 wide, hence kSize is read only up to table 12.
int row_of(int t) { return t >= 13 ? 16 : kSize[t]; }

// Plain cost of coding the pairs with table t: stored lengths plus linbits for escape tables.
int ref_cost(int t, const int32_t* v, int b, int e) {
    // Table 0 stands for a region of zeros and costs nothing.
    if (t == 0) return 0;
    const HuffmanTable& h = huffman_tables[t];
    int sum = 0;
    for (int i = b; i < e; i += 2) {
        int x = v[i], y = v[i + 1];
        if (t >= 16) {
            // In an escape table 15 means "15 plus linbits", so a value of exactly 15 pays for
            // linbits too. The pair (16, 0) in table 16 costs lengths[15 * 16 + 0] plus 1 linbit.
            if (x >= 15) x = 15, sum += h.width_or_linbits;
            if (y >= 15) y = 15, sum += h.width_or_linbits;
        }
        // The stored length already contains one sign bit for each nonzero value, so no signs are
        // added here.
        sum += h.lengths[x * row_of(t) + y];
    }
    return sum;
}

// The choice rules written out over the candidate lists, ties to the earlier candidate.
int ref_pick(const int32_t* v, int b, int e, int* bits, bool* tie = nullptr) {
    // The range must not be empty, since the maximum is dereferenced. The maximum alone decides
    // which tables compete.
    const int m = *std::max_element(v + b, v + e);
    std::vector<int> cand;
    if (m == 0) return 0;
    if (m == 1) cand = {1};
    else if (m == 2) cand = {2, 3};
    else if (m == 3) cand = {5, 6};
    else if (m <= 5) cand = {7, 8, 9};
    else if (m <= 7) cand = {10, 11, 12};
    else if (m <= 15) cand = {13, 14, 15};
    else if (m > QUANT_MAX) { *bits = BITS_INFINITE; return -1; }
    else {
        // Largest excess over 15 that the linbits of tables 16 to 23 and 24 to 31 can hold. For m
        // = 100 the excess is 85: the first list stops at 255, table 21, and the second at 127,
        // table 27. Both lists end at 8191, which is QUANT_MAX - 15, so the loops stop inside
        // them.
        static const int lim16[8] = {1, 3, 7, 15, 63, 255, 1023, 8191};
        static const int lim24[8] = {15, 31, 63, 127, 255, 511, 2047, 8191};
        int k1 = 0, k2 = 0;
        while (lim16[k1] < m - 15) ++k1;
        while (lim24[k2] < m - 15) ++k2;
        cand = {16 + k1, 24 + k2};
    }
    int best = cand[0], cost = ref_cost(cand[0], v, b, e);
    for (size_t k = 1; k < cand.size(); ++k) {
        const int c = ref_cost(cand[k], v, b, e);
        // The flag is set here but never cleared, so the caller starts it at false. It reports
        // equality with the best candidate so far, which the strict comparison below then keeps.
        if (tie && c == cost) *tie = true;
        if (c < cost) best = cand[k], cost = c;
    }
    *bits += cost;
    return best;
}

TEST(HuffmanTables, CodesAreCompletePrefixCodesWithSignBitsAndSharedEscapeArrays) {
    for (int t : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 24, 32, 33}) {
        const HuffmanTable& h = huffman_tables[t];
        const int n = t >= 32 ? 16 : row_of(t) * row_of(t);
        std::vector<std::pair<int, uint32_t>> words;
        // A complete code has a Kraft sum of exactly 1. Table 1 has code lengths 1, 3, 2 and 3,
        // which add 2^19 + 2^17 + 2^18 + 2^17 = 2^20.
        uint64_t kraft = 0;  // in units of 2^-20
        for (int i = 0; i < n; ++i) {
            // Count of nonzero values, which is the count of sign bits. The index of a count1
            // table is a four-bit pattern of ones, that of a pair table splits into x and y.
            const int nz = t >= 32 ? __builtin_popcount(unsigned(i)) : (i / row_of(t) != 0) + (i % row_of(t) != 0);
            const int len = h.lengths[i] - nz;
            uint32_t code = h.codes[i];
            // Count1 codes are stored already shifted left, with zeros where the signs go; pair
            // codes are stored without that room. The shift brings both to the bare code word.
            if (t >= 32) {
                ASSERT_EQ(code & ((1u << nz) - 1), 0u) << "sign positions of count1 code " << i;
                code >>= nz;
            }
            ASSERT_GE(len, 1);
            ASSERT_LT(code, 1u << len) << "table " << t << " entry " << i;
            words.emplace_back(len, code);
            kraft += uint64_t(1) << (20 - len);
        }
        EXPECT_EQ(kraft, uint64_t(1) << 20) << "table " << t << " is not a complete code";
        for (const auto& a : words)
            for (const auto& b : words)
                if (&a != &b && a.first <= b.first) {
                    // Cutting the longer word to the length of the shorter must not give the
                    // shorter one. For equal lengths the shift is 0, so the same line also catches
                    // duplicate words.
                    ASSERT_NE(b.second >> (b.first - a.first), a.second) << "table " << t << " not prefix-free";
                }
    }
    // Asymmetric entries pin the (x, y) order; count1 table B is the fixed code 15 - p.
    const HuffmanTable& t1 = huffman_tables[1];
    EXPECT_EQ(std::vector<int>({t1.codes[0], t1.codes[1], t1.codes[2], t1.codes[3]}), std::vector<int>({1, 1, 1, 0}));
    EXPECT_EQ(std::vector<int>({t1.lengths[0], t1.lengths[1], t1.lengths[2], t1.lengths[3]}),
              std::vector<int>({1, 3 + 1, 2 + 1, 3 + 2}));
    for (int p = 0; p < 16; ++p) {
        const int nz = __builtin_popcount(unsigned(p));
        EXPECT_EQ(huffman_tables[33].codes[p] >> nz, 15 - p);
        EXPECT_EQ(huffman_tables[33].lengths[p], 4 + nz);
    }
    const int t2_len[9] = {1, 3, 6, 3, 3, 5, 5, 5, 6}, t2_code[9] = {1, 2, 1, 3, 1, 1, 3, 2, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(huffman_tables[2].lengths[i] - (i / 3 != 0) - (i % 3 != 0), t2_len[i]);
        EXPECT_EQ(huffman_tables[2].codes[i], t2_code[i]);
    }

    const int lin[16] = {1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
    for (int t = 16; t < 32; ++t) {
        const HuffmanTable& base = huffman_tables[t < 24 ? 16 : 24];
        // Compares addresses, not contents: the tables of one escape family share their arrays and
        // differ only in linbits and escape_max.
        EXPECT_EQ(huffman_tables[t].codes, base.codes);
        EXPECT_EQ(huffman_tables[t].lengths, base.lengths);
        EXPECT_EQ(huffman_tables[t].width_or_linbits, lin[t - 16]);
        EXPECT_EQ(huffman_tables[t].escape_max, (1 << lin[t - 16]) - 1);
    }
    for (int t : {0, 4, 14}) EXPECT_EQ(huffman_tables[t].codes, nullptr);
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y) {
            const int i = 16 * x + y;
            // Record 14 has lengths but no codes. Its lengths are those of table 16 with 1 linbit
            // added for each 15, the cost of the pair in table 16 itself.
            EXPECT_EQ(huffman_tables[14].lengths[i], huffman_tables[16].lengths[i] + (x == 15) + (y == 15));
            // The packed arrays hold the length in the lower-numbered table in the high 16 bits
            // and its rival in the low 16 bits, so one addition per pair sums both candidates.
            EXPECT_EQ(pair_len_esc[i], (uint32_t(huffman_tables[16].lengths[i]) << 16) | huffman_tables[24].lengths[i]);
        }
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(pair_len_2_3[i], (uint32_t(huffman_tables[2].lengths[i]) << 16) | huffman_tables[3].lengths[i]);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(pair_len_5_6[i], (uint32_t(huffman_tables[5].lengths[i]) << 16) | huffman_tables[6].lengths[i]);
        EXPECT_EQ(count1_len_pair[i], (uint32_t(huffman_tables[32].lengths[i]) << 16) | huffman_tables[33].lengths[i]);
    }
}

// Every one- and two-pair range over each group's values, plus long ranges, against the rules
// written out with plain per-table costs; ties must occur and go to the lower candidate.
TEST(PickHuffmanTable, MatchesTheRulesOnAllSmallRangesWithTiesToTheLowerTable) {
    // Bounds on the maximum of a range. The groups follow the candidate lists, with several more
    // for escapes of different size.
    struct Group { int lo, hi; };
    const Group groups[] = {{1, 1}, {2, 2}, {3, 3}, {4, 5}, {6, 7}, {8, 15}, {16, 16}, {17, 30}, {40, 300}, {8000, 8206}};
    for (const Group& g : groups) {
        // The pair values: every small value, and the group's escapes spread over its range.
        std::vector<int> vals;
        for (int v = 0; v <= std::min(g.hi, 15); ++v) vals.push_back(v);
        // Steps through the escapes in about five strides: 40 to 300 gives 40, 92, 144, 196, 248,
        // 300. A stride can miss the upper end, as 8000 + 5 x 41 = 8205 does, so g.hi is added
        // afterwards.
        for (int v = std::max(16, g.lo); v <= g.hi; v += std::max(1, (g.hi - g.lo) / 5)) vals.push_back(v);
        if (g.hi > 15) vals.push_back(g.hi);
        int ties = 0, checked = 0;
        for (int a : vals)
            for (int b : vals)
                for (int c : vals)
                    for (int d : vals) {
                        const int m = std::max({a, b, c, d});
                        if (m < g.lo || m > g.hi) continue;
                        const int32_t v[4] = {a, b, c, d};
                        // Starting at 7 instead of 0 shows that the cost is added to the running
                        // count and does not replace it.
                        int bits = 7, ref_bits = 7;
                        bool tie = false;
                        const int t = pick_huffman_table(v, 0, 4, &bits);
                        const int rt = ref_pick(v, 0, 4, &ref_bits, &tie);
                        ASSERT_EQ(t, rt) << a << "," << b << "," << c << "," << d;
                        ASSERT_EQ(bits, ref_bits);
                        ties += tie;
                        ++checked;
                        if (a == b && c == d) {  // one pair alone
                            int b1 = 0, r1 = 0;
                            ASSERT_EQ(pick_huffman_table(v, 0, 2, &b1), ref_pick(v, 0, 2, &r1));
                            ASSERT_EQ(b1, r1);
                        }
                    }
        EXPECT_GT(checked, 0);
        // A maximum of 1 has a single candidate table, so no tie can occur in the first group.
        if (g.lo > 1) {
            EXPECT_GT(ties, 0) << "no tie met for values " << g.lo << ".." << g.hi;
        }
    }
    // Whole granules: the packed sums must not spill between halves.
    std::mt19937 rng(5);
    for (int m : {1, 2, 3, 5, 7, 15, 16, 100, 1000, 8206}) {
        std::vector<int32_t> v(576);
        for (auto& x : v) x = int32_t(rng() % uint32_t(m + 1));
        // Pins the maximum, so that the intended table group is used whatever the random values
        // were.
        v[100] = m;
        int bits = 0, ref_bits = 0;
        EXPECT_EQ(pick_huffman_table(v.data(), 0, 576, &bits), ref_pick(v.data(), 0, 576, &ref_bits));
        EXPECT_EQ(bits, ref_bits);
        // With 288 pairs all at the maximum the sums grow large; a low half reaching 65536 would
        // carry into the high half and change the other table's cost.
        std::fill(v.begin(), v.end(), m);
        bits = ref_bits = 0;
        EXPECT_EQ(pick_huffman_table(v.data(), 0, 576, &bits), ref_pick(v.data(), 0, 576, &ref_bits));
        EXPECT_EQ(bits, ref_bits);
    }
}

TEST(PickHuffmanTable, EdgeCases) {
    struct Case {
        std::vector<int32_t> v;
        int table;
        int bits;  // added to a start of 10; -1: not checked here
    };
    // Four pairs (0, 15), for which tables 13 and 15 cost 14 bits each and record 14 only 11, so
    // 44 bits win over 56.
    const std::vector<int32_t> zero_fifteen = {0, 15, 0, 15, 0, 15, 0, 15};
    const int cost13 = ref_cost(13, zero_fifteen.data(), 0, 8), cost15 = ref_cost(15, zero_fifteen.data(), 0, 8);
    const Case cases[] = {
        {{0, 0, 0, 0}, 0, 10},
        {{1, 1}, 1, 10 + 5},
        {{0, 0, 0, 1, 2, 2}, 2, 10 + 13},  // tables 2 and 3 both cost 13
        {zero_fifteen, 14, 10 + 4 * 11},   // record 14: 11 bits a pair
        {{16, 0}, -2, -1},                 // 16 or 24
        {{8206, 1}, -3, -1},               // 23 or 31
        {{8207, 0}, -1, BITS_INFINITE},    // set, not added
    };
    EXPECT_EQ(cost13, 4 * 14);
    EXPECT_EQ(cost15, 4 * 14);
    for (const Case& c : cases) {
        int bits = 10;
        const int t = pick_huffman_table(c.v.data(), 0, int(c.v.size()), &bits);
        // The values -2 and -3 are markers of this test for "either of two tables". In contrast,
        // -1 is the real return value for a range that cannot be coded.
        if (c.table == -2) {
            EXPECT_TRUE(t == 16 || t == 24) << t;
        } else if (c.table == -3) {
            EXPECT_TRUE(t == 23 || t == 31) << t;
        } else {
            EXPECT_EQ(t, c.table);
        }
        if (c.bits >= 0) {
            EXPECT_EQ(bits, c.bits);
        }
    }
}

TEST(RegionSplit, FortyFourKilohertzLimits) {
    auto st = make_state(44100);
    const uint8_t* rs = st->huffman.region_split;
    // For a count of big values bv, entry bv - 2 holds the region 0 count and entry bv - 1 the
    // region 1 count. Each stored count is one less than the number of bands.
    EXPECT_EQ(rs[574], 6);  // 576 big values: row 22 (6, 7)
    EXPECT_EQ(rs[575], 7);
    EXPECT_EQ(st->huffman.huffman_chooser, &pick_huffman_table);
    // Every entry keeps regions 0 and 1 inside the big values whenever a smaller split fits.
    for (int i = 2; i <= 576; i += 2) {
        const int r0 = rs[i - 2], r1 = rs[i - 1];
        EXPECT_LE(r0, 6);
        EXPECT_LE(r1, 7);
        // When even the first band is longer than the big values, no split fits and the bound
        // cannot hold.
        if (st->sfb_bounds.long_edges[1] <= i) {
            EXPECT_LE(st->sfb_bounds.long_edges[r0 + 1], i) << i;
        }
    }
    EXPECT_EQ(rs[0], 0);
    EXPECT_EQ(rs[1], 0);
}

TEST(CountGranuleBits, RegionsAndCount1Edges) {
    auto st = make_state(44100);
    GranuleCoding g;
    NoiseCache cache{};

    layout_granule(st.get(), &g, 0);
    // A stale value, to show that an empty granule overwrites the cached band with 0.
    cache.count1_band = 9;
    EXPECT_EQ(count_granule_bits(st.get(), &g, &cache), 0);
    EXPECT_EQ(g.count1_end, 0);
    EXPECT_EQ(g.big_values, 0);
    EXPECT_EQ(g.count1table_select, 0);
    EXPECT_EQ(cache.count1_band, 0);

    // Only zeros and ones: count1 reaches line 0 when count1_end is a multiple of 4.
    for (int end : {200, 202}) {
        layout_granule(st.get(), &g, 0);
        for (int i = 0; i < end; ++i) g.quantized[i] = (i * 7 + 3) % 5 == 0;
        // Makes the last line nonzero, so that count1_end is exactly this end.
        g.quantized[end - 1] = 1;
        const int bits = count_granule_bits(st.get(), &g, nullptr);
        EXPECT_EQ(g.count1_end, end);
        EXPECT_EQ(g.big_values, end % 4);
        int ref = 0;
        EXPECT_EQ(g.table_select[0], end % 4 ? ref_pick(g.quantized, 0, 2, &ref) : 0);
        EXPECT_EQ(bits, ref + g.count1_region_bits);
    }

    // A granule with big values: regions follow region_split, the count is the regions' cost.
    layout_granule(st.get(), &g, 0);
    for (int i = 0; i < 300; ++i) g.quantized[i] = (i < 100) ? 9 - i % 10 : (i < 200 ? i % 3 : i % 2);
    g.quantized[51] = 40;
    const int bits = count_granule_bits(st.get(), &g, &cache);
    const int32_t* le = st->sfb_bounds.long_edges;
    const int bv = g.big_values;
    EXPECT_EQ(g.region0_count, st->huffman.region_split[bv - 2]);
    EXPECT_EQ(g.region1_count, st->huffman.region_split[bv - 1]);
    // Region ends are band edges, cut at the big values because an edge may lie beyond them.
    // Region 2 can therefore be empty, and its table is then 0.
    const int a1 = std::min(bv, le[g.region0_count + 1]), a2 = std::min(bv, le[g.region0_count + g.region1_count + 2]);
    int ref = g.count1_region_bits;
    EXPECT_EQ(g.table_select[0], ref_pick(g.quantized, 0, a1, &ref));
    EXPECT_EQ(g.table_select[1], ref_pick(g.quantized, a1, a2, &ref));
    EXPECT_EQ(g.table_select[2], a2 < bv ? ref_pick(g.quantized, a2, bv, &ref) : 0);
    EXPECT_EQ(bits, ref);
    int band = 0;
    while (le[band] < bv) ++band;
    EXPECT_EQ(cache.count1_band, band);

    // Count1 table B only when strictly cheaper: (0,0,0,1) costs 5 bits in both tables.
    layout_granule(st.get(), &g, 0);
    // Two groups of (0,0,0,1) cost 5 bits each in either table, 10 in all, and the tie stays with
    // table A.
    g.quantized[3] = g.quantized[7] = 1;
    count_granule_bits(st.get(), &g, nullptr);
    EXPECT_EQ(huffman_tables[32].lengths[1], huffman_tables[33].lengths[1]);
    EXPECT_EQ(g.count1_region_bits, 10);
    EXPECT_EQ(g.count1table_select, 0);
    for (int i = 0; i < 8; ++i) g.quantized[i] = 1;  // (1,1,1,1): A 10, B 8
    count_granule_bits(st.get(), &g, nullptr);
    EXPECT_EQ(g.count1table_select, 1);
    EXPECT_EQ(g.count1_region_bits, 16);

    // Short and start blocks: fixed region starts, count1_band 0.
    for (int bt : {2, 1}) {
        layout_granule(st.get(), &g, bt);
        for (int i = 0; i < 120; ++i) g.quantized[i] = i < 36 ? 2 : 6;
        const int b = count_granule_bits(st.get(), &g, &cache);
        EXPECT_EQ(g.big_values, 120);
        int r = 0;
        EXPECT_EQ(g.table_select[0], ref_pick(g.quantized, 0, 36, &r));
        EXPECT_EQ(g.table_select[1], ref_pick(g.quantized, 36, 120, &r));
        EXPECT_EQ(g.table_select[2], 0);
        EXPECT_EQ(b, r);
        EXPECT_EQ(cache.count1_band, 0);
    }

    // A value beyond QUANT_MAX makes the granule uncodable without leaving -1 in a field.
    layout_granule(st.get(), &g, 0);
    g.quantized[0] = QUANT_MAX + 1;
    // The chooser sets the count to BITS_INFINITE, but other costs may still be added, so the
    // total is compared with at least.
    EXPECT_GE(count_granule_bits(st.get(), &g, nullptr), BITS_INFINITE);
    for (int r = 0; r < 3; ++r) EXPECT_GE(g.table_select[r], 0);
}

// The division search never costs more, and what it settles on is what its tables cost.
TEST(SearchRegionDivision, NeverWorseAndSelfConsistent) {
    std::mt19937 rng(11);
    int improved = 0;
    // One rate has two granules per frame and the other one, which selects different fixed region
    // ends for short blocks.
    for (int rate : {44100, 22050}) {
        auto st = make_state(rate);
        for (int trial = 0; trial < 60; ++trial) {
            GranuleCoding g;
            const int bt = trial % 4;
            layout_granule(st.get(), &g, bt);
            const int end = 40 + int(rng() % 500);
            for (int i = 0; i < end; ++i) {
                const float f = float(end - i) / float(end);
                const int m = int(1 + 20 * f * f * f);
                g.quantized[i] = int32_t(rng() % uint32_t(m + 1)) * (rng() % 3 != 0);
            }
            // Keeps the search out of the count, so that the baseline is the plain split. It has
            // to be reset in each trial because the end of the loop body sets it to 2.
            st->cfg.huffman_search = 0;
            g.part2_3_length = count_granule_bits(st.get(), &g, nullptr);
            const int before = g.part2_3_length;
            search_region_division(st.get(), &g);
            EXPECT_LE(g.part2_3_length, before);
            improved += g.part2_3_length < before;
            // Recount the settled layout with plain costs.
            const int32_t* le = st->sfb_bounds.long_edges;
            int a1, a2;
            // Region ends by block type: short blocks have a fixed end and an empty region 2,
            // types 1 and 3 take region 0 from its count and let region 1 run to the end, and long
            // blocks use both counts.
            if (bt == 2 && st->cfg.gr_per_frame == 2) a1 = le[8], a2 = g.big_values;
            else if (bt == 2) a1 = 3 * st->sfb_bounds.short_edges[3], a2 = g.big_values;
            else a1 = le[g.region0_count + 1], a2 = bt == 0 ? le[g.region0_count + g.region1_count + 2] : 576;
            a1 = std::min(a1, g.big_values);
            a2 = std::min(a2, g.big_values);
            int cost = ref_cost(g.table_select[0], g.quantized, 0, a1) + ref_cost(g.table_select[1], g.quantized, a1, a2) +
                       ref_cost(g.table_select[2], g.quantized, a2, g.big_values);
            int c1 = 0;
            for (int i = g.big_values; i < g.count1_end; i += 4) {
                // The first value of the four is the highest bit: (1,0,0,1) gives index 9. The
                // search may move big_values, so the count1 cost is summed again from there.
                const int p = 8 * g.quantized[i] + 4 * g.quantized[i + 1] + 2 * g.quantized[i + 2] + g.quantized[i + 3];
                c1 += huffman_tables[32 + g.count1table_select].lengths[p];
            }
            EXPECT_EQ(c1, g.count1_region_bits);
            EXPECT_EQ(cost + c1, g.part2_3_length) << "rate " << rate << " trial " << trial;
            EXPECT_EQ((g.count1_end - g.big_values) % 4, 0);
            // With the search inside the count the result is the same.
            st->cfg.huffman_search = 2;
            // A copy is recounted, leaving the settled fields of g as the expected result.
            GranuleCoding h = g;
            EXPECT_EQ(count_granule_bits(st.get(), &h, nullptr), g.part2_3_length);
        }
    }
    // A search that changed nothing would pass the checks above, so some of the 120 trials must
    // gain bits.
    EXPECT_GT(improved, 10);
}

}  // namespace

namespace {

// Random granules of every shape the loops make: decaying spectra of small values, escapes up to
// the largest codable value, only zeros and ones, and silence.
void random_granule(std::mt19937& rng, GranuleCoding* g, int shape) {
    // An even end from 2 to 576, or 0 for the silent shape.
    const int end = shape == 3 ? 0 : 2 + 2 * int(rng() % 288);
    const int top = shape == 0 ? 20 : shape == 1 ? QUANT_MAX : 1;
    for (int i = 0; i < 576; ++i) g->quantized[i] = 0;
    for (int i = 0; i < end; ++i) {
        const float f = float(end - i) / float(end);
        // The limit falls with the fourth power of the distance from the end, and is held at 1 so
        // that the tail still mixes zeros and ones.
        const int m = std::max(1, int(top * f * f * f * f));
        g->quantized[i] = int32_t(rng() % uint32_t(m + 1)) * (rng() % 4 != 0);
    }
    // Places the largest value anywhere before the end, even in the tail of small values, where
    // one expensive escape makes the region boundaries matter most.
    if (shape == 1 && end > 0 && rng() % 3 == 0) g->quantized[rng() % end] = QUANT_MAX;
}

}  // namespace

// The band-summed division search settles on exactly the fields of the search that chooses a
// table for every candidate region.
TEST(SearchRegionDivision, BandSumsMatchTheReferenceSearch) {
    std::mt19937 rng(26);
    for (int rate : {44100, 32000, 22050, 8000}) {
        auto st = make_state(rate);
        // The count must not search on its own, or both searches would start from an already
        // settled division.
        st->cfg.huffman_search = 0;
        for (int trial = 0; trial < 400; ++trial) {
            GranuleCoding g;
            layout_granule(st.get(), &g, 0);
            random_granule(rng, &g, trial % 4);
            g.part2_3_length = count_granule_bits(st.get(), &g, nullptr);
            // Copied after the count, so that both searches start from identical fields.
            GranuleCoding ref = g;
            search_region_division(st.get(), &g);
            search_region_division_reference(st.get(), &ref);
            SCOPED_TRACE(testing::Message() << "rate " << rate << " trial " << trial);
            EXPECT_EQ(g.part2_3_length, ref.part2_3_length);
            EXPECT_EQ(g.big_values, ref.big_values);
            EXPECT_EQ(g.count1_end, ref.count1_end);
            EXPECT_EQ(g.region0_count, ref.region0_count);
            EXPECT_EQ(g.region1_count, ref.region1_count);
            EXPECT_EQ(g.count1table_select, ref.count1table_select);
            EXPECT_EQ(g.count1_region_bits, ref.count1_region_bits);
            for (int r = 0; r < 3; ++r) EXPECT_EQ(g.table_select[r], ref.table_select[r]);
        }
    }
}

// The packed-sum chooser against the table-by-table one on random ranges of every value group,
// values up to one above the largest codable value.
TEST(PickHuffmanTable, PackedSumsMatchTheReferenceChooser) {
    std::mt19937 rng(7);
    std::vector<int32_t> v(576);
    const int tops[] = {1, 2, 3, 5, 7, 15, 16, 40, 1000, QUANT_MAX, QUANT_MAX + 1};
    for (int trial = 0; trial < 4000; ++trial) {
        const int top = tops[trial % 11];
        for (int32_t& x : v) x = int32_t(rng() % uint32_t(top + 1)) * (rng() % 3 != 0);
        // The start is at most 574 and the range has at least one pair, so the modulus is never
        // zero. The end is even and at most 576: from 574 it can only be 576.
        const int b = 2 * int(rng() % 288), e = b + 2 + 2 * int(rng() % ((576 - b) / 2));
        // Both choosers start from the same random count, so adding to it and replacing it by
        // BITS_INFINITE are both compared.
        int bits = int(rng() % 50), ref_bits = bits;
        ASSERT_EQ(pick_huffman_table(v.data(), b, e, &bits), pick_huffman_table_reference(v.data(), b, e, &ref_bits));
        ASSERT_EQ(bits, ref_bits);
    }
}
