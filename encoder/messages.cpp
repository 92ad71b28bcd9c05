#include "encoder/messages.h"

#include <cstdarg>

#include "encoder/state.h"

namespace {
void report_args(ReportCallback callback, const char* format, va_list args) {
    if (callback != nullptr) callback(format, args);
}
}  // namespace

void report_through(ReportCallback callback, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report_args(callback, format, args);
    va_end(args);
}

void report_error(const EncoderState* st, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report_args(st->report_error, format, args);
    va_end(args);
}

void report_message(const EncoderState* st, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report_args(st->report_message, format, args);
    va_end(args);
}
