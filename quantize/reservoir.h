#pragma once
#include <cstdint>

struct ReservoirState {
    int32_t ResvSize;  // bits currently in the reservoir
};

