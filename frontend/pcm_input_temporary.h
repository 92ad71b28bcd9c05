// temporary: the PCM input interface the drivers use, until the input readers land.
#pragma once
#include <cstddef>
#include <cstdint>

#include "encoder/vorn.h"

// Opens the input and tells the handle its channels, rate and length: 1, or -1 (message printed).
int open_input(EncoderParams* handle, const char* name);
// Delivers up to 1152 left-justified samples per channel: the count, 0 at the end, <0 on error.
int read_samples_int(EncoderParams* handle, int32_t buffer[2][1152]);
// Closes the input; harmless when nothing is open.
void close_input();
// The raw ID3v2 tag kept from an MPEG input (size 0 when none).
const unsigned char* source_id3v2_tag(size_t* size);
