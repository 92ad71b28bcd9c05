// temporary: replaced when the ID3 tags land. No tag is ever written.
#include "encoder/interfaces_temporary.h"

int id3_stream_v2(EncoderParams*) { return 0; }
int id3_stream_v1(EncoderParams*) { return 0; }
void id3_release(EncoderState*) {}
extern "C" size_t id3_render_v2(EncoderParams*, unsigned char*, size_t) { return 0; }
extern "C" size_t id3_render_v1(EncoderParams*, unsigned char*, size_t) { return 0; }
