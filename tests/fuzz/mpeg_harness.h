// One fuzz case through MPEG input and the ID3v2 tag it carries, shared by the libFuzzer target
// and the regression test. The first two bytes choose the options, the rest is the MPEG data.
// Beyond memory safety the case checks the carried tag: it is exactly the complete ID3v2 tag the
// data starts with, or nothing.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/vorn.h"
#include "frontend/frontend.h"
#include "frontend/mpeg_input.h"
#include "frontend/pcm_input.h"
#include "metadata/id3_parse.h"
#include "metadata/tag_mapping.h"

namespace vorn_fuzz {

// byte 0: bits 0-1 input kind (any layer, I, II, III), 2-3 container (file, WAVE data chunk,
//         unseekable stream), 4 16-bit reading, 5 --decode-mp3delay from byte 1, 6 messages on,
//         7 the tag merged under a tag option is written as ID3v2.4
// byte 1: the delay (x 11, minus 400)
struct MpegOptions {
    int kind, container, short_reads, delay_set, delay, verbose;
};

inline MpegOptions decode_mpeg_options(const uint8_t* d, size_t n) {
    const uint8_t b0 = n > 0 ? d[0] : 0, b1 = n > 1 ? d[1] : 0;
    static const int kinds[4] = {INPUT_MPEG_ANY, INPUT_MP1, INPUT_MP2, INPUT_MP3};
    MpegOptions o;
    o.kind = kinds[b0 & 3];
    o.container = ((b0 >> 2) & 3) % 3;
    o.short_reads = (b0 >> 4) & 1;
    o.delay_set = (b0 >> 5) & 1;
    o.verbose = (b0 >> 6) & 1;
    o.delay = int(b1) * 11 - 400;
    return o;
}

// A stream with no file behind it and no seeking, as a pipe is.
struct MemoryPipe {
    const uint8_t* data;
    size_t size, pos;
};

inline ssize_t pipe_read(void* cookie, char* buf, size_t n) {
    auto* p = static_cast<MemoryPipe*>(cookie);
    if (n > p->size - p->pos) n = p->size - p->pos;
    std::memcpy(buf, p->data + p->pos, n);
    p->pos += n;
    return ssize_t(n);
}

inline FILE* open_memory_pipe(MemoryPipe* p) {
    cookie_io_functions_t io = {pipe_read, nullptr, nullptr, nullptr};
    return fopencookie(p, "rb", io);
}

// The carried tag must be the data's leading tag when that is complete, else absent.
inline void check_carried_tag(InputSource* in, const uint8_t* mpeg, size_t size, bool opened) {
    size_t carried = 0;
    const unsigned char* tag = source_id3v2_tag(in, &carried);
    const size_t leading = id3v2_tag_size(mpeg, size);
    const size_t expected = opened && leading > 0 && leading <= size ? leading : 0;
    if (carried != expected) __builtin_trap();
    if (carried > 0 && std::memcmp(tag, mpeg, carried) != 0) __builtin_trap();
}

// The carried tag read into fields and written again under a tag option, as a re-encode with
// --tt does (in ID3v2.4 when utf8 is set); the handle's tag is reset afterwards.
inline void merge_tag(EncoderParams* h, const unsigned char* tag, size_t size, bool utf8) {
    TagSet set{};
    Id3ParseNotes notes;
    const int r = id3v2_parse(tag, size, &set, &notes);
    if (r != 0 && r != -1 && r != -254) __builtin_trap();
    if (utf8) id3_v2_utf8(h);
    id3_set_title(h, "New");
    if (tag_mapping_apply(h, &set) == 0) {
        const size_t need = id3_render_v2(h, nullptr, 0);
        if (need > 0 && need < (size_t(1) << 26)) {
            std::vector<unsigned char> out(need);
            if (id3_render_v2(h, out.data(), need) != need) __builtin_trap();
            TagSet again{};  // what we write must read back
            if (id3v2_parse(out.data(), need, &again, &notes) != 0) __builtin_trap();
            tag_set_release(&again);
        }
    }
    tag_mapping_clear(h);
    id3_reset(h);
    tag_set_release(&set);
}

inline void drain(InputSource* in, EncoderParams* h, bool short_reads) {
    static int32_t buf32[2][INPUT_FRAME_MAX];
    static int16_t buf16[2][INPUT_FRAME_MAX];
    for (int calls = 0; calls < 4096; ++calls) {
        const int r = short_reads ? read_samples_short(in, h, buf16) : read_samples_int(in, h, buf32);
        if (r <= 0) break;
        if (r > INPUT_FRAME_MAX) __builtin_trap();
    }
}

inline std::vector<uint8_t> wave_around(const uint8_t* mpeg, size_t size) {
    std::vector<uint8_t> b;
    const auto put = [&b](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    const auto id = [&b](const char* s) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(s[i]));
    };
    id("RIFF");
    put(uint32_t(4 + 8 + 16 + 8 + size), 4);
    id("WAVE");
    id("fmt ");
    put(16, 4);
    put(0x55, 2);  // MPEG layer III
    put(2, 2);
    put(44100, 4);
    put(16000, 4);
    put(1, 2);
    put(0, 2);
    id("data");
    put(uint32_t(size), 4);
    b.insert(b.end(), mpeg, mpeg + size);
    return b;
}

// `h` must be resolved (enc_init_params); `path` is a scratch file the case is written to.
inline void run_mpeg_case(EncoderParams* h, const std::string& path, const uint8_t* data, size_t size) {
    const MpegOptions o = decode_mpeg_options(data, size);
    const uint8_t* mpeg = data + (size < 2 ? size : 2);
    const size_t mpeg_size = size < 2 ? 0 : size - 2;

    static FrontEndOptions opt;  // one case at a time; static keeps the reader off the stack
    static InputSource reader;
    InputSource* in = &reader;
    frontend_options_defaults(&opt);
    input_source_init(in, &opt);
    opt.verbosity = o.verbose ? 0 : 10;
    opt.mp3_delay_set = o.delay_set;
    opt.mp3_delay = o.delay;
    enc_set_sample_count(h, SAMPLE_COUNT_UNKNOWN);

    if (o.container == 2) {
        // What open_input does for standard input, on a stream that cannot seek.
        MemoryPipe p = {mpeg, mpeg_size, 0};
        FILE* s = open_memory_pipe(&p);
        if (!s) return;
        in->stream = s;
        in->data_bytes = SAMPLE_COUNT_UNKNOWN;
        opt.input_kind = o.kind;
        const bool opened = attach_mpeg_input(in, h, s, "pipe") == 1;
        check_carried_tag(in, mpeg, mpeg_size, opened);
        if (opened) {
            static int16_t frame[2][1152];
            for (int calls = 0; calls < 4096 && decode_mpeg_frame(in, frame) > 0; ++calls) {
            }
        }
    } else {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        if (o.container == 1) {
            const std::vector<uint8_t> wave = wave_around(mpeg, mpeg_size);
            std::fwrite(wave.data(), 1, wave.size(), f);
            opt.input_kind = INPUT_WAVE;
        } else {
            if (mpeg_size) std::fwrite(mpeg, 1, mpeg_size, f);
            opt.input_kind = o.kind;
        }
        std::fclose(f);
        const bool opened = open_input(in, h, path.c_str()) == 1;
        check_carried_tag(in, mpeg, mpeg_size, opened);
        if (opened) drain(in, h, o.short_reads);
    }
    {
        size_t carried = 0;
        const unsigned char* tag = source_id3v2_tag(in, &carried);
        if (tag) merge_tag(h, tag, carried, size > 0 && (data[0] & 0x80) != 0);
        else merge_tag(h, mpeg, mpeg_size, size > 0 && (data[0] & 0x80) != 0);  // the reader on any bytes
    }
    close_input(in);
    size_t left = 0;
    if (source_id3v2_tag(in, &left) != nullptr || left != 0) __builtin_trap();
}

}  // namespace vorn_fuzz
