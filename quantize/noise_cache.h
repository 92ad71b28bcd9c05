// Per-granule memory of the last noise measurement, kept by a quantization loop so that bands
// whose quantizer step did not change need not be measured again. A caller zero-fills it before
// its first use. Bit counting writes `count1_band`; the quantizer and noise measurement own the
// rest.
#pragma once
#include <cstdint>

struct NoiseCache {
    int32_t global_gain;  // gain of the last measurement
    int32_t count1_band;  // first long band lying wholly in the count1 region (0: none / short)
    int32_t step[39];
    float noise[39];      // linear noise energy
    float noise_db[39];
};
