// Psychoacoustic model: block switching, allowed masking per band and perceptual entropy.
#pragma once
#include <cstdint>

#include "analysis/fft.h"
#include "analysis/masking_spread.h"
#include "analysis/psy_setup.h"

struct EncoderState;
struct WorkerTeam;

struct BandValues {
    float long_bands[22];
    float short_bands[13][3];  // [band][window]
};

// What the quantizer receives per granule and channel, in the model's FFT energy scale.
struct MaskingRatio {
    BandValues threshold;  // allowed noise energy per band
    BandValues energy;     // signal energy per band
};

// Per-call working storage, kept in the state so that no call allocates.
struct PsyScratch {
    float hp[2][576];                 // high-passed granules of the coded channels
    float long_re[2][513];            // long spectra of the coded channels
    float long_im[2][513];
    float short_re[2][3][129];        // short spectra per coded channel and window
    float short_im[2][3][129];
    float energy[513];                // |X|^2 of the channel being analysed
    float eb[4][64];                  // partition energies per analysis channel
    float thr[4][64];                 // partition thresholds per analysis channel
    float fft_work[FFT_MAX_SIZE];
};

// Model history (carried across frames and files) with the model's constants.
struct PsyState {
    BandValues band_threshold[4];     // per analysis channel (left, right, mid, side)
    BandValues band_energy[4];
    float part_thr_prev[4][64];       // long partition thresholds of the last analysis
    float part_thr_prev2[4][64];      // ... and of the one before
    float subblock_peak[4][9];        // high-passed peaks of the last nine sub-blocks
    int32_t prev_attack[4];
    int32_t prev_block_type[2];
    float loudness_saved[2];
    float total_energy_saved[4];
    // Masking lowering that the rate loop of the previous frame used last (1 at the start).
    float masking_lower;

    PsyConstants consts;
    MaskingSpreadKernel spread_kernel;  // chosen from the processor's features
    MaskingFloorsKernel floors_kernel;
    // Shares each granule's long-block analysis among its channels; null: the calling thread alone.
    WorkerTeam* channel_team;
    FftPlan fft_long;
    FftPlan fft_short;
    float window_short_full[256];
    PsyScratch scratch;
};

// Analyses the 1024 samples at x[ch] (sample 576 * gr + 304 of each frame buffer) and returns
// the results of the previous call, the model working one granule ahead. Writes ratio_lr[gr][ch],
// in joint stereo ratio_ms[gr][0..1], pe_lr[ch], pe_ms[0..1], energy[0 .. analysis channels - 1],
// block_type[ch] and st->granule_loudness[gr][ch]. Always returns 0.
int psy_analyze_granule(EncoderState* st, const float* const x[2], int gr,
                        MaskingRatio ratio_lr[2][2], MaskingRatio ratio_ms[2][2], float pe_lr[2],
                        float pe_ms[2], float energy[4], int block_type[2]);

// Nonlinear addition of two masking contributions `dist` partitions apart.
float combine_masks(float m1, float m2, int dist, int d);
// Mid/side thresholds corrected for stereo unmasking; eb and thr are [left, right, mid, side].
void ms_masking_adjust(const float eb[4][64], float thr[4][64], const float* demask,
                       const float* ath, float ath_factor, float ms_fix, int n);
// Sums partition energies and thresholds into the layout's bands.
void partitions_to_bands(const PartitionLayout* layout, const float* eb, const float* thr,
                         float* en, float* th);
// Tonality index 0 (noise-like) .. 8 (tonal) per partition from mean and peak line energies.
void partition_tonality(const PartitionLayout* layout, const float* av, const float* mx,
                        int32_t* ix);
// Attack positions (0 none, 1..3) of analysis channel c from its high-passed granule; updates the
// sub-block history and returns 1 when the granule can stay long.
int detect_attacks(PsyState* ps, int c, const float* hp, int32_t attack[4], float pulse[3]);
// Perceptual entropy of one granule-channel.
float perceptual_entropy(const MaskingRatio* ratio, int block_type, float mask_lower);
