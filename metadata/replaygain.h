#pragma once
#include <cstdint>

struct ReplayGainState {
};

