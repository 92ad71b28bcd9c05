// temporary: replaced when the platform helpers land. POSIX names are already UTF-8 bytes.
#include "frontend/platform.h"

FILE* utf8_fopen(const char* name, const char* mode) { return std::fopen(name, mode); }
void set_binary_mode(FILE*) {}
