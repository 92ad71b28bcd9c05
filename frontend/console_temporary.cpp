// temporary: replaced when the console lands. Both streams are standard error.
#include "frontend/console.h"

#include <cstdarg>
#include <cstdio>

void console_open(void) {}
void console_close(void) { std::fflush(stderr); }

int console_print(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vfprintf(stderr, format, ap);
    va_end(ap);
    return n;
}

int console_error(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = std::vfprintf(stderr, format, ap);
    va_end(ap);
    return n;
}
