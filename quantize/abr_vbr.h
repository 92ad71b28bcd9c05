// The average-bitrate loop and the first (bit-searching) VBR loop. Both reuse the outer search of
// the constant-bitrate loop: ABR gives every granule a bit target derived from the requested mean
// bitrate and the perceptual entropy; the first VBR loop looks, per granule, for the fewest bits
// at which no band stays above its allowed distortion.
#pragma once
#include "quantize/granule.h"

struct EncoderState;
struct MaskingRatio;

// ---- average bitrate ----

// Bit target per granule and channel of the frame; *silence_bits is what a granule without
// audible content gets (never more than any target), *max_frame_bits the most bits the frame may
// use at the highest allowed bitrate. Leaves bitrate_index at 1.
void abr_bit_targets(EncoderState* st, float pe[2][2], const float ms_energy_ratio[2], int targets[2][2],
                     int* silence_bits, int* max_frame_bits);
// Lowest bitrate index from min_bitrate_index whose frame covers the reservoir deficit left by the
// frame's granules; the highest allowed index when none does. Sets bitrate_index and *mean_bits
// from the chosen index's reservoir_frame_begin.
int abr_choose_bitrate_index(EncoderState* st, int* mean_bits);
// The region-division search of every granule and channel of the frame, on up to four workers.
// Each item touches only its own granule, so the result does not depend on the worker count.
void abr_region_pass(EncoderState* st);

// Fits granule (gr, ch) into 4095 bits, into what its granule (*granule_left) and its frame
// (*frame_left) have left, then takes its bits out of the reservoir and out of both counts.
void spend_granule_bits(EncoderState* st, int gr, int ch, int* granule_left, int* frame_left);

// ---- first VBR loop ----

// Per-frame bit bounds and frame capacities. Runs init_granule_coding on every granule (once per
// frame).
void first_vbr_prepare(EncoderState* st, float pe[2][2], const float ms_energy_ratio[2], int capacity[15],
                       int min_bits[2][2], int max_bits[2][2]);
// Searches the fewest bits between lo and hi at which the outer search leaves no band distorted;
// keeps the best quantization found (or the last try when none passed).
void encode_granule_vbr(EncoderState* st, GranuleCoding* gc, const float allowed[SFB_ENTRIES], float power_3_4[576],
                        int ch, int lo, int hi);
// One round of the first VBR loop: quantizes every granule and channel within its bounds (and with
// the Huffman division search on, searches its division) and returns the bits the frame uses. A
// granule whose max_bits is 0 is coded as silence and costs nothing. Round 0 first computes each
// granule's allowed distortion into `allowed` and its audible bands into `bands`; `round` > 0
// keeps `allowed` as given and clears the scalefactor fields a previous round left.
int first_vbr_round(EncoderState* st, const MaskingRatio ratio[2][2], float allowed[2][2][SFB_ENTRIES],
                    int bands[2][2], const int min_bits[2][2], const int max_bits[2][2], int round);
// Relaxes a frame that does not fit: more allowed distortion towards the top bands, 10 % fewer
// bits per granule (never below min_bits).
void bit_pressure(EncoderState* st, float allowed[2][2][SFB_ENTRIES], const int min_bits[2][2], int max_bits[2][2]);
// Lowest bitrate index whose frame holds `used` bits (from 1 for a silent frame unless the minimum
// is strict), at most max_bitrate_index.
int first_vbr_bitrate_index(const EncoderState* st, const int capacity[15], int used, int silent);
