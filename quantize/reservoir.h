// Bit reservoir: the encoder's account of the main-data space that frames leave unused and later
// frames borrow through main_data_begin.
#pragma once
#include <cstdint>

struct EncoderState;
struct GranuleCoding;

// How many frames before its own a frame's main data may begin. A seeking decoder primes itself
// with frames before the target (libmpg123 with four) and drops what they decode; the frames the
// target's output depends on must then decode completely: the one before it, and with one
// granule per frame (MPEG-2 and 2.5) also the one before that. Those must find their main data
// within the primed frames, so it never begins more than 3 frames (MPEG-2 and 2.5: 2) back.
constexpr int RESERVOIR_REACH_FRAMES[2] = {2, 3};  // by granules per frame - 1

struct ReservoirState {
    int32_t ResvSize;         // bits in the reservoir; 0 after parameter resolution
    int32_t reservoir_limit;  // largest reservoir allowed for the current frame (multiple of 8)
    // Main-data bits of the frames before the current one, newest first; 0 before the first.
    int32_t recent_main_bits[2];
};

// Most bits the frame may use for main data (reservoir included); *mean_bits gets the bits per
// granule (all channels) this frame brings by itself. Uses the state's bitrate_index and padding.
int reservoir_frame_begin(EncoderState* st, int* mean_bits);
// Bits a granule should aim at and how many more it may borrow. `add_mean` is nonzero only for
// granule 1 of an MPEG-1 constant-bitrate frame (the loop asks before this frame's bits are in).
void reservoir_granule_budget(EncoderState* st, int mean_bits, int* target_bits, int* extra_bits, int add_mean);
// Takes a finished granule's bits (part2_3_length + part2_bits) out of the reservoir.
void reservoir_adjust(EncoderState* st, const GranuleCoding* gc);
// Puts the frame's own bits in and settles the stuffing (resv_drain_pre / resv_drain_post).
void reservoir_frame_end(EncoderState* st, int mean_bits);
// capacity[i] = reservoir_frame_begin at bitrate index i, for i = 1 .. max_bitrate_index, and
// when limit is given, limit[i] = the reservoir_limit at that index; leaves bitrate_index at
// max_bitrate_index. Entry 0 is not touched.
void frame_capacity_table(EncoderState* st, int capacity[15], int limit[15] = nullptr);
