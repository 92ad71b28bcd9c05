// An input's tags (TagSet) into the handle's ID3 tag, the way taggers map Vorbis comments:
// beneath what the tag already holds, so a field the command line set keeps its value and the
// rest is carried. Text goes into ID3v2.4 as UTF-8 with NUL between several values when the tag
// is in UTF-8 mode, else into ID3v2.3 as Latin-1 or UTF-16 with "/" between them; the ID3v1
// fields get what version 1 can hold. The raw ID3v2 tag of a TagSet is not mapped here: it is
// carried byte for byte by whoever writes the file.
#pragma once
#include "encoder/vorn.h"
#include "metadata/tag_set.h"

// 0, or -254 when memory ran out (what was put in so far stays, and goes with tag_mapping_clear).
// A picture the tag cannot hold is left out with a warning through the handle's error report.
// Several sets may be put in one after the other; each lies beneath the ones before it.
int tag_mapping_apply(EncoderParams* handle, const TagSet* tags);

// TXXX REPLAYGAIN_TRACK_GAIN ("-6.48 dB") and REPLAYGAIN_TRACK_PEAK (six decimals, 1.0 = full
// scale), replacing any value of the same name; a non-finite gain leaves the gain out. Removed
// again by tag_mapping_clear. 0 or -254.
int tag_mapping_set_replaygain(EncoderParams* handle, double gain_db, double peak);

// Takes out everything the two functions above put in: the tag is as the command line left it.
void tag_mapping_clear(EncoderParams* handle);

// Renders the ID3v2 tag into exactly size bytes (the rest is padding), for rewriting a tag in
// place; size when it fits, 0 when it does not or no tag is wanted.
size_t tag_mapping_render_v2_exact(EncoderParams* handle, unsigned char* buffer, size_t size);
