// temporary: declarations of front-end services that are not built yet (console, naming and
// platform helpers, help texts, decode mode). Dropped when their own headers land.
#pragma once
#include <cstdarg>
#include <cstdio>

#include "encoder/vorn.h"

// Console: both streams are standard error.
void console_open();
void console_close();
int console_print(const char* format, ...);
int console_error(const char* format, ...);
void console_flush();
void report_to_output(const char* format, va_list args);
void report_to_error(const char* format, va_list args);
void report_to_file(const char* format, va_list args);
void print_encoding_banner(EncoderParams* handle, const char* input, const char* output);
void progress_update(EncoderParams* handle);
void progress_finish(EncoderParams* handle);

// Naming and platform helpers.
int derive_output_name(const char* input, const char* directory, const char* extension, char* result);
FILE* utf8_fopen(const char* name, const char* mode);
void set_binary_mode(FILE* stream);

// Help texts.
void print_short_usage(FILE* stream, const char* program);
void print_rate_table(FILE* stream);

// Decode mode.
int decode_file(EncoderParams* handle, FILE* out, const char* input, const char* output);
