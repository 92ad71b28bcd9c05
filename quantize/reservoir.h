// Bit reservoir: the encoder's account of the main-data space that frames leave unused and later
// frames borrow through main_data_begin.
#pragma once
#include <cstdint>

struct EncoderState;
struct GranuleCoding;

struct ReservoirState {
    int32_t ResvSize;         // bits in the reservoir; 0 after parameter resolution
    int32_t reservoir_limit;  // largest reservoir allowed for the current frame (multiple of 8)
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
// capacity[i] = reservoir_frame_begin at bitrate index i, for i = 1 .. max_bitrate_index; leaves
// bitrate_index at max_bitrate_index. Entry 0 is not touched.
void frame_capacity_table(EncoderState* st, int capacity[15]);
