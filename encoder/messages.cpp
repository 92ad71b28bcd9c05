/*
 * Formats messages and passes them to the state's callbacks. Errors raised on a thread that has
 * set its thread-local holding pointer are appended to that buffer instead.
 */
#include "encoder/messages.h"

#include <cstdarg>
#include <cstdio>

#include "encoder/state.h"

namespace {

thread_local HeldReports* holding = nullptr;

void report_args(ReportCallback callback, const char* format, va_list args) {
    if (callback != nullptr) callback(format, args);
}

}  // namespace

void hold_reports(HeldReports* held) { holding = held; }

void release_reports(const EncoderState* st, HeldReports* held) {
    if (held == nullptr || held->length <= 0) return;
    // The "%s" keeps percent signs in the text from being read as conversions. This thread must
    // not be holding reports itself.
    report_error(st, "%s", held->text);
    held->length = 0;
    held->text[0] = 0;
}

void report_through(ReportCallback callback, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report_args(callback, format, args);
    va_end(args);
}

void report_error(const EncoderState* st, const char* format, ...) {
    va_list args;
    va_start(args, format);
    if (HeldReports* h = holding) {
        const int room = static_cast<int>(sizeof h->text) - h->length;
        if (room > 1) {
            const int n = std::vsnprintf(h->text + h->length, static_cast<size_t>(room), format, args);
            // vsnprintf returns the untruncated length. At length 1000, a 50-character message
            // adds just 23, and later ones are dropped.
            if (n > 0) h->length += n < room ? n : room - 1;
        }
    } else {
        report_args(st->report_error, format, args);
    }
    va_end(args);
}

void report_message(const EncoderState* st, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report_args(st->report_message, format, args);
    va_end(args);
}
