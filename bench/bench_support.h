// Shared pieces of the benchmarks.
#pragma once
#include <cstdint>
#include <vector>

#include "encoder/vorn.h"

// Feeds the whole signal through the resolved handle in frame-sized pieces and flushes; returns
// the stream's byte count, or -1 when the intake fails.
inline int64_t encode_whole_signal(EncoderParams* h, const std::vector<int32_t>& l, const std::vector<int32_t>& r,
                                   std::vector<unsigned char>& out) {
    int64_t bytes = 0;
    for (int pos = 0; pos < int(l.size()); pos += 1152) {
        const int piece = int(l.size()) - pos < 1152 ? int(l.size()) - pos : 1152;
        const int k = enc_encode_buffer_int(h, l.data() + pos, r.data() + pos, piece, out.data(), int(out.size()));
        if (k < 0) return -1;
        bytes += k;
    }
    const int k = enc_encode_flush(h, out.data(), int(out.size()));
    return k < 0 ? -1 : bytes + k;
}

// Feeds the next frame-sized piece of a looping signal; returns the samples fed, or -1 when the
// intake fails. `pos` wraps to the start at the end of the signal.
inline int encode_next_piece(EncoderParams* h, const std::vector<int32_t>& l, const std::vector<int32_t>& r, int& pos,
                             std::vector<unsigned char>& out) {
    const int n = static_cast<int>(l.size());
    const int piece = n - pos < 1152 ? n - pos : 1152;
    const int k = enc_encode_buffer_int(h, l.data() + pos, r.data() + pos, piece, out.data(), static_cast<int>(out.size()));
    if (k < 0) return -1;
    pos = pos + piece == n ? 0 : pos + piece;
    return piece;
}
