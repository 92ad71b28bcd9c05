#pragma once
#include <cstdint>

struct InfoTagState {
};

