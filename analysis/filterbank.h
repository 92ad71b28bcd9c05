#pragma once
#include <cstdint>

struct FilterbankState {
};

