// One fuzz case through the input readers (WAVE, AIFF, raw PCM, FLAC) and the tags they carry, shared by the libFuzzer target and the regression test.
// The first three bytes choose the front-end options, the rest is the input file.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "encoder/vorn.h"
#include "frontend/frontend.h"
#include "frontend/flac_input.h"
#include "frontend/pcm_input.h"
#include "metadata/tag_mapping.h"

namespace vorn_fuzz {

// byte 0: bits 0-1 input kind (header, raw, WAVE, AIFF), 2 swap bytes, 3 swap channels,
//         4 ignore length, 5 16-bit reading, 6 start skip, 7 header readers on a memory stream
// byte 1: bits 0-2 raw width, 3-4 raw signedness, 5 raw big-endian, 6 raw mono, 7 messages on
// byte 2: start skip (x 97) and end hold-back (low 6 bits x 13)
struct Options {
    int kind, swap_bytes, swap_channels, ignore_length, short_reads, skip, memory_stream;
    int raw_bits, raw_signed, raw_big_endian, raw_mono, verbose;
    int skip_start, skip_end;
};

inline Options decode_options(const uint8_t* d, size_t n) {
    uint8_t b0 = n > 0 ? d[0] : 0, b1 = n > 1 ? d[1] : 0, b2 = n > 2 ? d[2] : 0;
    static const int widths[8] = {8, 16, 24, 32, 12, 0, 1, 64};
    static const int signs[4] = {-1, 0, 1, -1};
    static const int kinds[4] = {INPUT_UNKNOWN, INPUT_RAW, INPUT_WAVE, INPUT_AIFF};
    Options o;
    o.kind = kinds[b0 & 3];
    o.swap_bytes = (b0 >> 2) & 1;
    o.swap_channels = (b0 >> 3) & 1;
    o.ignore_length = (b0 >> 4) & 1;
    o.short_reads = (b0 >> 5) & 1;
    o.skip = (b0 >> 6) & 1;
    o.memory_stream = (b0 >> 7) & 1;
    o.raw_bits = widths[b1 & 7];
    o.raw_signed = signs[(b1 >> 3) & 3];
    o.raw_big_endian = (b1 >> 5) & 1;
    o.raw_mono = (b1 >> 6) & 1;
    o.verbose = (b1 >> 7) & 1;
    o.skip_start = b2 * 97;
    o.skip_end = (b2 & 63) * 13;
    return o;
}

inline void read_until_end(InputSource* in, EncoderParams* h, bool short_reads) {
    static int32_t buf32[2][INPUT_FRAME_MAX];
    static int16_t buf16[2][INPUT_FRAME_MAX];
    for (int calls = 0; calls < 4096; ++calls) {
        int r = short_reads ? read_samples_short(in, h, buf16) : read_samples_int(in, h, buf32);
        if (r <= 0) break;
        if (r > INPUT_FRAME_MAX) __builtin_trap();
    }
}

// The input's tags into an ID3 tag and out again, as the driver does for each file.
inline void carry_tags(InputSource* in, EncoderParams* h) {
    static unsigned char tag[1 << 16];
    tag_mapping_apply(h, &in->tags);
    tag_mapping_set_replaygain(h, -6.48, 0.5);
    const size_t n = id3_render_v2(h, nullptr, 0);
    if (n > 0 && n <= sizeof tag && id3_render_v2(h, tag, n) != n) __builtin_trap();
    id3_render_v1(h, tag, 128);
    tag_mapping_clear(h);
}

// The header readers straight on a memory stream (no file descriptor behind it).
inline void run_memory_stream(InputSource* in, EncoderParams* h, const uint8_t* file, size_t size, const Options& o) {
    if (size == 0) return;
    FILE* s = fmemopen(const_cast<uint8_t*>(file), size, "rb");
    if (!s) return;
    // What open_input would have reset.
    in->sample_bits = in->opt->raw_bits;
    in->swap_order = in->opt->swap_bytes;
    in->unsigned_8bit = in->opt->raw_signed == 1 ? 0 : 1;
    in->float_samples = 0;
    in->fifo32 = SampleFifo{{nullptr, nullptr}, 4, 0, 0, 0, 0};
    in->fifo16 = SampleFifo{{nullptr, nullptr}, 2, 0, 0, 0, 0};
    char id[4];
    int r = -1, kind = INPUT_UNKNOWN;
    if (std::fread(id, 1, 4, s) == 4) {
        if (id[0] == 'R' && id[1] == 'I' && id[2] == 'F' && id[3] == 'F') {
            r = read_wave_header(in, h, s);
            kind = INPUT_WAVE;
        } else if (id[0] == 'F' && id[1] == 'O' && id[2] == 'R' && id[3] == 'M') {
            r = read_aiff_header(in, h, s);
            kind = INPUT_AIFF;
        } else if (id[0] == 'f' && id[1] == 'L' && id[2] == 'a' && id[3] == 'C') {
            r = open_flac_input(in, h, s, "memory");
            kind = INPUT_FLAC;
        } else if (id[0] == 'I' && id[1] == 'D' && id[2] == '3') {
            r = open_id3_tagged_flac(in, h, s, reinterpret_cast<const unsigned char*>(id), "memory");
            kind = INPUT_FLAC;
        }
    }
    if (r == 1) {
        in->opt->input_kind = kind;
        in->stream = s;
        in->count_limited = 1;
        in->sample_total = enc_get_sample_count(h);
        in->samples_read = 0;
        read_until_end(in, h, o.short_reads);
        in->stream = nullptr;
    }
    carry_tags(in, h);
    delete_flac_bridge(in->flac);
    in->flac = nullptr;
    tag_set_release(&in->tags);
    std::fclose(s);
}

// `h` must be resolved (enc_init_params); `path` is a scratch file the case is written to.
inline void run_input_case(EncoderParams* h, const std::string& path, const uint8_t* data, size_t size) {
    Options o = decode_options(data, size);
    const uint8_t* file = data + (size < 3 ? size : 3);
    size_t file_size = size < 3 ? 0 : size - 3;

    static FrontEndOptions opt;  // one case at a time; static keeps the reader off the stack
    static InputSource reader;
    InputSource* in = &reader;
    frontend_options_defaults(&opt);
    input_source_init(in, &opt);
    opt.input_kind = o.kind;
    opt.raw_bits = o.raw_bits;
    opt.raw_signed = o.raw_signed;
    opt.raw_big_endian = o.raw_big_endian;
    opt.swap_bytes = o.swap_bytes;
    opt.swap_channels = o.swap_channels;
    opt.ignore_length = o.ignore_length;
    opt.verbosity = o.verbose ? 0 : 10;
    opt.mp3_delay_set = o.skip;
    opt.mp3_delay = o.skip_start;
    enc_set_input_channels(h, o.raw_mono ? 1 : 2);
    enc_set_input_rate(h, 44100);
    enc_set_sample_count(h, 0xFFFFFFFFu);

    if (o.memory_stream) {
        run_memory_stream(in, h, file, file_size, o);
    } else {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        if (file_size) std::fwrite(file, 1, file_size, f);
        std::fclose(f);
        if (open_input(in, h, path.c_str()) == 1) {
            in->fifo32.skip_end = in->fifo16.skip_end = o.skip_end;
            read_until_end(in, h, o.short_reads);
            carry_tags(in, h);
        }
    }
    close_input(in);
}

}  // namespace vorn_fuzz
