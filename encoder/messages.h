// Library messages: every error and report goes through the handle's callbacks; a null callback
// silences that channel.
#pragma once

#include "encoder/vorn.h"

struct EncoderState;

#if defined(__GNUC__)
#define VORN_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define VORN_PRINTF_FORMAT(f, a)
#endif

void report_through(ReportCallback callback, const char* format, ...) VORN_PRINTF_FORMAT(2, 3);
void report_error(const EncoderState* st, const char* format, ...) VORN_PRINTF_FORMAT(2, 3);
void report_message(const EncoderState* st, const char* format, ...) VORN_PRINTF_FORMAT(2, 3);

// Errors met by a worker while it does the calling thread's work (the frame writer) are held as
// text, so that the callbacks are only ever called on the calling thread: hold_reports(held) on
// the worker (null ends it), then release_reports on the calling thread, which reports and
// empties them.
struct HeldReports {
    char text[1024];
    int length;
};
void hold_reports(HeldReports* held);
void release_reports(const EncoderState* st, HeldReports* held);
