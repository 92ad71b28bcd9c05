// The scalar Huffman pair sums: the baseline kernels, and the last pairs of the vector forms.
// Internal linkage on purpose: each kernel file compiles its own copy for its instruction set.
#pragma once
#include <cstdint>

namespace {

inline int32_t largest_scalar(const int32_t* v, int begin, int end) {
    int32_t m = 0;
    for (int i = begin; i < end; ++i) m = v[i] > m ? v[i] : m;
    return m;
}

inline uint32_t sum32_scalar(const uint32_t* table, int width, const int32_t* v, int begin, int end) {
    uint32_t s = 0;
    for (int i = begin; i < end; i += 2) s += table[v[i] * width + v[i + 1]];
    return s;
}

inline uint64_t sum64_scalar(const uint64_t* table, int width, const int32_t* v, int begin, int end) {
    uint64_t s = 0;
    for (int i = begin; i < end; i += 2) s += table[v[i] * width + v[i + 1]];
    return s;
}

inline uint32_t sum_escape_scalar(const uint32_t* table, const int32_t* v, int begin, int end, int32_t* escapes) {
    uint32_t s = 0;
    int32_t n = 0;
    for (int i = begin; i < end; i += 2) {
        int32_t x = v[i], y = v[i + 1];
        if (x >= 15) x = 15, ++n;
        if (y >= 15) y = 15, ++n;
        s += table[x * 16 + y];
    }
    *escapes = n;
    return s;
}

}  // namespace
