// temporary: replaced when the console and progress output land. Draws no progress line.
#include "frontend/decode_progress_temporary.h"

#include "frontend/frontend_temporary.h"

DecodeProgress decode_progress_start(uint32_t, int frame_size) {
    DecodeProgress p{};
    p.frame_size = frame_size;
    return p;
}

void decode_progress_update(DecodeProgress*, const MpegInputInfo*, int) {}

void decode_progress_end(DecodeProgress*) { console_print("\n"); }
