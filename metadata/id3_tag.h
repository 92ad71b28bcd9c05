#pragma once
#include <cstdint>

struct Id3TagData {
};

