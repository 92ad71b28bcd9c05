// The console layer: both streams are standard error, given one fully buffered 2048-byte
// buffer so that a progress refresh reaches the terminal in one write.
#include "frontend/console.h"

#include <cstring>
#include <ctime>
#include <mutex>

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

// The one place that serialises console text of all threads. Recursive, so that a group of
// prints held together by console_lock may use the ordinary print functions.
std::recursive_mutex console_mutex;
// A job running beside others writes into its own sink instead of the console.
thread_local ConsoleSink* thread_sink = nullptr;

void sink_append(ConsoleSink* sink, const char* format, va_list args) {
    const int room = CONSOLE_SINK_BYTES - 1 - sink->used;
    va_list copy;
    va_copy(copy, args);
    const int n = room > 0 ? std::vsnprintf(sink->text + sink->used, static_cast<size_t>(room) + 1, format, copy)
                           : std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return;
    if (n <= room) {
        sink->used += n;
    } else {
        sink->dropped += n - (room > 0 ? room : 0);
        sink->used = CONSOLE_SINK_BYTES - 1;
    }
    sink->text[sink->used] = '\0';
}

// Formats to the stream or the thread's sink; flushes when asked (error text leaves at once).
int write_console(FILE* stream, bool flush, const char* format, va_list args) {
    if (thread_sink != nullptr) {
        sink_append(thread_sink, format, args);
        return 0;
    }
    if (!g_console.initialised || stream == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> hold(console_mutex);
    const int n = std::vfprintf(stream, format, args);
    if (flush) std::fflush(stream);
    return n < 0 ? 0 : n;
}

}  // namespace

void console_lock() { console_mutex.lock(); }
void console_unlock() { console_mutex.unlock(); }
void console_attach_sink(ConsoleSink* sink) { thread_sink = sink; }
bool console_captured() { return thread_sink != nullptr; }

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
    va_list args;
    va_start(args, format);
    const int n = write_console(g_console.out, false, format, args);
    va_end(args);
    return n;
}

int console_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Errors leave the buffer at once: the process may end before the next refresh.
    const int n = write_console(g_console.err, true, format, args);
    va_end(args);
    return n;
}

void console_flush() {
    if (thread_sink != nullptr || !g_console.initialised) return;
    std::lock_guard<std::recursive_mutex> hold(console_mutex);
    std::fflush(g_console.out);
}

int console_width() { return g_console.initialised ? g_console.width : 80; }

void report_to_output(const char* format, va_list args) { write_console(g_console.out, false, format, args); }

void report_to_error(const char* format, va_list args) { write_console(g_console.err, true, format, args); }

void report_to_file(const char* format, va_list args) {
    if (g_console.initialised && g_console.report_file != nullptr) write_console(g_console.report_file, false, format, args);
}

void console_cursor_up(int n) {
    if (thread_sink != nullptr || !g_console.initialised || g_console.is_pipe || n <= 0) return;
    std::lock_guard<std::recursive_mutex> hold(console_mutex);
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

void console_clear_below() {
    if (thread_sink != nullptr || !g_console.initialised || !g_console.is_terminal) return;
    std::lock_guard<std::recursive_mutex> hold(console_mutex);
    std::fputs("\033[J", g_console.out);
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
