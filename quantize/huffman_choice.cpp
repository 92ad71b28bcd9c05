// Huffman table choice, region division and bit counting of a quantized granule.
// These run inside every step of the gain searches, so they only read fixed tables and the
// granule itself: no allocation, one pass per candidate pair of tables where possible.
#include "quantize/huffman.h"

#include "encoder/state.h"
#include "quantize/granule.h"
#include "quantize/noise_cache.h"
#include "quantize/pow34.h"
#include "quantize/simd_kernels.h"

const uint8_t region_split_limits[23][2] = {
    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 3}, {2, 3},
    {3, 4}, {3, 4}, {3, 4}, {4, 5}, {4, 5}, {4, 6}, {5, 6}, {5, 6}, {5, 7}, {6, 7}, {6, 7},
};

namespace {

inline int32_t largest_value(const int32_t* v, int begin, int end) {
    int32_t m = 0;
    for (int i = begin; i < end; ++i) m = v[i] > m ? v[i] : m;
    return m;
}

// Sum of one table's lengths over the pairs, rows of `width`.
inline int pair_cost(const uint8_t* len, int width, const int32_t* v, int begin, int end) {
    int sum = 0;
    for (int i = begin; i < end; i += 2) sum += len[v[i] * width + v[i + 1]];
    return sum;
}

// Tables 2/3 or 5/6 costed together through their packed lengths.
inline int choose_packed_pair(const uint32_t* packed, int t, const int32_t* v, int begin, int end,
                              int* bits) {
    const int width = huffman_tables[t].width_or_linbits;
    uint32_t sum = 0;
    for (int i = begin; i < end; i += 2) sum += packed[v[i] * width + v[i + 1]];
    const int first = int(sum >> 16), second = int(sum & 0xFFFF);
    if (second < first) {
        *bits += second;
        return t + 1;
    }
    *bits += first;
    return t;
}

// Three candidates t, t+1, t+2 with rows of `width` (16 for 13, 14, 15: record 14 is table 16
// with its linbit and is indexed like it). The reference form: three lookups per pair.
inline int choose_triple_plain(int t, int width, const int32_t* v, int begin, int end, int* bits) {
    const uint8_t* l0 = huffman_tables[t].lengths;
    const uint8_t* l1 = huffman_tables[t + 1].lengths;
    const uint8_t* l2 = huffman_tables[t + 2].lengths;
    int c0 = 0, c1 = 0, c2 = 0;
    for (int i = begin; i < end; i += 2) {
        const int idx = v[i] * width + v[i + 1];
        c0 += l0[idx];
        c1 += l1[idx];
        c2 += l2[idx];
    }
    int choice = t, cost = c0;
    if (c1 < cost) choice = t + 1, cost = c1;
    if (c2 < cost) choice = t + 2, cost = c2;
    *bits += cost;
    return choice;
}

// The three lengths of a pair in one word, 21 bits each (table t in the top field): no sum over a
// granule (at most 288 pairs of at most 2 x 19 + 2 bits) reaches a neighbouring field.
struct PackedTriples {
    uint64_t t7[36], t10[64], t13[256];
    uint32_t t1[4];  // table 1's lengths, widened for the pair-sum kernels
};

constexpr int TRIPLE_FIELD = 21;
constexpr uint64_t TRIPLE_MASK = (uint64_t(1) << TRIPLE_FIELD) - 1;

void pack_triple(uint64_t* out, int t, int n) {
    for (int i = 0; i < n; ++i)
        out[i] = (uint64_t(huffman_tables[t].lengths[i]) << (2 * TRIPLE_FIELD)) |
                 (uint64_t(huffman_tables[t + 1].lengths[i]) << TRIPLE_FIELD) | uint64_t(huffman_tables[t + 2].lengths[i]);
}

const PackedTriples& packed_triples() {
    static const PackedTriples p = [] {
        PackedTriples q{};
        pack_triple(q.t7, 7, 36);
        pack_triple(q.t10, 10, 64);
        pack_triple(q.t13, 13, 256);
        for (int i = 0; i < 4; ++i) q.t1[i] = huffman_tables[1].lengths[i];
        return q;
    }();
    return p;
}

// Cheapest of the three packed sums, ties to the lower table.
inline int choose_of_packed(int t, uint64_t sum, int* bits) {
    const int c0 = int(sum >> (2 * TRIPLE_FIELD)), c1 = int((sum >> TRIPLE_FIELD) & TRIPLE_MASK),
              c2 = int(sum & TRIPLE_MASK);
    int choice = t, cost = c0;
    if (c1 < cost) choice = t + 1, cost = c1;
    if (c2 < cost) choice = t + 2, cost = c2;
    *bits += cost;
    return choice;
}

inline uint64_t packed_sum(const uint64_t* packed, int width, const int32_t* v, int begin, int end) {
    uint64_t sum = 0;
    for (int i = begin; i < end; i += 2) sum += packed[v[i] * width + v[i + 1]];
    return sum;
}

inline int choose_triple(int t, int width, const int32_t* v, int begin, int end, int* bits) {
    const PackedTriples& p = packed_triples();
    const uint64_t* packed = t == 7 ? p.t7 : t == 10 ? p.t10 : p.t13;
    return choose_of_packed(t, packed_sum(packed, width, v, begin, end), bits);
}

inline int choose_escape(int m, const int32_t* v, int begin, int end, int* bits) {
    const int e = m - 15;
    int t2 = 24;
    while (huffman_tables[t2].escape_max < e) ++t2;
    int t1 = t2 - 8;
    while (huffman_tables[t1].escape_max < e) ++t1;
    const uint32_t linbits =
        (uint32_t(huffman_tables[t1].width_or_linbits) << 16) + uint32_t(huffman_tables[t2].width_or_linbits);
    uint32_t sum = 0;
    for (int i = begin; i < end; i += 2) {
        int x = v[i], y = v[i + 1];
        if (x >= 15) x = 15, sum += linbits;
        if (y >= 15) y = 15, sum += linbits;
        sum += pair_len_esc[x * 16 + y];
    }
    const int first = int(sum >> 16), second = int(sum & 0xFFFF);
    if (second < first) {
        *bits += second;
        return t2;
    }
    *bits += first;
    return t1;
}

inline HuffmanChooser chooser_of(const EncoderState* st) {
    return st->huffman.huffman_chooser ? st->huffman.huffman_chooser : pick_huffman_table;
}

// A failed choice (a value above QUANT_MAX) already made the count BITS_INFINITE; the field
// itself never holds -1.
inline int table_field(int t) { return t < 0 ? 0 : t; }

// The Huffman fields of a granule, copied cheaply while the division search tries variants.
struct Layout {
    int32_t part2_3_length, big_values, count1_end, table_select[3], region0_count, region1_count,
        count1table_select, count1_region_bits;
};

Layout load_layout(const GranuleCoding* g) {
    return Layout{g->part2_3_length,     g->big_values,         g->count1_end,
                  {g->table_select[0], g->table_select[1], g->table_select[2]},
                  g->region0_count,      g->region1_count,      g->count1table_select,
                  g->count1_region_bits};
}

void store_layout(GranuleCoding* g, const Layout& l) {
    g->part2_3_length = l.part2_3_length;
    g->big_values = l.big_values;
    g->count1_end = l.count1_end;
    for (int k = 0; k < 3; ++k) g->table_select[k] = l.table_select[k];
    g->region0_count = l.region0_count;
    g->region1_count = l.region1_count;
    g->count1table_select = l.count1table_select;
    g->count1_region_bits = l.count1_region_bits;
}

// Best first two regions for every value of region0_count + region1_count.
struct RegionBest {
    int bits[23], div[23], tab0[23], tab1[23];
};

// Tries every precomputed pair of first regions with a third region up to w's big values and
// keeps the cheapest in *g.
void apply_region_best(HuffmanChooser pick, const int32_t* q, const int32_t* le, const RegionBest& rb,
                       const Layout& w, Layout* g) {
    for (int r2 = 2; r2 <= 22; ++r2) {
        const int a2 = le[r2];
        if (a2 >= w.big_values) break;
        int b = rb.bits[r2 - 2] + w.count1_region_bits;
        if (g->part2_3_length <= b) break;
        const int t2 = pick(q, a2, w.big_values, &b);
        if (b < g->part2_3_length) {
            *g = w;
            g->part2_3_length = b;
            g->region0_count = rb.div[r2 - 2];
            g->region1_count = r2 - 2 - rb.div[r2 - 2];
            g->table_select[0] = table_field(rb.tab0[r2 - 2]);
            g->table_select[1] = table_field(rb.tab1[r2 - 2]);
            g->table_select[2] = table_field(t2);
        }
    }
}

// ---- the division search over whole bands ----
//
// Every candidate region of the division search starts and (but for the last one) ends on a long
// band edge, so the table costs of each band are summed once per family of tables and a region's
// cost is a difference of prefix sums. A band takes part in a family's sums only when its values
// fit that family; a region of that family holds only such bands.

enum Family { FAM_ZERO, FAM_1, FAM_2_3, FAM_5_6, FAM_7, FAM_10, FAM_13, FAM_ESC };

inline int family_of(int32_t m) {
    return m == 0 ? FAM_ZERO : m == 1 ? FAM_1 : m == 2 ? FAM_2_3 : m == 3 ? FAM_5_6 : m <= 5 ? FAM_7 : m <= 7 ? FAM_10
           : m <= 15 ? FAM_13 : FAM_ESC;
}

struct RangeSums {
    uint32_t c1, p23, p56, esc;
    int32_t nesc;
    uint64_t t7, t10, t13;
};

inline void add_sums(RangeSums& a, const RangeSums& b) {
    a.c1 += b.c1, a.p23 += b.p23, a.p56 += b.p56, a.esc += b.esc, a.nesc += b.nesc;
    a.t7 += b.t7, a.t10 += b.t10, a.t13 += b.t13;
}

inline RangeSums diff_sums(const RangeSums& hi, const RangeSums& lo) {
    return RangeSums{hi.c1 - lo.c1,   hi.p23 - lo.p23, hi.p56 - lo.p56, hi.esc - lo.esc,
                     hi.nesc - lo.nesc, hi.t7 - lo.t7,  hi.t10 - lo.t10, hi.t13 - lo.t13};
}

// Sums of lines [begin, end) for every family its values fit; *max_out gets their largest value.
RangeSums range_sums(const int32_t* v, int begin, int end, int32_t* max_out) {
    const int32_t m = largest_value(v, begin, end);
    *max_out = m;
    RangeSums r{};
    const int f = family_of(m);
    const PackedTriples& pt = packed_triples();
    const uint8_t* l1 = huffman_tables[1].lengths;
    for (int i = begin; i < end; i += 2) {
        const int32_t x = v[i], y = v[i + 1];
        if (f <= FAM_1) r.c1 += l1[x * 2 + y];
        if (f <= FAM_2_3) r.p23 += pair_len_2_3[x * 3 + y];
        if (f <= FAM_5_6) r.p56 += pair_len_5_6[x * 4 + y];
        if (f <= FAM_7) r.t7 += pt.t7[x * 6 + y];
        if (f <= FAM_10) r.t10 += pt.t10[x * 8 + y];
        if (f <= FAM_13) r.t13 += pt.t13[x * 16 + y];
        const int32_t ex = x >= 15 ? 15 : x, ey = y >= 15 ? 15 : y;
        r.nesc += (x >= 15) + (y >= 15);
        r.esc += pair_len_esc[ex * 16 + ey];
    }
    return r;
}

// The choice pick_huffman_table makes for a range with largest value m and these sums.
int choose_from_sums(int32_t m, const RangeSums& s, int* bits) {
    switch (family_of(m)) {
        case FAM_ZERO: return 0;
        case FAM_1: *bits += int(s.c1); return 1;
        case FAM_2_3:
        case FAM_5_6: {
            const uint32_t sum = m == 2 ? s.p23 : s.p56;
            const int t = m == 2 ? 2 : 5;
            const int first = int(sum >> 16), second = int(sum & 0xFFFF);
            if (second < first) {
                *bits += second;
                return t + 1;
            }
            *bits += first;
            return t;
        }
        case FAM_7: return choose_of_packed(7, s.t7, bits);
        case FAM_10: return choose_of_packed(10, s.t10, bits);
        case FAM_13: return choose_of_packed(13, s.t13, bits);
        default: break;
    }
    if (m > QUANT_MAX) {
        *bits = BITS_INFINITE;
        return -1;
    }
    const int e = m - 15;
    int t2 = 24;
    while (huffman_tables[t2].escape_max < e) ++t2;
    int t1 = t2 - 8;
    while (huffman_tables[t1].escape_max < e) ++t1;
    const int first = int(s.esc >> 16) + s.nesc * huffman_tables[t1].width_or_linbits;
    const int second = int(s.esc & 0xFFFF) + s.nesc * huffman_tables[t2].width_or_linbits;
    if (second < first) {
        *bits += second;
        return t2;
    }
    *bits += first;
    return t1;
}

// Prefix sums over the whole long bands below `limit`: prefix[k] covers bands 0 .. k-1.
struct BandTable {
    int bands;  // whole bands below the limit
    int32_t max[22];
    RangeSums prefix[23];
};

void build_band_table(const int32_t* q, const int32_t* le, int limit, BandTable* t) {
    t->bands = 0;
    t->prefix[0] = RangeSums{};
    while (t->bands < 22 && le[t->bands + 1] <= limit) {
        const int k = t->bands;
        t->prefix[k + 1] = t->prefix[k];
        add_sums(t->prefix[k + 1], range_sums(q, le[k], le[k + 1], &t->max[k]));
        t->bands = k + 1;
    }
}

// The choice for bands [b1, b2) and then lines [tail_begin, tail_end) summed in `tail`.
inline int choose_bands(const BandTable& t, int b1, int b2, int32_t m, const RangeSums* tail, int* bits) {
    RangeSums s = diff_sums(t.prefix[b2], t.prefix[b1]);
    if (tail) add_sums(s, *tail);
    return choose_from_sums(m, s, bits);
}

// apply_region_best with the last region's costs from the band table and the partial band.
void apply_region_best_banded(const BandTable& bt, const int32_t* q, const int32_t* le, const RegionBest& rb,
                              const Layout& w, Layout* g) {
    // Whole bands below w's big values, then the lines of the partial band.
    int kb = 0;
    while (kb < bt.bands && le[kb + 1] <= w.big_values) ++kb;
    int32_t tail_max = 0;
    const RangeSums tail = range_sums(q, le[kb], w.big_values, &tail_max);
    int32_t suffix_max[23];
    suffix_max[kb] = tail_max;
    for (int k = kb - 1; k >= 0; --k) suffix_max[k] = bt.max[k] > suffix_max[k + 1] ? bt.max[k] : suffix_max[k + 1];
    for (int r2 = 2; r2 <= 22; ++r2) {
        const int a2 = le[r2];
        if (a2 >= w.big_values) break;
        int b = rb.bits[r2 - 2] + w.count1_region_bits;
        if (g->part2_3_length <= b) break;
        const int t2 = choose_bands(bt, r2, kb, suffix_max[r2], &tail, &b);
        if (b < g->part2_3_length) {
            *g = w;
            g->part2_3_length = b;
            g->region0_count = rb.div[r2 - 2];
            g->region1_count = r2 - 2 - rb.div[r2 - 2];
            g->table_select[0] = table_field(rb.tab0[r2 - 2]);
            g->table_select[1] = table_field(rb.tab1[r2 - 2]);
            g->table_select[2] = table_field(t2);
        }
    }
}

}  // namespace

int pick_huffman_table_reference(const int32_t* v, int begin, int end, int* bits) {
    const int32_t m = largest_value(v, begin, end);
    if (m == 0) return 0;
    if (m == 1) {
        *bits += pair_cost(huffman_tables[1].lengths, 2, v, begin, end);
        return 1;
    }
    if (m <= 3) {
        return m == 2 ? choose_packed_pair(pair_len_2_3, 2, v, begin, end, bits)
                      : choose_packed_pair(pair_len_5_6, 5, v, begin, end, bits);
    }
    if (m <= 15) {
        if (m <= 5) return choose_triple_plain(7, 6, v, begin, end, bits);
        if (m <= 7) return choose_triple_plain(10, 8, v, begin, end, bits);
        return choose_triple_plain(13, 16, v, begin, end, bits);
    }
    if (m > QUANT_MAX) {
        *bits = BITS_INFINITE;
        return -1;
    }
    return choose_escape(m, v, begin, end, bits);
}

namespace {

// The rules of pick_huffman_table_reference over one set of pair-sum kernels.
inline int pick_with(const PairSumKernels& k, const int32_t* v, int begin, int end, int* bits) {
    const int32_t m = k.largest(v, begin, end);
    if (m == 0) return 0;
    const PackedTriples& p = packed_triples();
    if (m == 1) {
        *bits += int(k.sum32(p.t1, 2, v, begin, end));
        return 1;
    }
    if (m <= 3) {
        const uint32_t sum = m == 2 ? k.sum32(pair_len_2_3, 3, v, begin, end) : k.sum32(pair_len_5_6, 4, v, begin, end);
        const int t = m == 2 ? 2 : 5;
        const int first = int(sum >> 16), second = int(sum & 0xFFFF);
        if (second < first) {
            *bits += second;
            return t + 1;
        }
        *bits += first;
        return t;
    }
    if (m <= 15) {
        if (m <= 5) return choose_of_packed(7, k.sum64(p.t7, 6, v, begin, end), bits);
        if (m <= 7) return choose_of_packed(10, k.sum64(p.t10, 8, v, begin, end), bits);
        return choose_of_packed(13, k.sum64(p.t13, 16, v, begin, end), bits);
    }
    if (m > QUANT_MAX) {
        *bits = BITS_INFINITE;
        return -1;
    }
    const int e = m - 15;
    int t2 = 24;
    while (huffman_tables[t2].escape_max < e) ++t2;
    int t1 = t2 - 8;
    while (huffman_tables[t1].escape_max < e) ++t1;
    int32_t escapes = 0;
    const uint32_t sum = k.sum_escape(pair_len_esc, v, begin, end, &escapes);
    // Each half stays below 2^16, so the linbits add per half as in the packed reference.
    const int first = int(sum >> 16) + escapes * huffman_tables[t1].width_or_linbits;
    const int second = int(sum & 0xFFFF) + escapes * huffman_tables[t2].width_or_linbits;
    if (second < first) {
        *bits += second;
        return t2;
    }
    *bits += first;
    return t1;
}

inline bool is_standard_chooser(HuffmanChooser c) {
#ifdef VORN_HAVE_X86_KERNELS
    if (c == pick_huffman_table_avx2 || c == pick_huffman_table_avx512) return true;
#endif
    return c == pick_huffman_table;
}

}  // namespace

int pick_huffman_table(const int32_t* v, int begin, int end, int* bits) {
    return pick_with(pair_sums_baseline, v, begin, end, bits);
}

#ifdef VORN_HAVE_X86_KERNELS
int pick_huffman_table_avx2(const int32_t* v, int begin, int end, int* bits) {
    return pick_with(pair_sums_avx2, v, begin, end, bits);
}
int pick_huffman_table_avx512(const int32_t* v, int begin, int end, int* bits) {
    return pick_with(pair_sums_avx512, v, begin, end, bits);
}
#endif

void build_region_split(EncoderState* st) {
    const int32_t* le = st->sfb_bounds.long_edges;
    uint8_t* rs = st->huffman.region_split;
    for (int i = 2; i <= 576; i += 2) {
        int n = 1;
        while (n < 22 && le[n] < i) ++n;
        const int lim0 = region_split_limits[n][0], lim1 = region_split_limits[n][1];
        int r0 = lim0;
        while (r0 >= 0 && le[r0 + 1] > i) --r0;
        if (r0 < 0) r0 = lim0;
        int r1 = lim1;
        while (r1 >= 0 && le[r0 + r1 + 2] > i) --r1;
        if (r1 < 0) r1 = lim1;
        rs[i - 2] = uint8_t(r0);
        rs[i - 1] = uint8_t(r1);
    }
    st->huffman.huffman_chooser = pick_huffman_table;
}

int count_granule_bits(EncoderState* st, GranuleCoding* g, NoiseCache* cache) {
    const HuffmanChooser pick = chooser_of(st);
    const int32_t* q = g->quantized;
    const int32_t* le = st->sfb_bounds.long_edges;

    int i = ((g->nonzero_limit + 2) / 2) * 2;
    if (i > 576) i = 576;
    if (i < 0) i = 0;
    // Eight zeros at a time first; i stays even, so the pair loop ends where it would alone.
    while (i >= 8 && (q[i - 1] | q[i - 2] | q[i - 3] | q[i - 4] | q[i - 5] | q[i - 6] | q[i - 7] | q[i - 8]) == 0)
        i -= 8;
    while (i > 1 && q[i - 1] == 0 && q[i - 2] == 0) i -= 2;
    g->count1_end = i;

    uint32_t sums = 0;  // table A upper, table B lower
    while (i > 3) {
        const int32_t a = q[i - 4], b = q[i - 3], c = q[i - 2], d = q[i - 1];
        if (uint32_t(a | b | c | d) > 1u) break;
        sums += count1_len_pair[8 * a + 4 * b + 2 * c + d];
        i -= 4;
    }
    const int sum_a = int(sums >> 16), sum_b = int(sums & 0xFFFF);
    g->count1table_select = sum_b < sum_a ? 1 : 0;
    int bits = sum_b < sum_a ? sum_b : sum_a;
    g->count1_region_bits = bits;
    g->big_values = i;

    if (i > 0) {
        int a1, a2;
        g->table_select[2] = 0;
        if (g->block_type == 2) {
            a1 = 3 * st->sfb_bounds.short_edges[3];
            a2 = i;
        } else if (g->block_type == 0) {
            g->region0_count = st->huffman.region_split[i - 2];
            g->region1_count = st->huffman.region_split[i - 1];
            a1 = le[g->region0_count + 1];
            a2 = le[g->region0_count + g->region1_count + 2];
            if (a2 < i) g->table_select[2] = table_field(pick(q, a2, i, &bits));
        } else {
            g->region0_count = 7;
            g->region1_count = 13;
            a1 = le[8];
            a2 = i;
        }
        if (a1 > i) a1 = i;
        if (a2 > i) a2 = i;
        g->table_select[0] = a1 > 0 ? table_field(pick(q, 0, a1, &bits)) : 0;
        g->table_select[1] = a1 < a2 ? table_field(pick(q, a1, a2, &bits)) : 0;

        if (st->cfg.huffman_search == 2) {
            g->part2_3_length = bits;
            search_region_division(st, g);
            bits = g->part2_3_length;
        }
    } else {
        g->table_select[0] = g->table_select[1] = g->table_select[2] = 0;
    }

    // Also set when the granule has no big values, so a stale band from an earlier count
    // never survives into the quantizer's 0/1 shortcut.
    if (cache) {
        int band = 0;
        if (g->block_type == 0)
            while (band < 22 && le[band] < g->big_values) ++band;
        cache->count1_band = band;
    }
    return bits;
}

void search_region_division_reference(EncoderState* st, GranuleCoding* gc) {
    if (gc->block_type == 2 && st->cfg.gr_per_frame == 1) return;
    const HuffmanChooser pick = chooser_of(st);
    const int32_t* q = gc->quantized;
    const int32_t* le = st->sfb_bounds.long_edges;

    Layout g = load_layout(gc);
    const Layout w0 = g;
    RegionBest rb;

    if (gc->block_type == 0) {
        for (int k = 0; k < 23; ++k) rb.bits[k] = BITS_INFINITE, rb.div[k] = rb.tab0[k] = rb.tab1[k] = 0;
        for (int r0 = 0; r0 <= 15; ++r0) {
            const int a1 = le[r0 + 1];
            if (a1 >= w0.big_values) break;
            int b0 = 0;
            const int t0 = pick(q, 0, a1, &b0);
            for (int r1 = 0; r1 <= 7; ++r1) {
                const int a2 = le[r0 + r1 + 2];
                if (a2 >= w0.big_values) break;
                int b = b0;
                const int t1 = pick(q, a1, a2, &b);
                if (rb.bits[r0 + r1] > b) {
                    rb.bits[r0 + r1] = b;
                    rb.div[r0 + r1] = r0;
                    rb.tab0[r0 + r1] = t0;
                    rb.tab1[r0 + r1] = t1;
                }
            }
        }
        apply_region_best(pick, q, le, rb, w0, &g);
    }

    // Move the last big-values pair into the count1 region when it holds only 0 and 1.
    int i = w0.big_values;
    // (The two lines past count1_end are zero in a well-formed granule; checked so that a bad
    // record can never index past the count1 tables.)
    if (i > 0 && uint32_t(q[i - 2] | q[i - 1]) <= 1u && g.count1_end + 2 <= 576 &&
        uint32_t(q[g.count1_end] | q[g.count1_end + 1]) <= 1u) {
        i = g.count1_end + 2;
        Layout w = g;
        w.count1_end = i;
        uint32_t sums = 0;
        while (i > w.big_values) {
            sums += count1_len_pair[8 * q[i - 4] + 4 * q[i - 3] + 2 * q[i - 2] + q[i - 1]];
            i -= 4;
        }
        w.big_values = i;
        const int sum_a = int(sums >> 16), sum_b = int(sums & 0xFFFF);
        w.count1table_select = sum_b < sum_a ? 1 : 0;
        w.count1_region_bits = sum_b < sum_a ? sum_b : sum_a;

        if (gc->block_type == 0) {
            apply_region_best(pick, q, le, rb, w, &g);
        } else {
            w.part2_3_length = w.count1_region_bits;
            const int a1 = le[8] < i ? le[8] : i;
            w.table_select[0] = a1 > 0 ? table_field(pick(q, 0, a1, &w.part2_3_length)) : 0;
            w.table_select[1] = i > a1 ? table_field(pick(q, a1, i, &w.part2_3_length)) : 0;
            if (g.part2_3_length > w.part2_3_length) g = w;
        }
    }
    store_layout(gc, g);
}

void search_region_division(EncoderState* st, GranuleCoding* gc) {
    // Another chooser (or another block type) goes the plain way.
    if (!is_standard_chooser(chooser_of(st)) || gc->block_type != 0) {
        search_region_division_reference(st, gc);
        return;
    }
    const int32_t* q = gc->quantized;
    const int32_t* le = st->sfb_bounds.long_edges;

    Layout g = load_layout(gc);
    const Layout w0 = g;
    RegionBest rb;
    BandTable bt;
    build_band_table(q, le, w0.big_values, &bt);

    for (int k = 0; k < 23; ++k) rb.bits[k] = BITS_INFINITE, rb.div[k] = rb.tab0[k] = rb.tab1[k] = 0;
    int32_t m0 = 0;
    for (int r0 = 0; r0 <= 15; ++r0) {
        const int a1 = le[r0 + 1];
        if (a1 >= w0.big_values) break;
        if (bt.max[r0] > m0) m0 = bt.max[r0];
        int b0 = 0;
        const int t0 = choose_bands(bt, 0, r0 + 1, m0, nullptr, &b0);
        int32_t m1 = 0;
        for (int r1 = 0; r1 <= 7; ++r1) {
            const int a2 = le[r0 + r1 + 2];
            if (a2 >= w0.big_values) break;
            if (bt.max[r0 + r1 + 1] > m1) m1 = bt.max[r0 + r1 + 1];
            int b = b0;
            const int t1 = choose_bands(bt, r0 + 1, r0 + r1 + 2, m1, nullptr, &b);
            if (rb.bits[r0 + r1] > b) {
                rb.bits[r0 + r1] = b;
                rb.div[r0 + r1] = r0;
                rb.tab0[r0 + r1] = t0;
                rb.tab1[r0 + r1] = t1;
            }
        }
    }
    apply_region_best_banded(bt, q, le, rb, w0, &g);

    // Move the last big-values pair into the count1 region when it holds only 0 and 1.
    int i = w0.big_values;
    // (The two lines past count1_end are zero in a well-formed granule; checked so that a bad
    // record can never index past the count1 tables.)
    if (i > 0 && uint32_t(q[i - 2] | q[i - 1]) <= 1u && g.count1_end + 2 <= 576 &&
        uint32_t(q[g.count1_end] | q[g.count1_end + 1]) <= 1u) {
        i = g.count1_end + 2;
        Layout w = g;
        w.count1_end = i;
        uint32_t sums = 0;
        while (i > w.big_values) {
            sums += count1_len_pair[8 * q[i - 4] + 4 * q[i - 3] + 2 * q[i - 2] + q[i - 1]];
            i -= 4;
        }
        w.big_values = i;
        const int sum_a = int(sums >> 16), sum_b = int(sums & 0xFFFF);
        w.count1table_select = sum_b < sum_a ? 1 : 0;
        w.count1_region_bits = sum_b < sum_a ? sum_b : sum_a;
        apply_region_best_banded(bt, q, le, rb, w, &g);
    }
    store_layout(gc, g);
}
