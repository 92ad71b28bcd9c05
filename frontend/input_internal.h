// Shared helpers of the input readers (not part of their interface).
#pragma once
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "encoder/vorn.h"
#include "frontend/console.h"
#include "frontend/frontend.h"
#include "frontend/pcm_input.h"

// Reader messages go to the error stream unless the console is silenced.
#define INPUT_MESSAGE(in, ...)                                    \
    do {                                                          \
        if ((in)->opt->verbosity < 10) console_error(__VA_ARGS__); \
    } while (0)

namespace input_detail {

inline bool read_exact(FILE* s, void* buf, size_t n) { return std::fread(buf, 1, n, s) == n; }

inline bool read_id(FILE* s, char id[4]) { return read_exact(s, id, 4); }

inline bool id_is(const char id[4], const char* text) { return std::memcmp(id, text, 4) == 0; }

inline bool read_u16le(FILE* s, uint32_t* v) {
    unsigned char b[2];
    if (!read_exact(s, b, 2)) return false;
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8;
    return true;
}

inline bool read_u32le(FILE* s, uint32_t* v) {
    unsigned char b[4];
    if (!read_exact(s, b, 4)) return false;
    *v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

inline bool read_u16be(FILE* s, uint32_t* v) {
    unsigned char b[2];
    if (!read_exact(s, b, 2)) return false;
    *v = uint32_t(b[0]) << 8 | uint32_t(b[1]);
    return true;
}

inline bool read_u32be(FILE* s, uint32_t* v) {
    unsigned char b[4];
    if (!read_exact(s, b, 4)) return false;
    *v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    return true;
}

// Rates outside 1 .. 1 000 000 Hz are refused before they reach the handle.
constexpr int64_t INPUT_RATE_MAX = 1000000;

inline int clamp_to_int(int64_t v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return int(v);
}

}  // namespace input_detail

// Hands a header's rate (or the -s override) to the handle; 0 after "Unsupported sample rate".
int set_input_rate_checked(InputSource* in, EncoderParams* handle, int64_t rate);
