// The front end's contact with the operating system: file names, environment, text
// conversions for tags and the console, binary standard streams and process priority.
// All text inside the front end is UTF-8; converted texts are fresh malloc blocks the caller
// releases with free().
#pragma once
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
