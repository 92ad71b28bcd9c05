// temporary: replaced when the output bit buffer lands. Nothing is ever buffered.
#include "bitstream/bitstream.h"
#include "encoder/interfaces_temporary.h"

int copy_frame_bytes(EncoderState*, unsigned char*, int, int) { return 0; }
void finish_bitstream(EncoderState*) {}
void bit_buffer_release(EncoderState*) {}
int init_bit_buffer(EncoderState*) { return 0; }
