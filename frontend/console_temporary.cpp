// temporary: replaced when the console and progress output land. Everything goes to stderr.
#include <cstdarg>
#include <cstdio>

#include "frontend/frontend.h"
#include "frontend/frontend_temporary.h"

// Sends console text straight to stderr through vfprintf, keeping no state of its own, so printing
// works without console_open; progress calls and file reports do nothing.
void console_open() {}
void console_close() { std::fflush(stderr); }

int console_print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Held in n so that va_end runs before the return; negative when the write fails.
    int n = std::vfprintf(stderr, format, args);
    va_end(args);
    return n;
}

int console_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(stderr, format, args);
    va_end(args);
    return n;
}

void console_flush() { std::fflush(stderr); }
void report_to_output(const char* format, va_list args) { std::vfprintf(stderr, format, args); }
void report_to_error(const char* format, va_list args) { std::vfprintf(stderr, format, args); }
void report_to_file(const char*, va_list) {}

void print_encoding_banner(EncoderParams*, const char* input, const char* output) {
    if (g_frontend.verbosity > 8) return;
    // Only the exact name "-" is replaced: "-a.wav" has a second character and prints unchanged.
    std::fprintf(stderr, "Encoding %s to %s\n", input[0] == '-' && !input[1] ? "<stdin>" : input,
                 output[0] == '-' && !output[1] ? "<stdout>" : output);
}
void progress_update(EncoderParams*) {}
void progress_finish(EncoderParams*) {}
