// Per granule/channel coding record, frame side information and scalefactor band edges.
#pragma once
#include <cstdint>

struct EncoderState;

constexpr int GRANULE_BITS_MAX = 7680;
constexpr int CHANNEL_BITS_MAX = 4095;
constexpr int BITS_INFINITE = 100000;
constexpr int QUANT_MAX = 8206;
constexpr int SFB_ENTRIES = 39;

struct GranuleCoding {
    float spectrum[576];
    int32_t quantized[576];
    int32_t scalefac[SFB_ENTRIES];
    float power_3_4_max;
    int32_t part2_3_length;
    int32_t big_values;
    int32_t count1_end;
    int32_t global_gain;
    int32_t scalefac_compress;
    int32_t block_type;
    int32_t mixed_block_flag;
    int32_t table_select[3];
    int32_t subblock_gain[4];
    int32_t region0_count;
    int32_t region1_count;
    int32_t preflag;
    int32_t scalefac_scale;
    int32_t count1table_select;
    int32_t part2_bits;
    int32_t long_sfb_count;
    int32_t short_sfb_start;
    int32_t psy_long_count;
    int32_t sfb_count;
    int32_t psy_sfb_count;
    int32_t slen_split;
    int32_t band_width[SFB_ENTRIES];
    int32_t band_window[SFB_ENTRIES];
    int32_t count1_region_bits;
    const int32_t* lsf_partition;  // row of sfb_partition_counts (4 counts)
    int32_t slen[4];
    int32_t nonzero_limit;
    uint8_t band_audible[SFB_ENTRIES];
    // Row of the quantizer's half-step flags this granule's searches use (0 .. 3): one of its own, so
    // that the granules of a frame can be searched side by side.
    int32_t flag_row;
};

struct FrameSideInfo {
    GranuleCoding granules[2][2];  // [granule][channel]
    int32_t main_data_begin;
    int32_t private_bits;
    int32_t resv_drain_pre;
    int32_t resv_drain_post;
    int32_t scfsi[2][4];
};

struct SfbBounds {
    int32_t long_edges[23];
    int32_t short_edges[14];
    int32_t long_tail_edges[7];
    int32_t short_tail_edges[7];
};

struct SfbTableRow {
    int32_t long_edges[23];
    int32_t short_edges[14];
};

extern const SfbTableRow sfb_bounds_table[9];
extern const int32_t pretab[22];
extern const int32_t sfb_partition_counts[6][3][4];

// Fills `sfb_bounds` of the state for its output rate (row choice and tail edges).
void init_sfb_bounds(SfbBounds* bounds, int out_rate, int version, int frequency_index);
// Resets one granule record before a quantization loop works on it.
void init_granule_coding(EncoderState* st, GranuleCoding* gc);
// Zeroes the near-silent top lines of band 21 (short band 12 per window); the quantizer owns it.
void cut_high_silence(EncoderState* st, GranuleCoding* gc);
