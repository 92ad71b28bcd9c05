// Encoding through the public library interface, for the tests.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "encoder/vorn.h"

namespace vorn_test {

struct Encoded {
    int init_result = 0;      // enc_init_params
    int error = 0;            // first negative intake/flush result, else 0
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> info_frame;  // the finished VBR/Info frame, empty without one
    int output_rate = 0;

    // The bytes with the finished tag frame written over its placeholder, as the program does
    // (the placeholder leads the stream when no ID3v2 tag is written).
    std::vector<unsigned char> tagged() const {
        std::vector<unsigned char> b = bytes;
        if (!info_frame.empty() && info_frame.size() <= b.size())
            std::copy(info_frame.begin(), info_frame.end(), b.begin());
        return b;
    }
};

// Encodes interleaved-by-channel PCM (left, right; right ignored for mono) given as 32-bit samples
// (full scale 2^31), in chunks of `chunk` samples per channel. `configure` sets parameters on the
// fresh handle; `inspect`, if given, sees the handle after every intake call.
inline Encoded encode_pcm(const std::function<void(EncoderParams*)>& configure, const std::vector<int32_t>& left,
                          const std::vector<int32_t>& right, int chunk = 1152,
                          const std::function<void(EncoderParams*)>& inspect = {}) {
    Encoded e;
    EncoderParams* h = enc_init();
    if (!h) {
        e.init_result = -99;
        return e;
    }
    if (configure) configure(h);
    e.init_result = enc_init_params(h);
    if (e.init_result != 0) {
        enc_close(h);
        return e;
    }
    std::vector<unsigned char> out(1 << 20);
    const size_t n = left.size();
    for (size_t pos = 0; pos < n; pos += static_cast<size_t>(chunk)) {
        int len = static_cast<int>(n - pos < static_cast<size_t>(chunk) ? n - pos : static_cast<size_t>(chunk));
        const int32_t* r = right.empty() ? nullptr : right.data() + pos;
        int got = enc_encode_buffer_int(h, left.data() + pos, r, len, out.data(), static_cast<int>(out.size()));
        if (got < 0) {
            e.error = got;
            break;
        }
        e.bytes.insert(e.bytes.end(), out.begin(), out.begin() + got);
        if (inspect) inspect(h);
    }
    if (e.error == 0) {
        int got = enc_encode_flush(h, out.data(), static_cast<int>(out.size()));
        if (got < 0)
            e.error = got;
        else
            e.bytes.insert(e.bytes.end(), out.begin(), out.begin() + got);
    }
    e.output_rate = enc_get_output_rate(h);
    unsigned char frame[2880];
    e.info_frame.assign(frame, frame + enc_get_info_frame(h, frame, sizeof frame));
    enc_close(h);
    return e;
}

// A 16-bit-scale value as the intake's 32-bit input.
inline int32_t pcm32(double v16) {
    double v = v16 * 65536.0;
    if (v > 2147483647.0) v = 2147483647.0;
    if (v < -2147483648.0) v = -2147483648.0;
    return static_cast<int32_t>(v);
}

}  // namespace vorn_test
