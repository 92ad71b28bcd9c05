// Constants of the psychoacoustic model and the hearing threshold, built once per encoder.
#pragma once
#include <cstdint>
#include <cstring>

#include "encoder/log2_table.h"

struct EncoderConfig;
struct EncoderParams;
struct EncoderState;

constexpr int PSY_PARTITIONS_MAX = 64;
constexpr int PSY_LONG_BANDS = 22;
constexpr int PSY_SHORT_BANDS = 13;

// Hearing-threshold record of one encoder (allocated with the state).
struct AthState {
    int32_t adjust_enabled;        // loudness-driven lowering on; the value is its type
    float adjust_sensitivity;      // linear sensitivity of that lowering
    float ath_adjust_gain;         // current lowering factor, 1.0 = none
    float ath_adjust_cap;          // limit reached by the previous frame
    float ath_floor;               // lowest threshold in dB
    float long_ath[22];            // threshold energy per long scalefactor band
    float short_ath[13];           // per short band, times the band width
    float long_tail_ath[6];        // per sixth of long band 21
    float short_tail_ath[6];       // per sixth of short band 12, times the width of band 12
    float part_ath_long[64];       // per long-FFT partition
    float part_ath_short[64];      // per short-FFT partition
    float loudness_weight[512];    // equal-loudness weight per long-FFT line, summing to 1
};

// Critical-band partitions of one FFT length and their mapping onto scalefactor bands.
struct PartitionLayout {
    float partition_lowering[64];  // linear lowering of the masking threshold
    float partition_mask_cap[64];  // cap of the mask-to-energy ratio, times the line count
    float inv_line_counts[64];
    float part_demask[64];         // stereo demasking at the partition's centre
    float band_demask[22];         // stereo demasking at each band's lower edge
    float band_edge_weight[22];    // share of the band's last partition inside the band
    int32_t spread_range[64][2];   // first and last masker with a nonzero spreading value
    int32_t line_counts[64];
    int32_t band_mid_part[22];
    int32_t band_last_part[22];
    int32_t part_count;
    int32_t nbands;                // 22 or 13
    float* spread;                 // nonzero spreading values, row after row (owned)
    int32_t spread_offset[64];     // start of each row in `spread`
    int32_t spread_size;           // number of values in `spread`
    // The same values by masker: [masker][partition], zero outside each partition's range, so that
    // the vector forms read the values of neighbouring partitions for one masker in one load.
    float spread_by_masker[64][64];
};

struct PsyConstants {
    float fft_window[1024];
    float fft_window_short[128];   // first half of the symmetric short window
    PartitionLayout long_layout;
    PartitionLayout short_layout;
    PartitionLayout long_to_short_layout;  // long partitions mapped onto the short bands
    float attack_threshold[4];     // left, right, mid; side
    float temporal_decay;          // temporal masking carried from one short window to the next
    int32_t force_short_calc;      // analyse short windows even when no channel can switch
};

// Hearing threshold in dB for the configured formula.
float hearing_threshold_db(const EncoderConfig* cfg, float freq_hz);
// The threshold as an energy in the scale of the MDCT spectrum.
float ath_mdct(const EncoderConfig* cfg, float freq_hz);
float freq_to_bark(float freq_hz);
double stereo_demask(double bark);

// Base-2 logarithm of a positive float from the process-wide table (init_log2_table first).
inline float quick_log2(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    bits &= 0x7FFFFFFFu;
    const int e = static_cast<int>(bits >> 23);
    const uint32_t m = bits & 0x7FFFFFu;
    const uint32_t j = m >> 14;
    const float r = static_cast<float>(m & 0x3FFFu) * (1.0f / 16384.0f);
    return static_cast<float>(e - 127) + (1.0f - r) * log2_table[j] + r * log2_table[j + 1];
}

void init_partitions(PartitionLayout* layout, float sfreq, int fft_size, int mdct_size, int nbands,
                     const int32_t* band_edges);
void partition_bark_values(const PartitionLayout* layout, float sfreq, int fft_size,
                           float bval[64], float bval_width[64]);
// Builds the packed spreading rows; 0, or -1 when they cannot be allocated.
int init_spreading(PartitionLayout* layout, const float* bval, const float* bval_width,
                   const float* norm);
void init_fft_windows(PsyConstants* consts);

// Builds the model's constants and history (once per encoder; needs `ath` and `sfb_bounds`).
// 0, or -1 when memory cannot be had. Writes the resolved `ms_fix` back into the configuration.
int init_psy_model(EncoderParams* params);
// Hearing threshold per scalefactor band and tail part, from `sfb_bounds` and the configuration.
void compute_ath_bands(EncoderState* st);
// Releases what init_psy_model allocated (safe when nothing was); leaves `psy` null.
void psy_release(EncoderState* st);
