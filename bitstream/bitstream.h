// Output bit buffer, header ring and frame formatting.
#pragma once
#include <cstdint>

struct EncoderState;

struct BitstreamState {
};

// Output bit buffer (the writer's interface used across the library).
int init_bit_buffer(EncoderState* st);  // 0, or -2 when the buffer cannot be allocated
void put_bits(EncoderState* st, uint32_t value, int nbits);
void append_filler_bytes(EncoderState* st, int value, int count);
void drain_into_ancillary(EncoderState* st, int nbits);
int compute_flush_bits(EncoderState* st);
void finish_bitstream(EncoderState* st);
int copy_frame_bytes(EncoderState* st, unsigned char* dest, int dest_size, int count_as_music);
