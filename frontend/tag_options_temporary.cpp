// temporary: replaced when the ID3 tags and the tag options land. Nothing is stored.
#include "frontend/options.h"

int set_tag_field(EncoderParams*, char, int, const char*) { return 0; }
int load_album_art(EncoderParams*, const char*) { return 0; }

extern "C" {
void id3_reset(EncoderParams*) {}
void id3_force_v2(EncoderParams*) {}
void id3_v2_utf8(EncoderParams*) {}
void id3_only_v1(EncoderParams*) {}
void id3_only_v2(EncoderParams*) {}
void id3_pad_v1_spaces(EncoderParams*) {}
void id3_pad_v2_default(EncoderParams*) {}
void id3_set_pad_size(EncoderParams*, size_t) {}
void id3_list_genres(void (*)(int, const char*, void*), void*) {}
}
