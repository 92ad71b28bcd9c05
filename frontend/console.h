// Console output of the front end: ordinary messages and errors.
#pragma once

void console_open(void);
void console_close(void);
int console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
int console_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
