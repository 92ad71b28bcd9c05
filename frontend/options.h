// Command-line and VORNOPT option parsing.
#pragma once
#include <cstddef>

#include "encoder/vorn.h"
#include "frontend/tag_options.h"
#include "frontend/frontend.h"

// Words of VORNOPT and of the command line together, the program name first.
constexpr int MERGED_WORDS_MAX = 512;

// Reads the VORNOPT words, then the command line, into the handle and the options record
// (the front-end settings of the run; jobs copy it). Fills input_path and output_path (each
// FRONTEND_PATH_CHARS + 1 bytes) and the nogap input list; *nogap_count holds the list's
// capacity on entry and the number of nogap inputs on return. 0 go on, -1 error (message
// printed), -2 an informational text was printed.
int parse_with_environment(EncoderParams* handle, FrontEndOptions* options, int argc, char** argv, char* input_path, char* output_path,
                           char (*nogap_inputs)[FRONTEND_PATH_CHARS + 1], int* nogap_count);

// The same for an already merged word vector (argv[0] is the program name).
int parse_command_line(EncoderParams* handle, FrontEndOptions* options, int argc, char** argv, char* input_path, char* output_path,
                       char (*nogap_inputs)[FRONTEND_PATH_CHARS + 1], int* nogap_count);

// After enc_init_params: one warning when the constant bitrate in use is not the one -b asked for,
// or the VBR/ABR maximum not the one -B asked for (the output rate's bitrate table clamps or
// rounds them).
void warn_bitrate_used(const FrontEndOptions* fe, EncoderParams* handle);

// Splits VORNOPT text in place into words (white space separates, a word opened by a double
// quote runs to the next one). Stores at most `capacity` word pointers into words and returns
// the number of words found, which may exceed capacity.
int split_environment_words(char* text, char** words, int capacity);

// ---- the option tables ----

// State of one parse, shared by the option handlers.
struct ParseState {
    EncoderParams* handle;
    FrontEndOptions* fe;  // the front-end settings being filled
    int argc;
    char** argv;
    int index;  // the word being read
    const char* program;
    char* input_path;
    char* output_path;
    char (*nogap_inputs)[FRONTEND_PATH_CHARS + 1];
    int nogap_capacity;
    int input_seen;
    int nogap_mode;
    int album_mode;  // --album: the names that follow are the album's files
    int nogap_found;  // names in the list (gapless inputs, or the names of a batch)
    int stdio_seen;  // "-" appeared
    int keep_info_tag_in_nogap;
    int no_replaygain;
    int downmix;
    int tag_encoding;  // 1 Latin-1, 2 UTF-16, 3 UTF-8
    int tag_only;  // 1 after --id3v1-only, 2 after --id3v2-only
    int ignore_tag_errors;
    char out_dir[FRONTEND_PATH_CHARS + 1];
};

enum class OptionValue : unsigned char {
    none,
    integer,  // base 10; a missing number warns and leaves the word alone
    decimal,  // decimal floating point, finite
    text,  // the next word, always taken
    peek,  // the next word is looked at, not taken
    words,  // the handler takes what it needs (--preset)
    optional_integer,  // short options only: the number when there is one, else nothing taken
};

enum class OptionGroup : unsigned char { input_output, encoding, tags, console, developer };

struct OptionArg {
    const char* name;  // as the user wrote it, without dashes
    const char* dashes;  // "-" or "--"
    const char* text;  // the value word ("" past the last word)
    int integer;
    double decimal;
    int code;  // the entry's own constant
    bool present;  // optional values: a number was read
};

// 0 go on, -1 error (message printed), -2 informational text printed.
using OptionHandler = int (*)(ParseState& state, const OptionArg& arg);

struct LongOption {
    const char* name;
    OptionValue value;
    OptionGroup group;
    OptionHandler apply;
    int code;
};

struct ShortOption {
    char letter;
    OptionValue value;
    OptionGroup group;
    OptionHandler apply;
    int code;
};

// The tables the parser and the help texts share.
const LongOption* long_option_table(size_t* count);
const ShortOption* short_option_table(size_t* count);
// Full, case-insensitive match of a long option name; null when there is none.
const LongOption* find_long_option(const char* name);
const ShortOption* find_short_option(char letter);

// The tag interface comes from frontend/tag_options.h and the library header.
