#pragma once
#include <cstdint>

struct ResamplerState {
};

