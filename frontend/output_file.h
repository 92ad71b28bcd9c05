// Opening and finishing output files. A regular file is written under a hidden temporary name
// beside its final name and renamed only when it is complete, so a file under the final name is
// always whole (or the one that stood there before). Pipes, devices, FIFOs and standard output
// are written directly.
#pragma once
#include <cstdio>

#include "frontend/frontend.h"

// Temporary names end with this, after a dot and the final name: ".song.mp3.1234-1.vorn-tmp".
constexpr const char* OUTPUT_TEMP_SUFFIX = ".vorn-tmp";

enum OutputKind { OUTPUT_NONE = 0, OUTPUT_STDOUT, OUTPUT_DIRECT, OUTPUT_TEMPORARY };

struct OutputFile {
    FILE* stream;
    OutputKind kind;
    int error_reported;  // a write error was already printed: finishing does not print it again
    int cleanup_slot;  // index in the signal-cleanup table, -1 when not registered
    int rewritable;  // written directly, yet a regular file that takes the Info-frame rewrite
    char final_name[FRONTEND_PATH_CHARS + 1];
    char temp_name[FRONTEND_PATH_CHARS + 80];
};

// Makes the directory part of name and its parents where missing. 0, or -1 (nothing printed).
int output_make_directory_of(const char* name);
// Opens name for writing ("-" is standard output). 0, or -1 with errno set (nothing printed).
int output_open(OutputFile* out, const char* name);
// The output can be rewound for the Info-frame rewrite (a regular file).
bool output_is_regular(const OutputFile* out);
// Completes the output: flush, close and, for a temporary file, the rename to the final name.
// 0, or -1 after which the temporary file is gone (errno set; nothing printed).
int output_commit(OutputFile* out);
// Abandons the output: closes it and removes a temporary file. The final name is untouched.
void output_discard(OutputFile* out);

// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every temporary output and end the process
// with 128 + the signal's number. Installed once; later calls do nothing.
void output_install_signal_cleanup();
// A function the signal cleanup calls once the temporary outputs are gone, before the process
// ends (a batch says what it had done); it must be safe in a signal handler. Null: none.
void output_set_interrupt_note(void (*note)());
