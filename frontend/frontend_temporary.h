// temporary: declarations of front-end services that are not built yet (naming and platform
// helpers, help texts, decode mode). Dropped when their own headers land.
#pragma once
#include <cstdarg>
#include <cstdio>

#include "encoder/vorn.h"

#include "frontend/console.h"

// Naming and platform helpers.
int derive_output_name(const char* input, const char* directory, const char* extension, char* result);
FILE* utf8_fopen(const char* name, const char* mode);
void set_binary_mode(FILE* stream);

// Help texts.
void print_short_usage(FILE* stream, const char* program);
void print_rate_table(FILE* stream);

// Decode mode.
int decode_file(EncoderParams* handle, FILE* out, const char* input, const char* output);
