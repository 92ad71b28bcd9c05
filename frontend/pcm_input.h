// Input files: opening, header parsing (WAVE, AIFF/AIFF-C, raw PCM, FLAC) and sample delivery.
// Every format is delivered as left-justified signed 32-bit samples (or their upper 16 bits).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "encoder/vorn.h"
#include "frontend/frontend.h"
#include "frontend/mpeg_input.h"
#include "metadata/tag_set.h"

constexpr uint32_t SAMPLE_COUNT_UNKNOWN = 0xFFFFFFFFu;
constexpr int INPUT_FRAME_MAX = 1152;      // samples per channel per read
constexpr int INPUT_INTERLEAVED_MAX = 2304;  // samples of both channels per read

// First-in-first-out buffer between the file and the caller: drops `skip_start` samples at the
// start of the stream and withholds the last `skip_end`.
struct SampleFifo {
    unsigned char* channel[2];
    int32_t element_size;  // 4 or 2
    int64_t capacity;  // samples per channel the arrays hold
    int64_t count;  // samples per channel held
    int64_t skip_start;
    int64_t skip_end;
};

struct DecoderBridge;
struct FlacBridge;

// The reader of one input file. Everything a reader keeps between calls lives here, so each
// encode job has its own and several can read at once.
struct InputSource {
    FrontEndOptions* opt;  // the job's settings; input_kind is refined when the file is opened
    FILE* stream;  // standard input when the name was "-"
    int32_t sample_bits;
    int32_t swap_order;
    int32_t unsigned_8bit;
    int32_t float_samples;
    int32_t count_limited;  // stop after sample_total even if the file goes on
    int64_t samples_read;  // per channel, counted only when count_limited
    int64_t sample_total;  // the file's own sample count (before the skips are taken off)
    int64_t data_offset;  // byte position of the WAVE data payload, -1 when not known
    uint32_t data_bytes;  // size of the WAVE data chunk as the header states it
    int32_t stray_bytes;  // raw PCM ended inside a sample frame: bytes left over, reported on the next read
    DecoderBridge* decoder;
    FlacBridge* flac;  // FLAC decoder of a FLAC input
    TagSet tags;  // the tags the input carries, in the neutral form
    unsigned char* source_id3v2;
    size_t source_id3v2_size;
    SampleFifo fifo32;
    SampleFifo fifo16;
    // Scratch owned here so that no caller buffer is overrun whatever the element size.
    unsigned char byte_scratch[INPUT_INTERLEAVED_MAX * 8];  // up to 64-bit float samples
    int32_t unpack_scratch[INPUT_INTERLEAVED_MAX];
    int16_t mpeg_scratch[2][INPUT_FRAME_MAX];
    // The MPEG bridge's view of the stream, filled when it is opened.
    MpegInputInfo mpeg_info;
    int32_t mpeg_encoder_delay;  // -1 when the stream does not say
    int32_t mpeg_encoder_padding;
    int32_t unpack_partial_bytes;  // bytes of an incomplete sample at the end of the last unpack
    // The last encode or decode of this input ended at damage in the input, and its output is
    // otherwise whole: it is kept (finished with what came before) although the run fails.
    int32_t finished_damaged;
};

// A closed reader working with the given settings (nothing is allocated).
void input_source_init(InputSource* in, FrontEndOptions* options);

// InputKind from the last four characters of a name (case-insensitive).
int input_kind_from_name(const char* name);

// 1 on success, -1 on failure (messages printed). Stores channels, rate and sample count in the handle.
int open_input(InputSource* in, EncoderParams* handle, const char* name);
// Opens a non-MPEG input and reads its header; the stream or null.
FILE* identify_input(InputSource* in, EncoderParams* handle, const char* name);
// The stream stands after "RIFF": 1 PCM/float WAVE, 7 MPEG audio inside WAVE, 0 unsupported, -1 corrupt.
int read_wave_header(InputSource* in, EncoderParams* handle, FILE* stream);
// The stream stands after "FORM": 1 accepted, 0 unsupported, -1 corrupt.
int read_aiff_header(InputSource* in, EncoderParams* handle, FILE* stream);

// One frame's worth of samples into dest32 (when given) or dest16: samples per channel, 0 at end, -1 on error.
int read_frame(InputSource* in, EncoderParams* handle, int32_t (*dest32)[INPUT_FRAME_MAX], int16_t (*dest16)[INPUT_FRAME_MAX]);
// Reads up to count interleaved samples of the given width and converts them to 32-bit form.
int unpack_samples(InputSource* in, int count, int bytes_per_sample, int order_flag, int32_t* dest, FILE* stream);

// Samples per channel delivered (1..1152), 0 at the end, negative on error.
int read_samples_int(InputSource* in, EncoderParams* handle, int32_t buffer[2][INPUT_FRAME_MAX]);
int read_samples_short(InputSource* in, EncoderParams* handle, int16_t buffer[2][INPUT_FRAME_MAX]);

// Closes the input and frees its buffers; harmless when nothing is open.
void close_input(InputSource* in);
// The raw ID3v2 tag kept from an MPEG input or a WAVE/AIFF chunk, or null with size 0.
const unsigned char* source_id3v2_tag(InputSource* in, size_t* size);

int skip_forward(InputSource* in, FILE* stream, uint64_t bytes);
int seek_or_skip(InputSource* in, FILE* stream, int64_t offset, int origin);
// Size of a regular file in bytes, -1 for anything else.
int64_t file_size(FILE* stream);
