// temporary: declarations of calls into subsystems that are not built yet. Each group is
// replaced (and this header dropped) when that subsystem's own header lands.
#pragma once
#include <cstddef>
#include <cstdint>

#include "encoder/vorn.h"

struct EncoderState;

// Presets and quality levels: the preset dispatch (overwrite 1 = replace set values).
int run_preset(EncoderParams* handle, int n, int overwrite);

// ReplayGain analysis of the samples just placed into the frame buffer; 1 ok, 0 failure.
int rg_analyze(EncoderState* st, const float* left, const float* right, int count, int channels);
// Stores the stream's ReplayGain and peak results; called after the last copy-out of a flush.
void rg_finish(EncoderState* st);

// VBR/Info frame: reserves the placeholder frame at stream start; 0 or -1.
int info_tag_reserve(EncoderParams* handle);
// Enters the frame just formatted into the seek table.
void info_tag_add_frame(EncoderState* st);

// ID3: places the ID3v2 tag (stream start) or the ID3v1 tag (stream end) into the bit buffer.
// Returns the number of bytes placed, 0 when there is no tag.
int id3_stream_v2(EncoderParams* handle);
int id3_stream_v1(EncoderParams* handle);

// Release of each subsystem's separate allocations inside the state (enc_close).
void info_tag_release(EncoderState* st);
void id3_release(EncoderState* st);
void psy_release(EncoderState* st);

extern "C" {
// The finished VBR/Info frame: its size (nothing written when the buffer is smaller), 0 when none.
size_t enc_get_info_frame(EncoderParams* handle, unsigned char* buffer, size_t size);
// Tag writers: the tag size; with no buffer and size 0 the size needed; 0 when no tag is wanted.
size_t id3_render_v2(EncoderParams* handle, unsigned char* buffer, size_t size);
size_t id3_render_v1(EncoderParams* handle, unsigned char* buffer, size_t size);
}
