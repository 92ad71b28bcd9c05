// Output file names derived from input names.
#pragma once

// How a platform writes paths: the characters that end a directory part, the one appended
// after a directory, whether a colon closes a drive prefix (kept with the directory part), and
// whether a name's leading separator (the root directory) stays with its directory part.
struct PathStyle {
    const char* separators;
    char appended;
    bool colon_is_drive;
    bool root_kept;
};

extern const PathStyle PATH_STYLE_WINDOWS;  // "\\" and ':', appends '\\'
extern const PathStyle PATH_STYLE_POSIX;  // "/" only, appends '/'
extern const PathStyle PATH_STYLE_NATIVE;  // the style of the platform the program runs on

// Directory (the input's own when none is given) + base name + the old extension unless it is a
// known audio extension + the new extension, into a result of FRONTEND_PATH_CHARS + 1 bytes.
// 0, or 1 after "error: output file name too long\n" on the console's error stream.
int derive_output_name(const char* input, const char* directory, const char* extension, char* result);
int derive_output_name_styled(const char* input, const char* directory, const char* extension, char* result,
                              const PathStyle& style);

// ASCII letters compare without regard to case; every other byte must match.
bool ascii_same_ignoring_case(const char* a, const char* b);
