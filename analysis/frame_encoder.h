// Per-frame pipeline: turns one frame of buffered PCM into one Layer III frame.
#pragma once

#include "analysis/psy_model.h"

struct EncoderState;

// Psychoacoustic results of one frame, [granule][channel].
struct FramePsyResults {
    MaskingRatio ratio_lr[2][2];
    MaskingRatio ratio_ms[2][2];
    float total_energy[2][4];   // per granule: left, right, mid, side
    float ms_energy_ratio[2];   // side / (mid + side); 0.5 when not computed
    float pe_lr[2][2];
    float pe_ms[2][2];
    int block_type[2][2];
};

// samples_ch0/1 point at the start of the intake's frame buffer (576 x granules + 752 valid
// samples per channel; samples_ch1 is ignored for one coded channel). out_size is a real
// remaining capacity. Returns the bytes stored in out, or -1 when they do not fit.
int encode_frame(EncoderState* st, const float* samples_ch0, const float* samples_ch1, unsigned char* out,
                 int out_size);

// The steps of encode_frame that tests look at on their own.
void prime_filterbank(EncoderState* st, const float* const samples[2]);
void analyze_granules(EncoderState* st, const float* const samples[2], FramePsyResults* results);
void update_ath_scale(EncoderState* st);
void decide_stereo_mode(EncoderState* st, const FramePsyResults* results);
// Smooths the frame's perceptual entropy against its recent history (CBR and ABR only).
void smooth_perceptual_entropy(EncoderState* st, float pe_use[2][2]);
