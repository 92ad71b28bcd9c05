// temporary: replaced when the platform helpers land (frontend/platform.h). The console's
// character set is taken to be UTF-8.
#include <cstdlib>
#include <cstring>

char* utf8_to_console(const char* text) {
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy != nullptr) std::memcpy(copy, text, n);
    return copy;
}
