// Parameter resolution: helpers shared by its steps (enc_init_params itself is public).
#pragma once
#include <cstdint>

#include "encoder/messages.h"
#include "encoder/vorn.h"

struct EncoderState;

// Automatic lowpass of a constant or average bitrate (bitrate taken modulo 65536).
int lowpass_for_bitrate(int kbps);
// Automatic lowpass of a VBR quality q (0..9) with fraction frac, for VBR mode 1/4 or 2.
float lowpass_for_vbr_quality(int vbr_mode, int q, float frac);
// VBR compression ratio of an integer VBR quality (clamped to 0..9).
float compression_ratio_for_vbr_quality(int q);

// Turns the filter edges of the configuration into the 32 subband gains; aligns the edges to
// subband centres and drops a highpass too low to realise (with a warning).
void setup_polyphase_filter(EncoderState* st);

