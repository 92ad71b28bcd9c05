// The front end's contact with the operating system: file names, environment, text
// conversions for tags and the console, binary standard streams and process priority.
// All text inside the front end is UTF-8; converted texts are fresh malloc blocks the caller
// releases with free().
#pragma once
#include <cstddef>
#include <cstdio>

// Rewrites a name buffer of FRONTEND_PATH_CHARS + 1 bytes in place with the name as the file
// system stores it: a name that exists as given stays; else a wildcard last component becomes
// its first sorted match; else a unique match without regard to case supplies the spelling.
void canonicalize_input_name(char* name);

// Opens a file named in UTF-8.
FILE* utf8_fopen(const char* name, const char* mode);

// UTF-8 copy of an environment variable's value, or null when it is not set.
char* utf8_getenv(const char* name);

// Text in the console's character set; the UTF-8 text itself when it cannot be converted.
char* utf8_to_console(const char* text);

// ISO-8859-1 text: code points above U+00FF and invalid UTF-8 become '?'.
char* utf8_to_latin1(const char* text);

// NUL-terminated UTF-16 code units, little-endian, with U+FEFF first. Invalid UTF-8 becomes
// U+FFFD. Null only when memory runs out.
char16_t* utf8_to_utf16_bom(const char* text);

// Gives each closed standard descriptor (0, 1, 2) the null device, so that no file opened later
// takes its number and console text or samples meant for it cannot land in that file. Call before
// anything is opened. False when a closed descriptor could not be filled.
bool fill_closed_standard_descriptors(void);

// ---- files, for the output module and the batch driver ----
enum FileKind { FILE_MISSING = 0, FILE_REGULAR = 1, FILE_DIRECTORY = 2, FILE_OTHER = 3 };
// What a name stands for, links followed.
FileKind file_kind(const char* name);
// True when output names an existing file that is the input itself, through any link ("-" as
// input is standard input).
bool same_file(const char* input, const char* output);
// Creates name, which must not exist yet, write-only in binary mode. When like names an
// existing file, the new one takes its permissions. Null (errno set) on failure.
FILE* create_new_file(const char* name, const char* like);
// True when the calling process may write the existing file name.
bool file_writable(const char* name);
// Opens an existing file write-only, neither creating nor truncating it: a FIFO waits for its
// reader. Null on failure.
FILE* open_write_only(const char* name);
// Puts from in the place of to, replacing it in one step. 0, or -1 (errno set).
int replace_file(const char* from, const char* to);
// Removes a file name; safe to call from a signal handler on POSIX. 0 or -1.
int remove_file(const char* name);
// The name a symbolic link finally points to, into result (size bytes); false when name is no
// link or cannot be resolved.
bool resolve_link(const char* name, char* result, size_t size);
// An identity of the file or directory a name stands for (links followed): equal for two names
// of one file. False when it does not exist.
bool file_identity(const char* name, unsigned long long id[2]);
// Modification times: 1 when a was changed after b, 0 when not, -1 when either is missing.
int modified_after(const char* a, const char* b);
// Sets the modification time of a to one second before b's. 0, or -1 when either is missing.
int date_before(const char* a, const char* b);
// Creates a directory and every missing parent. 0 or -1 (errno set).
int make_directories(const char* path);
// Calls the names of the entries of a directory (not "." and ".."), in no particular order,
// with is_dir set for subdirectories (links followed). 0, or -1 when it cannot be read.
int list_directory(const char* path, void (*visit)(void* user, const char* name, int is_dir), void* user);
// Calls handler on SIGINT, SIGTERM, SIGHUP and SIGPIPE (on Windows: Ctrl-C, Ctrl-Break, close).
void on_termination_signals(void (*handler)(int signal_number));
// Ends the process at once with code: no flushing, no exit handlers (safe in a signal handler).
[[noreturn]] void exit_now(int code);
unsigned long process_id();
int online_processors();
// Parallel loops started from the calling thread use at most n workers (n >= 1).
void set_thread_workers(int n);

// UTF-8 from Windows-1252 text (NUL-terminated); the five bytes that code page leaves undefined
// become U+FFFD. Null only when memory runs out or the system cannot convert.
char* windows1252_to_utf8(const char* text);

// Untranslated binary mode for a standard stream (nothing to do on POSIX).
void set_binary_mode(FILE* stream);

// Process priority: 0 and 1 low, 3 and 4 high, anything else normal. Acts at once and says so.
void set_priority(int level);

enum PriorityClass { PRIORITY_LOW = 0, PRIORITY_NORMAL = 1, PRIORITY_HIGH = 2 };
// The class a --priority level selects.
inline PriorityClass priority_class_for_level(int level) {
    if (level == 0 || level == 1) return PRIORITY_LOW;
    if (level == 3 || level == 4) return PRIORITY_HIGH;
    return PRIORITY_NORMAL;
}

#ifdef _WIN32
// UTF-16 text in a fresh block, or null when the conversion fails.
wchar_t* to_wide(const char* text, unsigned code_page);
// Text in the code page from UTF-16, or null when the conversion fails.
char* from_wide(const wchar_t* text, unsigned code_page);
#endif
