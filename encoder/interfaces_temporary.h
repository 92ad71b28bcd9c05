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

// Release of each subsystem's separate allocations inside the state (enc_close).
void info_tag_release(EncoderState* st);
void psy_release(EncoderState* st);

extern "C" {
// The finished VBR/Info frame: its size (nothing written when the buffer is smaller), 0 when none.
size_t enc_get_info_frame(EncoderParams* handle, unsigned char* buffer, size_t size);
}
