// The console layer: both streams are standard error, given one fully buffered 2048-byte
// buffer so that a progress refresh reaches the terminal in one write.
#include "frontend/console.h"

#include <ctime>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

ConsoleState g_console = {};

namespace {

constexpr int CONSOLE_BUFFER_BYTES = 2048;
char console_buffer[CONSOLE_BUFFER_BYTES];

}  // namespace

void console_open_stream(FILE* stream, int is_terminal, int is_pipe) {
    g_console.width = 80;
    g_console.out = stream;
    g_console.err = stream;
    g_console.report_file = nullptr;
    g_console.handle = nullptr;
    g_console.is_terminal = is_terminal;
    g_console.is_pipe = is_pipe;
    g_console.clear_eol = is_terminal ? "\033[K" : "";
    g_console.initialised = 1;
}

void console_open() {
    if (g_console.initialised) return;
#ifdef _WIN32
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    const DWORD type = GetFileType(h);
    console_open_stream(stderr, 0, type == FILE_TYPE_PIPE);
    g_console.handle = h;
#else
    struct stat sb;
    const int is_pipe = fstat(STDERR_FILENO, &sb) == 0 && (S_ISFIFO(sb.st_mode) || S_ISSOCK(sb.st_mode));
    console_open_stream(stderr, isatty(STDERR_FILENO) && !is_pipe, is_pipe);
#endif
    std::setvbuf(stderr, console_buffer, _IOFBF, CONSOLE_BUFFER_BYTES);
}

void console_close() {
    if (!g_console.initialised) return;
    if (g_console.report_file != nullptr) {
        std::fclose(g_console.report_file);
        g_console.report_file = nullptr;
    }
    std::fflush(g_console.out);
}

int console_print(const char* format, ...) {
    if (!g_console.initialised) return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(g_console.out, format, args);
    va_end(args);
    return n < 0 ? 0 : n;
}

int console_error(const char* format, ...) {
    if (!g_console.initialised) return 0;
    va_list args;
    va_start(args, format);
    const int n = std::vfprintf(g_console.err, format, args);
    va_end(args);
    // Errors leave the buffer at once: the process may end before the next refresh.
    std::fflush(g_console.err);
    return n < 0 ? 0 : n;
}

void console_flush() {
    if (g_console.initialised) std::fflush(g_console.out);
}

int console_width() { return g_console.initialised ? g_console.width : 80; }

void report_to_output(const char* format, va_list args) {
    if (g_console.initialised && g_console.out != nullptr) std::vfprintf(g_console.out, format, args);
}

void report_to_error(const char* format, va_list args) {
    if (!g_console.initialised || g_console.err == nullptr) return;
    std::vfprintf(g_console.err, format, args);
    std::fflush(g_console.err);
}

void report_to_file(const char* format, va_list args) {
    if (g_console.initialised && g_console.report_file != nullptr)
        std::vfprintf(g_console.report_file, format, args);
}

void console_cursor_up(int n) {
    if (!g_console.initialised || g_console.is_pipe || n <= 0) return;
#ifdef _WIN32
    std::fflush(g_console.out);
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE h = static_cast<HANDLE>(g_console.handle);
    if (!GetConsoleScreenBufferInfo(h, &info)) return;
    COORD pos;
    pos.X = 0;
    pos.Y = static_cast<SHORT>(info.dwCursorPosition.Y - n);
    SetConsoleCursorPosition(h, pos);
#else
    // Written into the same buffered stream, so it stays in order with the drawing.
    if (g_console.is_terminal) std::fprintf(g_console.out, "\r\033[%dA", n);
#endif
}

double wall_clock_seconds() {
#ifdef _WIN32
    // MinGW's C runtime (msvcrt) has no timespec_get: system time in 100 ns units, to the ms.
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<double>(ticks / 10000000ULL) + static_cast<double>((ticks % 10000000ULL) / 10000ULL) * 0.001;
#else
    struct timespec ts;
    if (timespec_get(&ts, TIME_UTC) != TIME_UTC) return 0.0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec / 1000000) * 0.001;
#endif
}

double process_clock_seconds() {
#ifdef _WIN32
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#else
    // Sums the time of all threads, the worker threads of the parallel quantizer included.
    struct timespec ts;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts) != 0) return 0.0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
#endif
}
