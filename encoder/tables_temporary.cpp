// temporary: replaced when the bitrate tables of the parameter resolution land.
#include "encoder/vorn.h"

extern "C" int enc_bitrate_table_entry(int row, int index) {
    static const int table[3][16] = {
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, -1, -1, -1, -1, -1, -1, -1},
    };
    if (row < 0 || row > 2 || index < 0 || index > 15) return -1;
    return table[row][index];
}
