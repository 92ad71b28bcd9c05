#pragma once
#include <cstdint>

// Quantizer working state that persists between frames.
struct QuantizerState {
    int32_t gain_search_start[2];  // per-channel memory of the first gain search (180 at start)
    int32_t gain_search_step[2];   // its step sizes (4 at start)
    float masking_lower;           // shared with the psychoacoustic model (1.0 at start)
};
