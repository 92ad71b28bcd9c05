// The four rate-control loops. Each quantizes every granule and channel of the current frame and
// leaves the frame's bitrate index, the quantized granules, the side information and the reservoir
// drain amounts in the state.
#pragma once

#include "analysis/psy_model.h"

struct EncoderState;

void cbr_loop(EncoderState* st, float pe[2][2], const float ms_energy_ratio[2], MaskingRatio ratio[2][2]);
void abr_loop(EncoderState* st, float pe[2][2], const float ms_energy_ratio[2], MaskingRatio ratio[2][2]);
void first_vbr_loop(EncoderState* st, float pe[2][2], const float ms_energy_ratio[2], MaskingRatio ratio[2][2]);
void second_vbr_loop(EncoderState* st, float pe[2][2], const float ms_energy_ratio[2], MaskingRatio ratio[2][2]);
