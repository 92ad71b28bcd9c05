// temporary: replaced when the VBR/Info frame lands. No frame is ever produced.
#include "encoder/interfaces_temporary.h"

int info_tag_reserve(EncoderParams*) { return 0; }
void info_tag_release(EncoderState*) {}
extern "C" size_t enc_get_info_frame(EncoderParams*, unsigned char*, size_t) { return 0; }
void info_tag_add_frame(EncoderState*) {}
