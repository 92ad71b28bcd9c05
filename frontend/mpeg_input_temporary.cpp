// temporary: replaced when MPEG input lands. Reports every MPEG input as unsupported.
#include "frontend/frontend.h"
#include "frontend/frontend_temporary.h"
#include "frontend/mpeg_input.h"

// Supplies the MPEG input globals and functions with fixed results: creating a decoder yields
// null, starting one or decoding a frame yields -1, and both openers print an error naming the
// file unless verbosity is 10 or more.
MpegInputInfo g_mpeg_info;
int g_mpeg_encoder_delay = -1;
int g_mpeg_encoder_padding = -1;

DecoderBridge* create_decoder_bridge(void) { return nullptr; }
void delete_decoder_bridge(DecoderBridge*) {}
int start_mpeg_decoder(FILE*, MpegInputInfo*, int*, int*) { return -1; }

FILE* open_mpeg_input(EncoderParams*, const char* name) {
    if (g_frontend.verbosity < 10) console_error("Error opening MPEG input file %s.\n", name);
    return nullptr;
}

int attach_mpeg_input(EncoderParams*, FILE*, const char* name) {
    if (g_frontend.verbosity < 10) console_error("Error opening MPEG input file %s.\n", name);
    return 0;
}

// Both counts are written as 0, so the caller never reads them uninitialised.
void mpeg_skip_counts(int, int, int, EncoderParams*, int64_t* skip_start, int64_t* skip_end) {
    *skip_start = 0;
    *skip_end = 0;
}

int decode_mpeg_frame(int16_t[2][1152]) { return -1; }
