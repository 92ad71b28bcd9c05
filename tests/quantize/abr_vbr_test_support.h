// Shared by the average-bitrate and first-VBR tests: whole-stream encoding through the public
// interface with the finished Info frame written over its placeholder (so the decoder cuts delay
// and padding exactly), a music-like test signal, a reader for the corpus WAVE files, and a walk
// over the frame headers of a stream.
#pragma once
#include "tests/support/signals.h"
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "encoder/vorn.h"

namespace vorn_test::abr {

using vorn_test::music_signal;

// Everything the error callback reported during the last encoding (reservoir diagnostics
// included). One encoding at a time.
inline std::string& reported_errors() {
    static std::string s;
    return s;
}
inline void capture_error(const char* format, va_list args) {
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, format, args);
    reported_errors() += buf;
}

struct Stream {
    int init_result = 0;
    int error = 0;           // first negative intake/flush result
    std::string errors;      // error-callback output
    std::vector<unsigned char> bytes;
    int frames = 0;          // frames encoded (the Info frame not counted)
    int out_rate = 0;
};

// Encodes the whole signal (right ignored when empty) and writes the finished Info frame over
// the placeholder at the start of the stream.
inline Stream encode_stream(const std::function<void(EncoderParams*)>& configure, const std::vector<int32_t>& left,
                            const std::vector<int32_t>& right, int in_rate = 44100) {
    Stream s;
    reported_errors().clear();
    EncoderParams* h = enc_init();
    if (!h) {
        s.init_result = -99;
        return s;
    }
    enc_set_report_error(h, capture_error);
    enc_set_report_message(h, nullptr);
    enc_set_report_debug(h, nullptr);
    enc_set_input_rate(h, in_rate);
    enc_set_input_channels(h, right.empty() ? 1 : 2);
    enc_set_find_replay_gain(h, 0);
    if (configure) configure(h);
    s.init_result = enc_init_params(h);
    if (s.init_result != 0) {
        enc_close(h);
        return s;
    }
    s.out_rate = enc_get_output_rate(h);
    std::vector<unsigned char> out(147456);
    const size_t n = left.size();
    for (size_t pos = 0; pos < n && s.error == 0; pos += 1152) {
        const int len = static_cast<int>(n - pos < 1152 ? n - pos : 1152);
        const int got = enc_encode_buffer_int(h, left.data() + pos, right.empty() ? nullptr : right.data() + pos, len,
                                              out.data(), static_cast<int>(out.size()));
        if (got < 0)
            s.error = got;
        else
            s.bytes.insert(s.bytes.end(), out.begin(), out.begin() + got);
    }
    if (s.error == 0) {
        const int got = enc_encode_flush(h, out.data(), static_cast<int>(out.size()));
        if (got < 0)
            s.error = got;
        else
            s.bytes.insert(s.bytes.end(), out.begin(), out.begin() + got);
    }
    s.frames = enc_get_frame_count(h);
    unsigned char tag[2880];
    const size_t tag_size = enc_get_info_frame(h, tag, sizeof tag);
    if (tag_size > 0 && tag_size <= s.bytes.size()) std::memcpy(s.bytes.data(), tag, tag_size);
    enc_close(h);
    s.errors = reported_errors();
    return s;
}

// One frame header of a stream.
struct FrameInfo {
    size_t offset;
    int bitrate_index;
    int kbps;
    int bytes;
};

// Walks the frames of a stream that starts with a frame (no ID3 tag). Returns false when a
// header is broken or a frame runs past the end.
inline bool walk_frames(const std::vector<unsigned char>& b, std::vector<FrameInfo>& frames) {
    static const int kbps_mpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kbps_mpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    frames.clear();
    size_t pos = 0;
    while (pos + 4 <= b.size()) {
        if (b[pos] != 0xFF || (b[pos + 1] & 0xE0) != 0xE0) return false;
        const int version = (b[pos + 1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        const int index = b[pos + 2] >> 4;
        const int rate_index = (b[pos + 2] >> 2) & 3;
        const int padding = (b[pos + 2] >> 1) & 1;
        if (version == 1 || rate_index == 3 || index == 0 || index == 15) return false;
        const int rate = rates[version][rate_index];
        const int kbps = version == 3 ? kbps_mpeg1[index] : kbps_mpeg2[index];
        const int bytes = (version == 3 ? 144000 : 72000) * kbps / rate + padding;
        if (pos + static_cast<size_t>(bytes) > b.size()) return false;
        frames.push_back({pos, index, kbps, bytes});
        pos += static_cast<size_t>(bytes);
    }
    return pos == b.size();
}

// Mean bitrate in kbps of the audio frames (the Info frame, the first, is left out).
inline double mean_kbps(const std::vector<FrameInfo>& frames, int out_rate) {
    if (frames.size() < 2) return 0.0;
    double bytes = 0.0;
    for (size_t i = 1; i < frames.size(); ++i) bytes += frames[i].bytes;
    const double samples = double(frames.size() - 1) * (out_rate > 24000 ? 1152 : 576);
    return bytes * 8.0 * out_rate / samples / 1000.0;
}


// A 16-bit PCM WAVE file as 32-bit samples per channel; false when it is not one.
inline bool read_wav16(const std::string& path, int& rate, std::vector<int32_t>& l, std::vector<int32_t>& r) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<unsigned char> b;
    unsigned char buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + got);
    std::fclose(f);
    auto u32 = [&](size_t p) { return uint32_t(b[p]) | uint32_t(b[p + 1]) << 8 | uint32_t(b[p + 2]) << 16 | uint32_t(b[p + 3]) << 24; };
    auto u16 = [&](size_t p) { return unsigned(b[p]) | unsigned(b[p + 1]) << 8; };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return false;
    int channels = 0, bits = 0;
    for (size_t p = 12; p + 8 <= b.size();) {
        const uint32_t size = u32(p + 4);
        const size_t body = p + 8;
        if (std::memcmp(b.data() + p, "fmt ", 4) == 0 && body + 16 <= b.size()) {
            if (u16(body) != 1) return false;
            channels = static_cast<int>(u16(body + 2));
            rate = static_cast<int>(u32(body + 4));
            bits = static_cast<int>(u16(body + 14));
        } else if (std::memcmp(b.data() + p, "data", 4) == 0) {
            if (bits != 16 || channels < 1 || channels > 2) return false;
            const size_t end = body + size < b.size() ? body + size : b.size();
            l.clear();
            r.clear();
            for (size_t q = body; q + 2 * size_t(channels) <= end; q += 2 * size_t(channels)) {
                l.push_back(int32_t(int16_t(u16(q))) * 65536);
                if (channels == 2) r.push_back(int32_t(int16_t(u16(q + 2))) * 65536);
            }
            return true;
        }
        p = body + size + (size & 1);
    }
    return false;
}

}  // namespace vorn_test::abr
