// temporary: replaced when the output naming and platform helpers land.
#include <cstdio>
#include <cstring>

#include "frontend/frontend_temporary.h"

// dir/ + base name without its extension + extension; the name stays next to its input when
// there is no directory.
int derive_output_name(const char* input, const char* directory, const char* extension, char* result) {
    const char* slash = std::strrchr(input, '/');
    const char* base = slash ? slash + 1 : input;
    const char* dot = std::strrchr(base, '.');
    size_t base_len = dot ? static_cast<size_t>(dot - base) : std::strlen(base);
    int n;
    if (directory != nullptr && directory[0] != '\0')
        n = std::snprintf(result, 1025, "%s/%.*s%s", directory, static_cast<int>(base_len), base, extension);
    else
        n = std::snprintf(result, 1025, "%.*s%s", static_cast<int>(base - input + base_len), input, extension);
    if (n < 0 || n >= 1024) {
        std::fprintf(stderr, "error: output file name too long\n");
        return 1;
    }
    return 0;
}

FILE* utf8_fopen(const char* name, const char* mode) { return std::fopen(name, mode); }
void set_binary_mode(FILE*) {}
