// Quantization primitives shared by every rate-control loop: the power tables, the allowed
// distortion per scalefactor entry, |x|^(3/4) preparation, the quantizer with its rounding rule,
// noise measurement with its reuse cache, the noise comparison rules, and the spectrum clean-ups.
// Also the pieces of the constant-bitrate loop that the other loops share (bit split, gain search,
// noise-shaping search).
#pragma once
#include <cstdint>

#include "quantize/noise_cache.h"
#include "quantize/pow34.h"
#include "quantize/simd_kernels.h"

struct EncoderState;
struct GranuleCoding;
struct FrameSideInfo;
struct MaskingRatio;

constexpr int POWER_TABLE_SIZE = 8208;  // QUANT_MAX + 2
constexpr int QUANT_STEP_SIZE = 257;    // global gains 0 .. 256
constexpr int DEQUANT_STEP_SIZE = 374;  // band steps -116 .. 257
constexpr int DEQUANT_STEP_OFFSET = 116;

// Process-wide tables, filled once by init_quantizer and read-only afterwards.
extern float power_4_3[POWER_TABLE_SIZE];     // i^(4/3)
extern float round_adjust[POWER_TABLE_SIZE];  // rounding offset that rounds in the 4/3 domain
extern float quant_step[QUANT_STEP_SIZE];     // 2^(-0.1875 (g - 210))
extern float dequant_step[DEQUANT_STEP_SIZE]; // 2^((s - 210) / 4) at [s + 116]

// Quantizer working state of one encoder; the gain-search memory persists between frames.
struct QuantizerState {
    // Per channel (2 and 3: the early second-granule searches of channels 0 and 1, see
    // quantize/early_granule.h), the gain the last gain search ended with (180 at start) and the
    // first step of the next gain search (4 at start).
    int32_t gain_search_start[4];
    int32_t gain_search_step[4];
    float masking_lower;           // 10^(dB/10) of the current masking adjustment
    float ath_adjust_gain;         // the hearing-threshold gain of the frame being coded (from its analysis)
    float long_band_factor[22];    // multipliers of the allowed distortion per long band
    float short_band_factor[13];   // ... per short band
    // Per row (GranuleCoding::flag_row: the channel, or the item in the default VBR loop) and entry:
    // quantize with the coarser half-step rounding.
    int32_t half_step_flags[4][39];
    Power34Kernel power_3_4_kernel;
    QuantizeLinesKernel quantize_lines_kernel;  // chosen with the |x|^(3/4) kernel
    // The default VBR quantizer's step search (find_step or a vector form), chosen with it too.
    int (*find_step_kernel)(const float* spectrum, const float* power_3_4, float allowed, int n, int sf_min);
    int32_t tables_ready;
    struct EarlyGranule* early_granules;  // per channel, allocated with the first frame that uses them
};

// Summary of one noise measurement.
struct NoiseResult {
    float distortion_total;  // sum of the dB noise of the entries above their allowed distortion
    float noise_total;       // sum of the dB noise of all measured entries
    float noise_peak;        // largest dB noise (starts at -20)
    int32_t distorted_bands; // entries above their allowed distortion
    int32_t distortion_ssd;  // sum of squared tenth-dB excesses of those entries
    int32_t bits;            // part2_3_length of the measured quantization (set by the caller)
};

// ---- quantization and noise measurement ----

// Once per encoder, at parameter resolution: hearing threshold per band, power tables, region
// split, kernel choice and band factors.
void init_quantizer(EncoderState* st);
// Allowed noise energy of a band from its hearing-threshold energy, lowered by the adaptive gain.
float ath_allowed(float ath_adjust_gain, float ath_energy, float floor_db, float fixpoint);
// Allowed distortion per entry into `allowed`; sets nonzero_limit and band_audible. Returns the
// number of entries whose energy exceeds the hearing threshold.
int compute_allowed_distortion(EncoderState* st, const MaskingRatio* ratio, GranuleCoding* gc, float allowed[39]);
// The masking lowering the rate loop of the configured mode uses for a granule of this block type
// and (first VBR loop) perceptual entropy. The psychoacoustic model of the next frame reads the
// value of the frame's last granule and channel.
float granule_masking_lower(const EncoderState* st, int block_type, float pe);
// |x|^(3/4) of the granule into power_3_4[576]; 1 if there is energy to quantize, else 0 (and the
// quantized values are cleared).
int prepare_power_3_4(EncoderState* st, GranuleCoding* gc, float power_3_4[576]);
// Quantizes by runs of bands; `cache` (may be null) lets unchanged bands keep their values.
void quantize_granule(const float power_3_4[576], int32_t quantized[576], float istep, GranuleCoding* gc,
                      const NoiseCache* cache);
// The same with the given line-rounding kernel (quantize/simd_kernels.h) for the ordinary runs.
void quantize_granule(QuantizeLinesKernel quantize_lines, const float power_3_4[576], int32_t quantized[576],
                      float istep, GranuleCoding* gc, const NoiseCache* cache);
// Quantizes at the granule's gains and returns the Huffman bits, or BITS_INFINITE when a value
// would exceed QUANT_MAX (then nothing is quantized).
int quantize_and_count(EncoderState* st, const float power_3_4[576], GranuleCoding* gc, NoiseCache* cache);
// Noise per entry against the allowed distortion; fills `distortion` and `result` (a fresh record;
// the caller sets result->bits). Returns the number of distorted entries.
int measure_noise(const GranuleCoding* gc, const float allowed[39], float distortion[39], NoiseResult* result,
                  NoiseCache* cache);
// 1 if `cand` is a better quantization than `best` by rule `mode` (mode 8 rewrites cand's peak).
int compare_noise(int mode, const NoiseResult* best, NoiseResult* cand, const GranuleCoding* gc,
                  const float distortion[39]);
// Mid/side conversion of granule gr's two channels, in place.
void to_mid_side(FrameSideInfo* side_info, int gr);
// Zeroes quantized lines whose removal stays within the entry's unused noise budget and recounts.
void truncate_small_spectra(EncoderState* st, GranuleCoding* gc, const float allowed[39], float work[576]);
// Makes a finished granule fit `allowance` bits (part2_3_length + part2_bits): clips values to
// QUANT_MAX and zeroes the highest nonzero lines, and as a last resort its scalefactors. A no-op
// when it already fits.
void fit_granule_bits(EncoderState* st, int gr, int ch, int allowance);

// ---- loop pieces shared by the constant-bitrate, average-bitrate and first VBR loops ----

// Bit target per channel of granule gr into targets[2]; returns the granule's bit ceiling.
int granule_bit_targets(EncoderState* st, float pe[2][2], int targets[2], int mean_bits, int gr, int cbr);
// Moves bits from the side to the mid channel of a mid/side granule.
void shift_side_bits(int targets[2], float ms_ratio, int mean_bits, int max_bits);
// Binary search on the global gain for the target; remembers its end per channel. Returns bits.
int gain_search(EncoderState* st, GranuleCoding* gc, int target_bits, int ch, const float power_3_4[576]);
// Gain search followed by noise shaping. Returns the entries still above their allowed distortion
// (100 when noise shaping is off). `power_3_4` is working storage and is changed.
int outer_search(EncoderState* st, GranuleCoding* gc, const float allowed[39], float power_3_4[576], int ch,
                 int target_bits);
// The same with the given top-band masking setting in place of the encoder's.
int outer_search_with(EncoderState* st, GranuleCoding* gc, const float allowed[39], float power_3_4[576], int ch,
                      int target_bits, int top_band_masking);
// The half-step flags row of a granule.
int32_t* half_step_row(EncoderState* st, const GranuleCoding* gc);
// One amplification step with its scalefactor bookkeeping; 1 if the result can be tried.
int rebalance(EncoderState* st, GranuleCoding* w, const float distortion[39], float power_3_4[576], int refine);
void amplify_bands(EncoderState* st, GranuleCoding* w, const float distortion[39], float power_3_4[576], int refine);
void raise_scalefac_scale(EncoderState* st, GranuleCoding* w, float power_3_4[576]);
// 1 when no further subblock gain is possible.
int raise_subblock_gain(EncoderState* st, GranuleCoding* w, float power_3_4[576]);
