// Program entry and the encode driver: the run order from the arguments to the exit code.
#pragma once
#include <cstdio>

#include "encoder/vorn.h"

// Process entry after the arguments are UTF-8: console, one encoder handle, the run.
int process_entry(int argc, char** argv);

// The whole front-end run on a fresh handle; returns the exit code.
int run_frontend(EncoderParams* handle, int argc, char** argv);

// Same-file check, then open_input and open_output; null (message printed) on failure.
FILE* open_file_pair(EncoderParams* handle, const char* input, const char* output);

// "-" is standard output; any other name is created or truncated for reading and writing.
FILE* open_output(const char* name);

// Encodes the open input into out: 0 on success, 1 on failure.
int encode_file(EncoderParams* handle, FILE* out, int more_files_follow, const char* input, const char* output);

// Writes the ID3v2 tag of size bytes again at the start of a regular output, now with the settled
// gapless figures: 0 (also for a pipe), -1 on failure (message printed).
int rewrite_id3v2_tag(EncoderParams* handle, FILE* out, size_t size);

// Writes the finished VBR/Info frame at offset: its size, 0 when there is none, -1 on failure.
int rewrite_info_frame(EncoderParams* handle, FILE* out, long offset);
