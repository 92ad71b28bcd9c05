#pragma once
#include <cstdint>

struct PsyState {
};

