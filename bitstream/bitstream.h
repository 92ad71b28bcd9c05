#pragma once
#include <cstdint>

struct BitstreamState {
};

