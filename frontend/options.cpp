// The option parser: VORNOPT words, then the command line, then the defaults that depend on
// the combination of options.
#include "frontend/options.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frontend/console.h"
#include "frontend/help_texts.h"
#include "frontend/naming.h"
#include "frontend/platform.h"
#include "frontend/help_texts.h"
#include "frontend/naming.h"
#include "frontend/pcm_input.h"
#include "frontend/platform.h"

namespace {

char g_placeholder_program[] = "quorl";
char g_empty_word[] = "";

// For every result but ok the output variable keeps the value it had before the call.
enum class Read { ok, missing, out_of_range, not_finite };

Read read_integer(const char* text, int* out) {
    // strtoll sets errno on overflow but never clears it, so an ERANGE left by an earlier call
    // would make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text, &end, 10);
    // Nothing was converted. Digits followed by other text still count as a number: "128k" gives
    // 128 and the k is ignored.
    if (end == text) return Read::missing;
    if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return Read::out_of_range;
    *out = static_cast<int>(v);
    return Read::ok;
}

Read read_decimal(const char* text, double* out) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text) return Read::missing;
    // strtod accepts "inf" and "nan" and turns an overflowing "1e999" into infinity; all three are
    // refused here, so handlers see finite values.
    if (!std::isfinite(v)) return Read::not_finite;
    *out = v;
    return Read::ok;
}

// Looks ahead without moving index. Past the last word it returns a placeholder, not null, so
// callers can pass the result straight to the number readers.
const char* next_word(const ParseState& s) { return s.index + 1 < s.argc ? s.argv[s.index + 1] : g_empty_word; }

void take_next_word(ParseState& s) {
    if (s.index + 1 < s.argc) s.index++;
}

// Reads the number of a numeric option into a. 1 read, 0 missing (warned), -1 error (printed).
int read_number(const ParseState& s, OptionValue kind, OptionArg* a) {
    Read r = kind == OptionValue::decimal ? read_decimal(a->text, &a->decimal) : read_integer(a->text, &a->integer);
    switch (r) {
    case Read::ok: return 1;
    // Zero lets the parse continue: the callers skip the option's handler and leave the word
    // unread, so a file name standing where the number belongs is still taken as a file name.
    case Read::missing: console_error("WARNING: argument missing for '%s'\n", a->name); return 0;
    case Read::out_of_range:
        console_error("%s: value '%s' of option %s%s does not fit a 32-bit integer\n", s.program, a->text, a->dashes,
                      a->name);
        return -1;
    case Read::not_finite:
        console_error("%s: value '%s' of option %s%s is not a finite number\n", s.program, a->text, a->dashes,
                      a->name);
        return -1;
    }
    return -1;
}

// Copies a name into a text buffer; names that do not fit are refused, never cut.
bool copy_name(const ParseState& s, char* dest, const char* name) {
    const size_t len = std::strlen(name);
    // The path buffers hold FRONTEND_PATH_CHARS + 1 bytes, so a name of exactly the limit still
    // fits together with its terminator.
    if (len > static_cast<size_t>(FRONTEND_PATH_CHARS)) {
        console_error("%s: file name of %zu characters exceeds the limit of %d: %.60s...\n", s.program, len,
                      FRONTEND_PATH_CHARS, name);
        return false;
    }
    std::memcpy(dest, name, len + 1);
    return true;
}

// The modes set by earlier words decide where a name goes: to the list for --batch, --album and
// --nogap, otherwise first to input_path and then to output_path. The order of options and names
// therefore matters; finish_parse later moves names that came before --batch.
int take_file_name(ParseState& s, const char* w) {
    // An empty path marks a free slot further down, so an empty name could not be told from no
    // name.
    if (w[0] == '\0') {
        console_error("%s: empty file name\n", s.program);
        return -1;
    }
    if (s.fe->cue_mode) {
        console_error("Error: --cue takes one sheet and no other input, not '%s'\n", w);
        return -1;
    }
    if (s.fe->batch_mode && !s.nogap_mode) {
        // Every name of a batch goes to the list (the list's capacity holds every word).
        if (s.nogap_inputs == nullptr || s.nogap_found >= s.nogap_capacity) {
            console_error("%s: too many names for --batch (at most %d)\n", s.program, s.nogap_capacity);
            return -1;
        }
        if (!copy_name(s, s.nogap_inputs[s.nogap_found], w)) return -1;
        s.nogap_found++;
    } else if (s.album_mode && !s.nogap_mode) {
        const int capacity = s.nogap_capacity < NOGAP_CAPACITY ? s.nogap_capacity : NOGAP_CAPACITY;
        if (s.nogap_inputs == nullptr || s.nogap_found >= capacity) {
            console_error("Error: --album takes at most %d files\n", capacity);
            // A count of -1 reaches parse_command_line, which copies it to *nogap_count so the
            // caller can tell a full list from other errors.
            s.nogap_found = -1;
            return -1;
        }
        if (!copy_name(s, s.nogap_inputs[s.nogap_found], w)) return -1;
        s.nogap_found++;
    } else if (s.nogap_mode) {
        const int capacity = s.nogap_capacity < NOGAP_CAPACITY ? s.nogap_capacity : NOGAP_CAPACITY;
        if (s.nogap_inputs == nullptr || s.nogap_found >= capacity) {
            console_error("Error: 'nogap option'.  Calling program does not allow nogap option, or\n"
                          "you have exceeded maximum number of input files for the nogap option\n");
            s.nogap_found = -1;
            return -1;
        }
        if (!copy_name(s, s.nogap_inputs[s.nogap_found], w)) return -1;
        s.nogap_found++;
    } else if (s.input_path[0] == '\0') {
        if (!copy_name(s, s.input_path, w)) return -1;
    } else if (s.output_path[0] == '\0') {
        if (!copy_name(s, s.output_path, w)) return -1;
    } else {
        console_error("%s: excess arg %s\n", s.program, w);
        return -1;
    }
    s.input_seen = 1;
    return 0;
}

int take_dash(ParseState& s) {
    if (s.fe->cue_mode) {
        console_error("Error: --cue cannot be used with standard input or output\n");
        return -1;
    }
    // Recorded even when both paths are filled and the dash is stored nowhere, because
    // finish_parse checks this flag for --batch and --album.
    s.stdio_seen = 1;
    if (s.input_path[0] == '\0') std::strcpy(s.input_path, "-");
    else if (s.output_path[0] == '\0') std::strcpy(s.output_path, "-");
    s.input_seen = 1;
    return 0;
}

int take_long_option(ParseState& s, const char* name) {
    const LongOption* o = find_long_option(name);
    if (o == nullptr) {
        console_error("%s: unrecognized option --%s\n", s.program, name);
        return -1;
    }
    OptionArg a{name, "--", next_word(s), 0, 0.0, o->code, false};
    switch (o->value) {
    case OptionValue::integer:
    case OptionValue::decimal: {
        int r = read_number(s, o->value, &a);
        // A missing number (0) and an error (-1) both leave without calling the handler. The next
        // word is consumed only after it has proved to be a number.
        if (r <= 0) return r;
        take_next_word(s);
        break;
    }
    case OptionValue::text: take_next_word(s); break;
    // The other kinds consume nothing here. A handler that wants words can advance s.index itself,
    // since it gets the state by reference.
    default: break;
    }
    return o->apply(s, a);
}

// A cluster of letters; a letter with a value takes the rest of the word, else the next word.
int take_short_options(ParseState& s, const char* letters) {
    const char* p = letters;
    while (*p != '\0') {
        const char letter = *p++;
        const ShortOption* o = find_short_option(letter);
        if (o == nullptr) {
            console_error("%s: unrecognized option -%c\n", s.program, letter);
            return -1;
        }
        const char name[2] = {letter, '\0'};
        OptionArg a{name, "-", g_empty_word, 0, 0.0, o->code, false};
        if (o->value != OptionValue::none) {
            // With "-b128" p already stands on the 1 and the value is "128"; with "-b 128" p is at
            // the terminator and the value comes from the next word.
            const bool from_rest = *p != '\0';
            a.text = from_rest ? p : next_word(s);
            bool take = true;
            if (o->value == OptionValue::integer || o->value == OptionValue::decimal) {
                int r = read_number(s, o->value, &a);
                if (r < 0) return r;
                // In "-bh" the b is dropped with a warning and h is then read as a letter of its
                // own.
                if (r == 0) continue;  // the rest of the word (or the next word) is read as usual
            } else if (o->value == OptionValue::optional_integer) {
                Read r = read_integer(a.text, &a.integer);
                // read_integer prints nothing; this second read of the same text is there for the
                // range message and returns -1.
                if (r == Read::out_of_range) return read_number(s, OptionValue::integer, &a);
                // Without a number nothing is consumed, so a following letter is read as the next
                // option, but the handler still runs and sees present as false.
                a.present = r == Read::ok;
                take = a.present;
            }
            if (take) {
                // A value uses up the rest of its word; moving p to the terminator ends the loop
                // after this option.
                if (from_rest) p += std::strlen(p);
                else take_next_word(s);
            }
        }
        int r = o->apply(s, a);
        if (r != 0) return r;
    }
    return 0;
}

// Steps after the last word: the defaults that depend on the combination of options.
int finish_parse(ParseState& s) {
    EncoderParams* h = s.handle;
    // Accepted names and dashes set input_seen, so a command line with nothing but "--nogap" ends
    // here.
    if (!s.input_seen) {
        print_short_usage(stderr, s.program);
        return -1;
    }
    if (s.fe->cue_mode) {
        // The sheet's tracks become the files of an album, named after the sheet.
        const char* refusal = s.nogap_mode                  ? "--nogap"
                              : s.album_mode                ? "--album"
                              : s.fe->batch_mode            ? "--batch (a folder with one sheet is encoded through it)"
                              : enc_get_decode_only(h)      ? "--decode"
                              : std::strcmp(s.input_path, "-") == 0 ? "standard input or output"
                                                                    : nullptr;
        if (refusal != nullptr) {
            console_error("Error: --cue cannot be used with %s\n", refusal);
            return -1;
        }
        if (s.tag_only != 1) id3_force_v2(h);  // the gapless figures and the album gain go there
    }
    // Without --batch these would be taken for done (a file "skipped") while nothing changes.
    if (!s.fe->batch_mode && s.fe->skip_existing)
        console_error("Warning: --skip-existing has effect only with --batch; the output is written anew\n");
    if (!s.fe->batch_mode && s.fe->jobs > 0)
        console_error("Warning: --jobs has effect only with --batch\n");
    if (s.fe->batch_mode) {
        // Checked after all words are read, so the clash is found whichever option came first.
        if (s.nogap_mode) {
            console_error("%s: --batch and --nogap cannot be combined\n", s.program);
            return -1;
        }
        if (enc_get_decode_only(h)) {
            console_error("%s: --batch encodes; it cannot be combined with --decode\n", s.program);
            return -1;
        }
        if (s.stdio_seen) {
            console_error("%s: --batch reads files and directories, not standard input or output (\"-\")\n",
                          s.program);
            return -1;
        }
        // Names before --batch belong to the batch too, in their order.
        const int before = (s.input_path[0] != '\0') + (s.output_path[0] != '\0');
        // For "a.wav b.wav --batch c.wav" before is 2 and the list holds c.wav; shifting it by two
        // and filling the gap gives a.wav, b.wav, c.wav.
        if (before > 0) {
            if (s.nogap_inputs == nullptr || s.nogap_found + before > s.nogap_capacity) {
                console_error("%s: too many names for --batch (at most %d)\n", s.program, s.nogap_capacity);
                return -1;
            }
            // Source and destination overlap when the list holds more than before names, which
            // memcpy does not allow.
            std::memmove(s.nogap_inputs + before, s.nogap_inputs, sizeof *s.nogap_inputs * size_t(s.nogap_found));
            std::memcpy(s.nogap_inputs[0], s.input_path, sizeof *s.nogap_inputs);
            if (before == 2) std::memcpy(s.nogap_inputs[1], s.output_path, sizeof *s.nogap_inputs);
            s.nogap_found += before;
            // Cleared so that the album check and the output naming below do not take the moved
            // names for a single input and output.
            s.input_path[0] = s.output_path[0] = '\0';
        }
    }
    if (s.album_mode) {
        // Each file of an album is its own output file, rewritten once the album is known.
        const char* refusal = s.nogap_mode                  ? "--nogap"
                              : enc_get_decode_only(h)      ? "--decode"
                              : s.input_path[0] == '-' || s.output_path[0] == '-' ? "standard input or output"
                                                                                  : nullptr;
        // A dash that came after both paths were filled is in neither of them; the flag still
        // reveals it.
        if (refusal == nullptr && s.stdio_seen) refusal = "standard input or output";
        for (int i = 0; i < s.nogap_found && refusal == nullptr; i++)
            if (std::strcmp(s.nogap_inputs[i], "-") == 0) refusal = "standard input or output";
        if (refusal != nullptr) {
            console_error("Error: --album cannot be used with %s\n", refusal);
            return -1;
        }
        // A name given before --album went to input_path, not to the list. In a batch such names
        // have already been moved, so this check must follow the batch block.
        if (!s.fe->batch_mode && s.input_path[0] != '\0') {
            console_error("Error: --album takes only the album's files, not '%s'\n", s.input_path);
            return -1;
        }
        if (s.tag_only != 1) id3_force_v2(h);  // the gapless figures and the album gain go there
    }
    // --batch and --album have refused decoding above with messages of their own, which leaves the
    // list filled under --nogap.
    if (enc_get_decode_only(h) && s.nogap_found > 0) {
        console_error("combination of nogap and decode not supported!\n");
        return -1;
    }
    if (s.input_path[0] != '-') {
        if (s.input_path[0] != '\0') canonicalize_input_name(s.input_path);
    } else if (s.fe->verbosity == 0) {
        // Only level 0 is raised for standard input; any other level stays as it was set.
        s.fe->verbosity = 1;
    }
    for (int i = 0; i < s.nogap_found; i++) canonicalize_input_name(s.nogap_inputs[i]);

    if (s.output_path[0] == '\0') {
        if (s.nogap_found > 0 || s.fe->cue_mode) {
            // A list or a sheet has no single output name, so output_path carries out_dir, which
            // is empty unless an option filled it.
            std::memcpy(s.output_path, s.out_dir, std::strlen(s.out_dir) + 1);
        } else if (s.input_path[0] == '-') {
            std::strcpy(s.output_path, "-");
        } else if (derive_output_name(s.input_path, s.out_dir, enc_get_decode_only(h) ? ".wav" : ".mp3",
                                      s.output_path) != 0) {
            return -1;
        }
    }
    if (!s.no_replaygain) enc_set_find_replay_gain(h, 1);
    if (s.nogap_mode && enc_get_write_info_tag(h) && !s.keep_info_tag_in_nogap) {
        console_print("Note: Disabling VBR Xing/Info tag since it interferes with --nogap\n");
        enc_set_write_info_tag(h, 0);
    }
    // Must wait until output_path is settled: with standard input and no output name, the step
    // above has just set it to "-".
    if (s.output_path[0] == '-') enc_set_write_info_tag(h, 0);
    if (s.fe->input_kind == INPUT_UNKNOWN) s.fe->input_kind = input_kind_from_name(s.input_path);
    // Mode 3 takes one input channel, but a downmix needs both, so it gets 2 like the other modes.
    enc_set_input_channels(h, enc_get_channel_mode(h) == 3 && !s.downmix ? 1 : 2);
    // The limits apply to free format alone and include both ends: 8 and 640 pass, 7 and 641 fail.
    if (enc_get_free_format(h) && (enc_get_bitrate(h) < 8 || enc_get_bitrate(h) > 640)) {
        console_error("For free format, specify a bitrate between 8 and 640 kbps\n");
        console_error("with the -b <bitrate> option\n");
        return -1;
    }
    return 0;
}

// A fixed list, because std::isspace depends on the locale and is undefined for negative char
// values, which UTF-8 bytes above 0x7F have where char is signed.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

int split_environment_words(char* text, char** words, int capacity) {
    int n = 0;
    char* p = text;
    while (true) {
        while (is_space(*p)) p++;
        if (*p == '\0') break;
        char* start;
        // A quote counts only at the start of a word; inside one it is an ordinary character and a
        // space still ends the word.
        if (*p == '"') {
            start = ++p;
            while (*p != '\0' && *p != '"') p++;
        } else {
            start = p;
            while (*p != '\0' && !is_space(*p)) p++;
        }
        // Overwrites the separator or closing quote to end the word. At the end of the text the
        // terminator is already there and must not be stepped over.
        if (*p != '\0') *p++ = '\0';
        // Counting goes on past capacity without storing, which lets parse_with_environment detect
        // the excess.
        if (n < capacity) words[n] = start;
        n++;
    }
    return n;
}

int parse_command_line(EncoderParams* h, FrontEndOptions* options, int argc, char** argv, char* input_path, char* output_path,
                       char (*nogap_inputs)[FRONTEND_PATH_CHARS + 1], int* nogap_count) {
    // Zeroes the flags, counts and out_dir, so only members that start with another value need
    // setting.
    ParseState s{};
    s.handle = h;
    s.fe = options;
    s.argc = argc;
    s.argv = argv;
    s.program = argc > 0 ? argv[0] : g_placeholder_program;
    s.input_path = input_path;
    s.output_path = output_path;
    s.nogap_inputs = nogap_inputs;
    // Reads the capacity before *nogap_count is reset just below. Without a list or a counter it
    // is 0, and names meant for the list are refused.
    s.nogap_capacity = nogap_inputs != nullptr && nogap_count != nullptr ? *nogap_count : 0;
    s.tag_encoding = 2;
    if (nogap_count != nullptr) *nogap_count = 0;

    input_path[0] = '\0';
    output_path[0] = '\0';
    // Set before the loop so that options can override them. Fields of options not assigned here
    // keep the caller's values.
    s.fe->verbosity = 0;
    s.fe->show_histogram = 1;
    s.fe->mp3_delay = 0;
    s.fe->mp3_delay_set = 0;
    s.fe->no_wave_header = 0;
    s.fe->bitrate_asked = 0;
    s.fe->max_bitrate_asked = 0;
    s.fe->album_mode = 0;
    s.fe->cue_mode = 0;
    id3_reset(h);

    if (argc < 2) {
        print_short_usage(stderr, s.program);
        return -1;
    }
    // The index lives in the state so that option code can consume value words by advancing it;
    // the loop then steps to the word after them.
    for (s.index = 1; s.index < argc; s.index++) {
        const char* w = argv[s.index];
        int r;
        if (w[0] != '-') r = take_file_name(s, w);
        else if (w[1] == '\0') r = take_dash(s);
        else if (w[1] == '-') r = take_long_option(s, w + 2);
        else r = take_short_options(s, w + 1);
        if (r != 0) {
            if (nogap_count != nullptr && s.nogap_found < 0) *nogap_count = -1;
            return r;
        }
    }
    int r = finish_parse(s);
    // After a failure the count stays at the 0 or -1 stored earlier.
    if (r == 0 && nogap_count != nullptr) *nogap_count = s.nogap_found;
    return r;
}

int parse_with_environment(EncoderParams* h, FrontEndOptions* options, int argc, char** argv, char* input_path, char* output_path,
                           char (*nogap_inputs)[FRONTEND_PATH_CHARS + 1], int* nogap_count) {
    char* words[MERGED_WORDS_MAX];
    words[0] = g_placeholder_program;
    int env_words = 0;
    char* env = utf8_getenv("VORNOPT");
    if (env != nullptr) env_words = split_environment_words(env, words + 1, MERGED_WORDS_MAX - 1);
    if (argc >= 1) words[0] = argv[0];
    // Checked before any command-line word is stored, since words has 512 slots. With 500 words
    // from VORNOPT and argc 13 the total is 1 + 500 + 12 = 513, which is refused.
    const long long total = 1LL + env_words + (argc > 1 ? argc - 1 : 0);
    if (total > MERGED_WORDS_MAX) {
        console_error("%s: too many words: %lld from VORNOPT and the command line, at most %d are accepted\n",
                      words[0], total, MERGED_WORDS_MAX);
        std::free(env);
        if (nogap_count != nullptr) *nogap_count = 0;
        input_path[0] = output_path[0] = '\0';
        return -1;
    }
    int used = 1 + env_words;
    // Command-line words follow those of VORNOPT, so their options are applied later and can
    // replace a setting made there.
    for (int i = 1; i < argc; i++) words[used++] = argv[i];
    int r = parse_command_line(h, options, used, words, input_path, output_path, nogap_inputs, nogap_count);
    // The words from VORNOPT point into env, so it has to outlive the parse.
    std::free(env);
    return r;
}

void warn_bitrate_used(const FrontEndOptions* fe, EncoderParams* handle) {
    if (enc_get_decode_only(handle) || enc_get_free_format(handle)) return;
    const bool cbr = enc_get_vbr_mode(handle) == 0;
    const int asked = cbr ? fe->bitrate_asked : fe->max_bitrate_asked;
    // parse_command_line resets both fields to 0, so 0 means no bitrate was asked for and there is
    // nothing to compare.
    if (asked <= 0) return;
    const int used = cbr ? enc_get_bitrate(handle) : enc_get_vbr_max_bitrate(handle);
    if (used != asked)
        console_error("WARNING: %s %d kbps is not a bitrate of %d Hz streams; using %d kbps\n",
                      cbr ? "bitrate" : "maximum bitrate", asked, enc_get_output_rate(handle), used);
}
