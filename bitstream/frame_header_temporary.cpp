// temporary: replaced when the frame header and side information land.
#include "encoder/config.h"

int max_frame_buffer_bits(const EncoderConfig* cfg, int) { return 7680 * (cfg->version + 1); }
