#pragma once
#include <cstdint>

struct AthState {
};

struct PsyConstants {
};

