// Layer III Huffman code tables, table choice and bit counting.
#pragma once
#include <cstdint>

struct EncoderState;
struct GranuleCoding;
struct NoiseCache;

// One code table. Tables 1-15: `width_or_linbits` is the row length (largest value + 1);
// tables 16-31: the number of linbits, rows of 16 with 15 as the escape. Lengths include one
// sign bit per nonzero value; count1 codes (32, 33) are stored shifted left by the number of
// nonzero values. Tables 0 and 4 are empty; record 14 holds only lengths (table 16 plus one
// linbit per escape) and is written as table 16.
struct HuffmanTable {
    int32_t width_or_linbits;
    int32_t escape_max;
    const uint16_t* codes;
    const uint8_t* lengths;
};

extern const HuffmanTable huffman_tables[34];
// Packed lengths of two tables (upper half: first table, lower half: second).
extern const uint32_t pair_len_2_3[9];
extern const uint32_t pair_len_5_6[16];
extern const uint32_t pair_len_esc[256];   // tables 16 and 24, linbits not included
extern const uint32_t count1_len_pair[16]; // count1 tables A and B
// (region0 limit, region1 limit) by long band count.
extern const uint8_t region_split_limits[23][2];

// Chooses the table for values[begin .. end-1] (pairs) and adds their cost to *bits; returns -1
// and sets *bits to BITS_INFINITE when a value is above QUANT_MAX.
using HuffmanChooser = int (*)(const int32_t* values, int begin, int end, int* bits);

struct HuffmanState {
    HuffmanChooser huffman_chooser;  // installed by build_region_split
    // For an even count i of big values: [i-2] region0_count, [i-1] region1_count (long blocks).
    uint8_t region_split[576];
};

int pick_huffman_table(const int32_t* values, int begin, int end, int* bits);
#if defined(__x86_64__) || defined(_M_X64)
// The same choice with the AVX2 / AVX-512 pair sums (installed with those paths).
int pick_huffman_table_avx2(const int32_t* values, int begin, int end, int* bits);
int pick_huffman_table_avx512(const int32_t* values, int begin, int end, int* bits);
#endif
// The same rules costed table by table: the reference pick_huffman_table is tested against.
int pick_huffman_table_reference(const int32_t* values, int begin, int end, int* bits);
// Fills region_split from the state's band edges and installs the chooser.
void build_region_split(EncoderState* st);
// Huffman bits of the granule's quantized values; sets the region fields of the granule (the
// caller stores the result in part2_3_length). `cache` may be null.
int count_granule_bits(EncoderState* st, GranuleCoding* gc, NoiseCache* cache);
// Tries other region divisions and a shorter big-values region; rewrites the granule's Huffman
// fields when they save bits. Expects part2_3_length to hold the current count.
void search_region_division(EncoderState* st, GranuleCoding* gc);
// The same search with one table choice per candidate region: the reference of the band-summed
// search above, which must settle on the same fields.
void search_region_division_reference(EncoderState* st, GranuleCoding* gc);
