// temporary: replaced when the usage and help texts land.
#include <cstdio>

#include "frontend/frontend_temporary.h"

// Prints fixed help text to whichever stream the caller passes: a usage summary with the program
// name filled in, and the sample frequencies and bitrate ranges of each MPEG version.
void print_short_usage(FILE* stream, const char* program) {
    std::fprintf(stream, "usage: %s [options] <infile> [outfile]\n\n"
                         "    <infile> and/or <outfile> can be \"-\", which means stdin/stdout.\n\n", program);
}

void print_rate_table(FILE* stream) {
    std::fprintf(stream, "MPEG-1 sample frequencies: 32 44.1 48 kHz, bitrates 32 .. 320 kbps\n"
                         "MPEG-2 sample frequencies: 16 22.05 24 kHz, bitrates 8 .. 160 kbps\n"
                         "MPEG-2.5 sample frequencies: 8 11.025 12 kHz, bitrates 8 .. 64 kbps\n");
}
