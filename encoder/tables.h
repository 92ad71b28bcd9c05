// MPEG bitrate and sample-rate tables and their lookups.
#pragma once
#include <cstdint>

// kbps by [row][bitrate index]: row 0 MPEG-2, row 1 MPEG-1, row 2 MPEG-2.5; 0 = free format,
// -1 = not allowed.
extern const int32_t KBPS_TABLE[3][16];

// Header sample-rate index of an MPEG output rate (0..2), or -1 for any other rate. *version
// receives 1 for MPEG-1 and 0 otherwise (MPEG-2.5 is told apart by the rate being below 16000).
int rate_to_index(int rate, int* version);
// Table row used for a stream: row 2 below 16000 Hz, else the version.
int bitrate_row(int version, int rate);
// Nearest allowed bitrate of the stream's row; ties keep the lower bitrate.
int nearest_bitrate(int kbps, int version, int rate);
// Bitrate index of an exact table value (1..14), or -1.
int bitrate_to_index(int kbps, int version, int rate);
// Smallest MPEG rate at or above r (48000 for anything higher).
int round_up_rate(int r);

// Rows of the per-bitrate tables (automatic lowpass, average-bitrate presets), by kbps.
constexpr int RATE_ROW_COUNT = 17;
extern const int32_t RATE_ROW_KBPS[RATE_ROW_COUNT];
// The row whose kbps is nearest to kbps; ties go to the higher row, 320 and above to the last.
int nearest_rate_row(long long kbps);
