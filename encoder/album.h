// Album streams: each file is its own stream, but the encoder's view of the signal runs on across
// files. The intake keeps the last samples of the signal; the album flush keeps the first samples
// of the next file; the next stream start runs the analysis over both (its frames are dropped),
// so the new stream's first frames are coded with the real signal around them.
#pragma once
#include <cstdint>

#include "encoder/resample.h"

struct EncoderState;
struct EncoderParams;

// Samples of the signal kept before the next stream: the warm-up frames plus the 528 samples
// that stand in front of a stream's first sample.
constexpr int ALBUM_HISTORY = 4 * 576 + 528;
// Samples of the next file kept for the warm-up's look-ahead.
constexpr int ALBUM_HEAD = 1152;

struct AlbumState {
    float history[2][ALBUM_HISTORY];  // ring of the stream input, per output channel
    int32_t history_pos;              // next write position in the ring
    int32_t history_fill;             // valid samples in the ring
    float head[2][ALBUM_HEAD];        // the next file's first samples, as the frame buffer got them
    int32_t head_fill;
    int32_t post_roll;      // the intake is taking the next file's samples as end padding
    int32_t in_flush;       // the intake is taking the end padding
    int32_t warm_up_armed;  // the next stream start primes the analysis
    int32_t stream_flushed; // the stream's end padding is settled
    // A resampled album: the converter as the file boundary left it, and the outputs before the
    // boundary it still owed then (they open the next stream, inside its delay).
    int32_t converter_saved;
    int64_t converter_time[2];
    float converter_history[2][RESAMPLE_MAX_TAPS];
    int32_t owed_outputs;
    float stream_peak;      // largest |sample| of the stream's own input, 16-bit scale
    float album_peak;       // the same over every stream of the handle
};

// Called by the intake for the samples it just placed into the frame buffer at `at`.
void album_take_samples(EncoderState* st, const float* const at[2], int count);
// Delay and padding a player drops (the decoder's own delay included) and the sample count of
// the stream: exact once it is flushed, before that what the announced length will give.
// 1 when known, 0 when not (no length announced and no Info frame to correct it, a gapless
// sequence, or no resolved state).
int album_gapless_figures(const EncoderParams* h, uint32_t* start_drop, uint32_t* end_drop, uint64_t* length);
// Runs the warm-up frames of a new stream when the last flush armed them; their bytes are dropped.
void album_warm_up(EncoderState* st);
