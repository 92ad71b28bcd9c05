// MPEG audio input (layers I to III) through libmpg123, as used by the input readers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "encoder/vorn.h"

struct DecoderBridge;
struct InputSource;

struct MpegInputInfo {
    int header_valid;
    int channels;
    int sample_rate;
    int bitrate;
    int mode;
    int mode_extension;
    int samples_per_frame;
    int total_samples;  // decoded length including delay and padding; -1 when unknown (a pipe without an Info frame)
};

DecoderBridge* create_decoder_bridge(void);
void delete_decoder_bridge(DecoderBridge* bridge);
int start_mpeg_decoder(InputSource* in, FILE* stream, MpegInputInfo* info, int* encoder_delay, int* encoder_padding);

// Length of the ID3v2 tag (header, body and a v2.4 footer) that starts `bytes`, judged from its
// first ID3V2_HEADER_BYTES bytes; 0 when they are not an ID3v2 tag header.
constexpr size_t ID3V2_HEADER_BYTES = 10;
size_t id3v2_tag_size(const unsigned char* bytes, size_t size);

// Opens an MPEG file (input kinds 4 to 7); the stream or null after a message.
FILE* open_mpeg_input(InputSource* in, EncoderParams* handle, const char* name);
// MPEG audio inside a WAVE file: the stream stands at the data payload. 1, or 0 after a message.
int attach_mpeg_input(InputSource* in, EncoderParams* handle, FILE* stream, const char* name);
// Samples to drop at the start and to withhold at the end of a decoded stream.
void mpeg_skip_counts(InputSource* in, int input_kind, int encoder_delay, int encoder_padding, EncoderParams* handle,
                      int64_t* skip_start, int64_t* skip_end);
// One decoded frame into dest (channel 1 starts 1152 samples after channel 0): samples per channel or -1.
int decode_mpeg_frame(InputSource* in, int16_t dest[2][1152]);
