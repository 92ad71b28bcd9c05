// temporary: replaced when the console and progress output land (the decode progress line).
#pragma once
#include <cstdint>

#include "frontend/mpeg_input.h"

struct DecodeProgress {
    int last_mode_extension;
    int total_frames;
    int frames_done;
    int frame_size;
    int leftover;
};

DecodeProgress decode_progress_start(uint32_t total_samples, int frame_size);
void decode_progress_update(DecodeProgress* progress, const MpegInputInfo* info, int samples);
void decode_progress_end(DecodeProgress* progress);
