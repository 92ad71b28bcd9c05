// The AVX-512 intrinsics, for the files compiled with -mavx512f only.
#pragma once
#if defined(__GNUC__) && !defined(__clang__)
// The compiler's own AVX-512 headers start masked operations from an undefined vector.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
