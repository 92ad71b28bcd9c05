// Tags kept in WAVE and AIFF chunks: an ID3v2 tag ("id3 " / "ID3 "), WAVE LIST/INFO texts and the
// AIFF text chunks NAME, AUTH, ANNO and "(c) ", gathered into the input's TagSet (`tags`).
#pragma once
#include <cstdint>
#include <cstdio>

#include "frontend/pcm_input.h"

// The stream stands at a chunk's payload of `padded` bytes (pad byte included). For a tag chunk the
// payload is read and the stream left after it: 1; 0 for any other id (nothing read); -1 when the
// payload cannot be read.
int read_tag_chunk(InputSource* in, FILE* stream, const char id[4], uint64_t padded, bool aiff);

// The chunks behind the audio data, in a file that can seek: read from byte `start` on, at most
// `limit` bytes (negative: to the end of the file), then the stream goes back to where it stood.
// False only when it cannot go back.
bool read_trailing_tag_chunks(InputSource* in, FILE* stream, int64_t start, int64_t limit, bool aiff);
