// The fixed texts of the command-line program: banner, usage, help, presets, licence, rates.
#pragma once
#include <cstdio>

#include "encoder/vorn.h"

extern "C" {
// Version strings of the library.
const char* enc_get_build_word(void);
const char* enc_get_short_version(void);
const char* enc_get_tag_version(void);
const char* enc_get_long_version(void);
const char* enc_get_project_address(void);
}

void print_version_banner(FILE* stream);
// The banner for given texts: one line when it fits 80 columns, else the address right-aligned
// on a line of its own.
void print_version_banner_with(FILE* stream, const char* build_word, const char* long_version, const char* address);

void print_short_usage(FILE* stream, const char* program);
void print_short_help(const EncoderParams* handle, FILE* stream, const char* program);
// With pause set, waits for a key on standard input at five points; else prints line feeds.
void print_long_help(const EncoderParams* handle, FILE* stream, const char* program, int pause);
// The same, reading the keys from a given stream.
void print_long_help_with_keys(const EncoderParams* handle, FILE* stream, const char* program, int pause,
                               FILE* keys);
void print_id3_help(FILE* stream);
void print_dev_help(FILE* stream);
void print_preset_help(FILE* stream);
void print_licence(FILE* stream);
void print_rate_table(FILE* stream);
