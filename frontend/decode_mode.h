// Decode mode: any accepted input written out as 16-bit PCM, behind a WAVE header or bare.
#pragma once
#include <cstdint>
#include <cstdio>

#include "encoder/vorn.h"
#include "frontend/pcm_input.h"

// Data size of the first header, before the real size is known.
constexpr uint32_t WAVE_SIZE_UNKNOWN = 0x7FFFFFFFu;
// Largest data size whose RIFF size (data + 36) still fits 32 bits, padded to whole sample frames.
constexpr uint32_t WAVE_SIZE_MAX = 0xFFFFFFD0u;

// Decodes the open input to out. 0 on success, 1 after a read or write failure (the file is still finished), -1 on an internal error.
int decode_file(InputSource* in, EncoderParams* handle, FILE* out, const char* input_name, const char* output_name);

// The 44-byte integer-PCM WAVE header. 0, or -1 when the stream reports an error.
int write_wave_header(FILE* out, uint32_t data_bytes, int sample_rate, int channels, int bits_per_sample);

// Interleaves count samples per channel as 16-bit values in one write: the bytes written.
// Little-endian, big-endian only for headerless output with byte swapping (-t -x).
size_t write_pcm16(const FrontEndOptions* options, FILE* out, const int16_t samples[2][1152], int count, int channels);
