// Console output of the program: the two streams (both standard error), the per-file banner,
// the progress table with its time estimates, the VBR bitrate histogram redrawn in place under
// it, and the one-line progress of decode mode.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "encoder/vorn.h"
#include "frontend/frontend.h"

struct MpegInputInfo;

struct ConsoleState {
    int initialised;    // all printing is silently skipped while 0
    FILE* out;          // ordinary output, fully buffered (2048 bytes)
    FILE* err;          // error messages (the same stream)
    FILE* report_file;  // debug reports; never opened by the program
    void* handle;       // operating-system handle of the stream (Windows console handle)
    int is_pipe;        // the stream is a pipe: no cursor movement
    int is_terminal;    // the stream is a terminal: cursor movement and clear_eol
    int width;          // columns used for all layout
    const char* clear_eol;  // clears to the end of a line; while empty, lines are padded instead
};

struct ProgressState {
    double last_refresh_time;  // wall-clock seconds of the last refresh (time-based mode)
    int last_refresh_frame;    // frame count of the last refresh (frame-based mode)
    int header_shown;
    double real_last, real_total;
    double cpu_last, cpu_total;
    double real_estimate, real_speed;
    double cpu_estimate, cpu_speed;
};

constexpr int HISTOGRAM_FILL_CHARS = 512;

struct HistogramState {
    int kbps[14];
    int lines_drawn;  // lines printed below the progress line by the last draw
    int min_row, max_row;
    char fill_percent[HISTOGRAM_FILL_CHARS + 1];
    char fill_star[HISTOGRAM_FILL_CHARS + 1];
    char fill_dash[HISTOGRAM_FILL_CHARS + 1];
    // Figures of the last draw for the two-line table (percentages; 0 when not computed).
    double average_kbps, mono, lr, ms;
    double long_blocks, switch_blocks, short_blocks, mixed_blocks;
};

// What a single run shows while one file encodes; each job has its own.
struct ProgressDisplay {
    const FrontEndOptions* options;  // verbosity, show_histogram, display_interval
    ProgressState progress;
    HistogramState histogram;
};

// Collects the console text of one job that runs beside others, so that it can be shown
// whole, under the file's name, when the job ends. Text beyond the buffer is dropped.
constexpr int CONSOLE_SINK_BYTES = 4096;
struct ConsoleSink {
    char text[CONSOLE_SINK_BYTES];
    int used;
    int dropped;  // bytes that did not fit
};

struct DecodeProgress {
    int last_mode_extension;
    int total_frames;
    int frames_done;
    int frame_size;
    int leftover;
};

extern ConsoleState g_console;

// Opens the console on standard error (idempotent); close only flushes.
void console_open();
void console_close();
// Opens the console on another stream; the terminal and pipe flags are taken as given.
// Used by tests and tools that capture the console.
void console_open_stream(FILE* stream, int is_terminal, int is_pipe);

// All console text goes through these functions, which serialise it: text of jobs on other
// threads never interleaves within a call. A thread with a sink attached writes into the sink.
int console_print(const char* format, ...);
int console_error(const char* format, ...);
void console_flush();
int console_width();

// Holds the console for a group of prints that must stay together (a progress refresh).
void console_lock();
void console_unlock();
// Sends the calling thread's console text (and its encoder reports) into sink; null detaches.
void console_attach_sink(ConsoleSink* sink);
// True when the calling thread's text goes into a sink (text written to a stream directly
// would bypass it).
bool console_captured();

// Report callbacks for the encoder handle.
void report_to_output(const char* format, va_list args);
void report_to_error(const char* format, va_list args);
void report_to_file(const char* format, va_list args);

// Moves the cursor to column 0, n rows up (terminals only, n > 0).
void console_cursor_up(int n);
// Clears the screen from the cursor down (terminals only), for a display that shrinks.
void console_clear_below();

// Clocks of the progress estimates, in seconds.
double wall_clock_seconds();
double process_clock_seconds();

void print_encoding_banner(ProgressDisplay* display, EncoderParams* handle, const char* input, const char* output);
// Before every encoder call; refreshes the display only at the rate-limited moments.
void progress_update(ProgressDisplay* display, EncoderParams* handle);
// After the flush of each file: the final refresh and a line feed.
void progress_finish(ProgressDisplay* display, EncoderParams* handle);

void print_status_line(ProgressState* progress, EncoderParams* handle);
void print_duration(double seconds, char terminator);

void histogram_init(HistogramState* histogram, EncoderParams* handle, int min_kbps, int max_kbps);
void draw_histogram(HistogramState* histogram, EncoderParams* handle);
void draw_position_line(HistogramState* histogram, EncoderParams* handle, int estimate_frames, int frames);
void draw_mode_table(HistogramState* histogram);

DecodeProgress decode_progress_start(uint32_t total_samples, int frame_size);
void decode_progress_update(DecodeProgress* progress, const MpegInputInfo* info, int samples);
void decode_progress_end(DecodeProgress* progress);
