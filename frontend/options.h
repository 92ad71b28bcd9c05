// Command-line and VORNOPT option parsing.
#pragma once

#include "encoder/vorn.h"
#include "frontend/frontend.h"

// Reads the VORNOPT words, then the command line. Fills input_path and output_path (each
// FRONTEND_PATH_CHARS + 1 bytes) and the nogap input list; *nogap_count holds the list's
// capacity on entry and the number of nogap inputs on return. 0 go on, -1 error (message
// printed), -2 an informational text was printed.
int parse_with_environment(EncoderParams* handle, int argc, char** argv, char* input_path, char* output_path,
                           char (*nogap_inputs)[FRONTEND_PATH_CHARS + 1], int* nogap_count);
