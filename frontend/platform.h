// Platform helpers of the front end: file opening with UTF-8 names, binary standard streams.
#pragma once
#include <cstdio>

FILE* utf8_fopen(const char* name, const char* mode);
void set_binary_mode(FILE* stream);
