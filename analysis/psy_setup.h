#pragma once
#include <cstdint>

struct AthState {
    int32_t adjust_enabled;      // loudness-driven threshold lowering: its type, 0 = off (set at resolution)
    float adjust_sensitivity;    // linear sensitivity of that lowering (set at resolution)
};

struct PsyConstants {
};

