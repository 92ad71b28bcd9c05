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
