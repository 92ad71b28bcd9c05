// ReplayGain loudness analysis: equal-loudness filter, 50 ms window levels, level histogram.
#pragma once
#include <cstdint>

#include "metadata/replaygain_filter.h"

struct EncoderState;

constexpr int RG_RATE_COUNT = 9;        // 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000
constexpr int RG_ORDER = 10;            // history kept in front of every filter buffer
constexpr int RG_YULE_ROW = 21;         // B0..B10, A0..A9
constexpr int RG_BUTTER_ROW = 5;        // b2, a2, b1, a1, b0
constexpr int RG_MAX_WINDOW = 2400;     // 50 ms at 48000 Hz
constexpr int RG_HISTOGRAM_BINS = 12000;  // 0.01 dB per bin
constexpr float RG_NO_WINDOW = -24601.0f;

extern const float RG_YULE_COEFFS[RG_RATE_COUNT][RG_YULE_ROW];
extern const float RG_BUTTER_COEFFS[RG_RATE_COUNT][RG_BUTTER_ROW];

struct ReplayGainState {
    // [0, 10): last input samples of the previous call; [10, 20): first samples of this call.
    float input_history[2][2 * RG_ORDER];
    // [0, 10): history; then the Yule output of the current window.
    float stage_buffer[2][RG_ORDER + RG_MAX_WINDOW];
    // [0, 10): history; then the Butterworth output of the current window.
    float output_buffer[2][RG_ORDER + RG_MAX_WINDOW];
    int32_t window_length;
    int32_t window_pos;
    double sum_left;
    double sum_right;
    int32_t rate_index;
    uint32_t level_histogram[RG_HISTOGRAM_BINS];
    uint32_t album_histogram[RG_HISTOGRAM_BINS];  // every finished stream since rg_init
    RgFilterKernel filter;  // chosen with the SIMD kernels; null: rg_filter_scalar
};

// Row of the coefficient tables for a sample rate, or -1.
int rg_rate_index(int rate);

// All four work on st->replay_gain (allocated with the handle).

// 1, or 0 for an unsupported rate or a missing analysis block.
int rg_init(EncoderState* st, int rate);

// Analyses count samples per channel (channels 1: left is used for both). 1 on success, 0 on failure.
int rg_analyze(EncoderState* st, const float* left, const float* right, int count, int channels);

// Title gain in dB relative to the reference level, or RG_NO_WINDOW when no window completed.
// Resets the histogram and the filter histories for the next stream.
float rg_title_gain(EncoderState* st);

// Album gain in tenths of dB from the windows of every stream finished since rg_init, 0 when
// there are none.
int rg_album_gain(const EncoderState* st);
// The same in dB (0.01 dB steps), RG_NO_WINDOW when there are no windows.
float rg_album_gain_db(const EncoderState* st);

// End of stream: stores radio_gain (tenths of dB), and with peak analysis the clip gain change and
// clip scale, in the encoder state.
void rg_finish(EncoderState* st);
