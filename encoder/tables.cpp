// MPEG bitrate and sample-rate tables.
#include "encoder/tables.h"

#include <cstdlib>

#include "encoder/vorn.h"

// Maps bitrates and sample rates to MPEG table positions and back. A stream's rate and version
// first select a row through bitrate_row, and the bitrate lookups then scan that row. A separate
// 17-step kbps scale serves nearest_rate_row, whose result indexes other tables of the same
// length, so its order and size must match theirs.
const int32_t KBPS_TABLE[3][16] = {
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, -1, -1, -1, -1, -1, -1, -1},
};

extern "C" int enc_bitrate_table_entry(int row, int index) {
    if (row < 0 || row > 2 || index < 0 || index > 15) return -1;
    return KBPS_TABLE[row][index];
}

int rate_to_index(int rate, int* version) {
    int v = 0;
    int index = -1;
    switch (rate) {
        case 44100: v = 1; index = 0; break;
        case 48000: v = 1; index = 1; break;
        case 32000: v = 1; index = 2; break;
        case 22050: index = 0; break;
        case 24000: index = 1; break;
        case 16000: index = 2; break;
        case 11025: index = 0; break;
        case 12000: index = 1; break;
        case 8000: index = 2; break;
        default: break;
    }
    if (version) *version = v;
    return index;
}

int bitrate_row(int version, int rate) {
    // The rate is tested first because the version is 0 for MPEG-2 and MPEG-2.5 alike.
    if (rate < 16000) return 2;
    return version == 1 ? 1 : 0;
}

int nearest_bitrate(int kbps, int version, int rate) {
    const int32_t* t = KBPS_TABLE[bitrate_row(version, rate)];
    // 64-bit distances: kbps may be any int the caller stored.
    int best = t[1];
    for (int i = 2; i <= 14; i++) {
        // Skips the -1 entries that fill row 2 from index 9 on; otherwise a very low or negative
        // request could select one.
        if (t[i] <= 0) continue;
        if (std::llabs(static_cast<long long>(t[i]) - kbps) < std::llabs(static_cast<long long>(best) - kbps))
            best = t[i];
    }
    return best;
}

int bitrate_to_index(int kbps, int version, int rate) {
    const int32_t* t = KBPS_TABLE[bitrate_row(version, rate)];
    // Requiring a positive entry keeps a request of 0 or -1 from matching the free-format or
    // disallowed slots.
    for (int i = 0; i <= 14; i++)
        if (t[i] > 0 && t[i] == kbps) return i;
    return -1;
}

int round_up_rate(int r) {
    if (r <= 8000) return 8000;
    if (r <= 11025) return 11025;
    if (r <= 12000) return 12000;
    if (r <= 16000) return 16000;
    if (r <= 22050) return 22050;
    if (r <= 24000) return 24000;
    if (r <= 32000) return 32000;
    if (r <= 44100) return 44100;
    return 48000;
}

const int32_t RATE_ROW_KBPS[RATE_ROW_COUNT] = {8, 16, 24, 32, 40, 48, 56, 64, 80,
                                               96, 112, 128, 160, 192, 224, 256, 320};

// Using <= moves a tie upwards, unlike nearest_bitrate: 72 is 8 away from both 64 and 80 and
// yields row 8, the one for 80. Zero and negative values end in row 0.
int nearest_rate_row(long long kbps) {
    if (kbps >= RATE_ROW_KBPS[RATE_ROW_COUNT - 1]) return RATE_ROW_COUNT - 1;
    int best = 0;
    for (int i = 1; i < RATE_ROW_COUNT; i++)
        if (std::llabs(RATE_ROW_KBPS[i] - kbps) <= std::llabs(RATE_ROW_KBPS[best] - kbps)) best = i;
    return best;
}
