// temporary: replaced when the bitstream writer (bit buffer, frame header) lands.
#include "bitstream/bitstream.h"
#include "encoder/config.h"

int init_bit_buffer(EncoderState* st) {
    (void)st;
    return 0;
}

int max_frame_buffer_bits(const EncoderConfig* cfg, int constraint) {
    (void)constraint;
    return 7680 * (cfg->version + 1);
}
