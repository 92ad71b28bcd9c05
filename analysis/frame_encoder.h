// Per-frame pipeline: turns one frame of buffered PCM into one Layer III frame.
#pragma once

struct EncoderState;

// samples_ch0/1 point at the start of the intake's frame buffer (576 x granules + 752 valid
// samples per channel; samples_ch1 is ignored for one coded channel). out_size is a real
// remaining capacity. Returns the bytes stored in out, or -1 when they do not fit.
int encode_frame(EncoderState* st, const float* samples_ch0, const float* samples_ch1, unsigned char* out,
                 int out_size);
