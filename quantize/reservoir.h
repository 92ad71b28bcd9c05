#pragma once
#include <cstdint>

struct ReservoirState {
};

