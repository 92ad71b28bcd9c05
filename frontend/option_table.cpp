// The options the parser knows, as data: name, kind of value, group and what it does.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frontend/frontend.h"
#include "frontend/console.h"
#include "frontend/help_texts.h"
#include "frontend/platform.h"
#include "frontend/help_texts.h"
#include "frontend/naming.h"
#include "frontend/options.h"
#include "frontend/platform.h"

namespace {

using G = OptionGroup;
using V = OptionValue;

// Folds the case of text alone, so prefix must be passed in lower case: "ID3v2" matches "id3", but
// a prefix "ID3" would match nothing. A text shorter than the prefix fails on its terminating
// zero, so nothing past its end is read.
bool starts_ignoring_case(const char* text, const char* prefix) {
    for (; *prefix; text++, prefix++) {
        unsigned char x = static_cast<unsigned char>(*text), y = static_cast<unsigned char>(*prefix);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (x != y) return false;
    }
    return true;
}

// Values that go to single-precision settings must be finite there too.
bool to_single(const ParseState& s, const OptionArg& a, float* out) {
    // The comparison is negated so that NaN, which fails every ordering test, is refused along
    // with infinity. A value such as 1e39 is finite as a double but lies above FLT_MAX, about
    // 3.4e38, and is refused as well. On failure *out is left unwritten, so callers must return
    // before using it.
    if (!(std::fabs(a.decimal) <= FLT_MAX)) {
        console_error("%s: value '%s' of option %s%s is not a finite number\n", s.program, a.text, a.dashes, a.name);
        return false;
    }
    *out = static_cast<float>(a.decimal);
    return true;
}

// Both bounds are inclusive: clamp_int(12, 0, 9) gives 9 and clamp_int(9, 0, 9) stays 9. It
// expects lo <= hi.
int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// kHz below `khz_below`, else Hz; the range was checked first, so the result fits an int.
int khz_or_hz(double f, double khz_below) {
    // Adding 0.5 before the truncating cast rounds a non-negative value to the nearest integer.
    // With a switch-over of 16, an input of 15.5 gives 15500 Hz, while 16 is no longer below it
    // and gives 16 Hz.
    return static_cast<int>(f < khz_below ? f * 1000.0 + 0.5 : f + 0.5);
}

// ---- short options ----

int s_help(ParseState& s, const OptionArg&) {
    // Ends with -1, the value that failing handlers return too, whereas --help and --longhelp end
    // with -2.
    print_long_help(s.handle, stdout, s.program, 0);
    return -1;
}
// Picks the same channel mode 3 as -m m, but also records the downmix in the parse state, which -m
// m does not do.
int s_downmix(ParseState& s, const OptionArg&) {
    s.downmix = 1;
    enc_set_channel_mode(s.handle, 3);
    return 0;
}
int s_bitrate(ParseState& s, const OptionArg& a) {
    // Keeps the number as typed, before the encoder has had a chance to replace it.
    s.fe->bitrate_asked = a.integer;  // the table decides what is used: checked after resolution
    enc_set_bitrate(s.handle, a.integer);
    // Reads the bitrate back instead of reusing the argument, so this has to follow the set above.
    // The VBR minimum then equals what the encoder reports, not what was typed.
    enc_set_vbr_min_bitrate(s.handle, enc_get_bitrate(s.handle));
    return 0;
}
// Does the same as --vbr-max: both write max_bitrate_asked and the encoder's VBR maximum, so the
// later of the two wins.
int s_max_bitrate(ParseState& s, const OptionArg& a) {
    s.fe->max_bitrate_asked = a.integer;
    enc_set_vbr_max_bitrate(s.handle, a.integer);
    return 0;
}
int s_copyright(ParseState& s, const OptionArg&) {
    enc_set_copyright_flag(s.handle, 1);
    return 0;
}
// Serves both -d and -k, taking the letter for the message from the option's own name. It returns
// 0, so an obsolete switch is reported without being an error.
int s_obsolete(ParseState&, const OptionArg& a) {
    console_error("WARNING: -%c is obsolete.\n", a.name[0]);
    return 0;
}
// Just the first character of the value counts, so "none" works like "n". An empty value has the
// terminating zero there and lands in the default branch.
int s_emphasis(ParseState& s, const OptionArg& a) {
    switch (a.text[0]) {
    case '5': enc_set_emphasis(s.handle, 1); return 0;
    case 'c': enc_set_emphasis(s.handle, 3); return 0;
    case 'n': enc_set_emphasis(s.handle, 0); return 0;
    default: console_error("%s: -e emp must be n/5/c not %s\n", s.program, a.text); return -1;
    }
}
int s_quality(ParseState& s, const OptionArg& a) {
    // A nonzero code is a quality fixed by the table: -f carries 7 and -h carries 2. The row for
    // -q has code 0 and so uses the typed number, which means a fixed quality of 0 cannot be
    // expressed through the code.
    const int q = a.code != 0 ? a.code : a.integer;
    if (q < 0 || q > 9) console_error("WARNING: -q %d is out of range 0 to 9; using %d\n", q, clamp_int(q, 0, 9));
    // The clamp above serves the message alone and q itself goes to the setter, so the range in
    // the warning has to agree with the setter's own.
    enc_set_quality(s.handle, q);
    return 0;
}
int s_strict_min(ParseState& s, const OptionArg&) {
    enc_set_vbr_strict_min(s.handle, 1);
    return 0;
}
// Decides by the first character of the value. Joint stereo is mode 1 in two variants: j and a
// clear the forced mid/side flag, which undoes an earlier -m f, while f sets it. The other letters
// leave that flag as it was.
int s_mode(ParseState& s, const OptionArg& a) {
    EncoderParams* h = s.handle;
    switch (a.text[0]) {
    case 'j':
    case 'a':
        enc_set_force_ms(h, 0);
        enc_set_channel_mode(h, 1);
        return 0;
    case 'f':
        enc_set_force_ms(h, 1);
        enc_set_channel_mode(h, 1);
        return 0;
    case 's': enc_set_channel_mode(h, 0); return 0;
    case 'd': enc_set_channel_mode(h, 2); return 0;
    case 'm': enc_set_channel_mode(h, 3); return 0;
    case 'l':
        enc_set_channel_mode(h, 3);
        // Keeps the left channel and drops the right. Where mono is the mean of both channels, the
        // factor 2 makes up for the silent one: (2L + 0R) / 2 = L. The case for r mirrors this.
        enc_set_scale_left(h, 2.0f);
        enc_set_scale_right(h, 0.0f);
        return 0;
    case 'r':
        enc_set_channel_mode(h, 3);
        enc_set_scale_left(h, 0.0f);
        enc_set_scale_right(h, 2.0f);
        return 0;
    default: console_error("%s: -m mode must be s/d/f/j/m/l/r not %s\n", s.program, a.text); return -1;
    }
}
int s_not_original(ParseState& s, const OptionArg&) {
    enc_set_original_flag(s.handle, 0);
    return 0;
}
int s_protection(ParseState& s, const OptionArg&) {
    enc_set_error_protection(s.handle, 1);
    return 0;
}
// Writes the same input_kind as --mp1input, --mp2input and --mp3input, so the last of these
// options on the command line decides.
int s_raw(ParseState& s, const OptionArg&) {
    s.fe->input_kind = INPUT_RAW;
    return 0;
}
int s_input_rate(ParseState& s, const OptionArg& a) {
    // Values up to and including 192 are read as kHz and larger ones as Hz: 44.1 becomes 44100.5
    // and is cut to 44100, and 44100 gives the same. The range test that follows must come before
    // the cast, because converting a double that does not fit an int is undefined; its negated
    // form also refuses NaN.
    const double rate = a.decimal <= 192.0 ? a.decimal * 1000.0 + 0.5 : a.decimal + 0.5;
    // A rate the encoder refuses would otherwise linger in the override for the input reader.
    if (!(rate >= 1.0 && rate < 2147483648.0) || enc_set_input_rate(s.handle, static_cast<int>(rate)) != 0) {
        console_error("%s: -s %s: unsupported input sample frequency\n", s.program, a.text);
        return -1;
    }
    s.fe->input_rate_override = static_cast<int>(rate);
    return 0;
}
int s_silent(ParseState& s, const OptionArg&) {
    // Level 5 is milder than the 9 of --silent: messages guarded by verbosity < 9, such as the tag
    // warnings below, still appear.
    s.fe->verbosity = 5;
    return 0;
}
// Switches off two things at once, the info tag and the wave header. -T reverses both, so
// whichever of the two options comes last holds for them.
int s_no_tag(ParseState& s, const OptionArg&) {
    enc_set_write_info_tag(s.handle, 0);
    s.fe->no_wave_header = 1;
    return 0;
}
int s_force_tag(ParseState& s, const OptionArg&) {
    enc_set_write_info_tag(s.handle, 1);
    // -T also asks for the tag in nogap runs, as --nogaptags does. A later -t does not clear this
    // flag.
    s.keep_info_tag_in_nogap = 1;
    s.fe->no_wave_header = 0;
    return 0;
}
int s_vbr(ParseState& s, const OptionArg&) {
    // Mode 4 is chosen only while VBR is off, so a mode picked earlier by --vbr-old or --abr
    // survives a later -v.
    if (enc_get_vbr_mode(s.handle) == 0) enc_set_vbr_mode(s.handle, 4);
    return 0;
}
int s_vbr_quality(ParseState& s, const OptionArg& a) {
    float q;
    // Conversion comes first, so a refused value returns before the VBR mode has been touched.
    if (!to_single(s, a, &q)) return -1;
    // Same rule as -v: after --cbr or with no mode given, -V turns on mode 4, but after --abr the
    // mode stays at 3 and just the quality is set.
    if (enc_get_vbr_mode(s.handle) == 0) enc_set_vbr_mode(s.handle, 4);
    if (q < 0.0f || q > 9.999f)
        console_error("WARNING: -V %g is out of range 0 to 9.999; using %g\n", a.decimal, q < 0.0f ? 0.0 : 9.999);
    enc_set_vbr_quality_float(s.handle, q);
    return 0;
}
int s_swap_bytes(ParseState& s, const OptionArg&) {
    s.fe->swap_bytes = 1;
    return 0;
}
// Leaves all settings alone. The table row for -X declares a text value, and that value is dropped
// here unread.
int s_discard(ParseState&, const OptionArg&) { return 0; }
int s_experimental_y(ParseState& s, const OptionArg&) {
    enc_set_experimental_y(s.handle, 1);
    return 0;
}
int s_experimental_z(ParseState& s, const OptionArg& a) {
    // A bare -Z means 1. The present flag is needed because a typed 0 must reach the encoder as 0
    // and not be taken for a missing number.
    enc_set_experimental_z(s.handle, a.present ? a.integer : 1);
    return 0;
}

// Each row holds the letter, the kind of value, the group, the handler and a code that lets
// several rows share one handler. Letters are matched with regard to case, so b and B are separate
// options. The lookup stops at the first match, so a letter entered twice would leave its second
// row unreachable.
const ShortOption SHORT_OPTIONS[] = {
    {'?', V::none, G::console, s_help, 0},
    {'a', V::none, G::input_output, s_downmix, 0},
    {'b', V::integer, G::encoding, s_bitrate, 0},
    {'B', V::integer, G::encoding, s_max_bitrate, 0},
    {'c', V::none, G::encoding, s_copyright, 0},
    {'d', V::none, G::encoding, s_obsolete, 0},
    {'k', V::none, G::encoding, s_obsolete, 0},
    {'e', V::text, G::encoding, s_emphasis, 0},
    {'f', V::none, G::encoding, s_quality, 7},
    {'F', V::none, G::encoding, s_strict_min, 0},
    {'h', V::none, G::encoding, s_quality, 2},
    {'m', V::text, G::encoding, s_mode, 0},
    {'o', V::none, G::encoding, s_not_original, 0},
    {'p', V::none, G::encoding, s_protection, 0},
    {'q', V::integer, G::encoding, s_quality, 0},
    {'r', V::none, G::input_output, s_raw, 0},
    {'s', V::decimal, G::input_output, s_input_rate, 0},
    {'S', V::none, G::console, s_silent, 0},
    {'t', V::none, G::encoding, s_no_tag, 0},
    {'T', V::none, G::encoding, s_force_tag, 0},
    {'v', V::none, G::encoding, s_vbr, 0},
    {'V', V::decimal, G::encoding, s_vbr_quality, 0},
    {'x', V::none, G::input_output, s_swap_bytes, 0},
    {'X', V::text, G::developer, s_discard, 0},
    {'Y', V::none, G::encoding, s_experimental_y, 0},
    {'Z', V::optional_integer, G::developer, s_experimental_z, 0},
};

// ---- long options: input and output ----

int l_bitwidth(ParseState& s, const OptionArg& a) {
    s.fe->raw_bits = a.integer;
    return 0;
}
int l_signed(ParseState& s, const OptionArg& a) {
    // --signed and --unsigned share this handler with codes 1 and 0, so the later one wins. The
    // two endian switches work the same way.
    s.fe->raw_signed = a.code;
    return 0;
}
int l_big_endian(ParseState& s, const OptionArg& a) {
    s.fe->raw_big_endian = a.code;
    return 0;
}
int l_input_kind(ParseState& s, const OptionArg& a) {
    s.fe->input_kind = a.code;
    return 0;
}
// Recognises the option just to refuse it with a message of its own, returning -1 as for an
// invalid value.
int l_ogg(ParseState&, const OptionArg&) {
    console_error("sorry, vorbis support in VORN is deprecated.\n");
    return -1;
}
int l_swap_channel(ParseState& s, const OptionArg&) {
    s.fe->swap_channels = 1;
    return 0;
}
int l_ignore_length(ParseState& s, const OptionArg&) {
    s.fe->ignore_length = 1;
    return 0;
}
// The code selects the target: 0 scales both channels through the common factor, 1 the left and 2
// the right. --gain writes the same common factor as code 0, so of --scale and --gain the later
// one holds.
int l_scale(ParseState& s, const OptionArg& a) {
    float v;
    if (!to_single(s, a, &v)) return -1;
    if (a.code == 0) enc_set_scale(s.handle, v);
    else if (a.code == 1) enc_set_scale_left(s.handle, v);
    else enc_set_scale_right(s.handle, v);
    return 0;
}
int l_gain(ParseState& s, const OptionArg& a) {
    // Limits the gain before it is converted. The comparison on the next line then tells whether
    // anything was cut: 15 dB becomes 12 and is reported, while 12 passes silently.
    const double g = a.decimal < -20.0 ? -20.0 : a.decimal > 12.0 ? 12.0 : a.decimal;
    if (g != a.decimal) console_error("WARNING: --gain %g is out of range -20 to 12 dB; using %g dB\n", a.decimal, g);
    // Turns decibels into an amplitude factor: -20 dB gives 0.1, 0 dB gives 1 and 6 dB gives about
    // 2.
    enc_set_scale(s.handle, static_cast<float>(std::pow(10.0, g / 20.0)));
    return 0;
}
int l_resample(ParseState& s, const OptionArg& a) {
    double f = a.decimal;
    // Accepts Hz as well as kHz: 44100 becomes 44.1, and the switch below looks only at the whole
    // part, 44. The fraction plays no role, so 22, 22.05 and 22.9 all select 22050.
    if (f >= 1000.0) f /= 1000.0;
    int rate = 0;
    // Keeps the cast within range: NaN, negative numbers and values such as 500, too small to be
    // divided as Hz, skip the switch and leave rate at 0.
    if (f >= 0.0 && f < 100.0) {
        switch (static_cast<int>(f)) {
        case 8: rate = 8000; break;
        case 11: rate = 11025; break;
        case 12: rate = 12000; break;
        case 16: rate = 16000; break;
        case 22: rate = 22050; break;
        case 24: rate = 24000; break;
        case 32: rate = 32000; break;
        case 44: rate = 44100; break;
        case 48: rate = 48000; break;
        default: break;
        }
    }
    // 0 marks that no case matched, since none of the supported rates is 0.
    if (rate == 0) {
        // Encoding at another rate than the one asked for is not what the user wanted.
        console_error("Illegal resample frequency: %.3f kHz\n", f);
        return -1;
    }
    enc_set_output_rate(s.handle, rate);
    return 0;
}
int l_decode(ParseState& s, const OptionArg&) {
    enc_set_decode_only(s.handle, 1);
    return 0;
}
int l_decode_delay(ParseState& s, const OptionArg& a) {
    s.fe->mp3_delay = a.integer;
    // The separate flag is what tells a delay typed as 0 from no delay given at all.
    s.fe->mp3_delay_set = 1;
    return 0;
}
int l_flush(ParseState& s, const OptionArg&) {
    s.fe->flush_output = 1;
    return 0;
}
int l_nogap(ParseState& s, const OptionArg&) {
    s.nogap_mode = 1;
    return 0;
}
int l_album(ParseState& s, const OptionArg&) {
    // The mode is held twice, in the parse state and in the front end's settings. Both copies must
    // be set together, or code reading one would disagree with code reading the other.
    s.album_mode = 1;
    s.fe->album_mode = 1;
    return 0;
}
// --cue SHEET: the sheet is the run's only input.
int l_cue(ParseState& s, const OptionArg& a) {
#ifndef VORN_HAVE_CUE
    (void)a;
    console_error("Error: --cue: this build of vorn reads no CUE sheets (built without libcue)\n");
    // Set although the option is refused, so the settings still show that --cue was given when -1
    // goes back to the parser.
    s.fe->cue_mode = 1;
    return -1;
#else
    // Refuses a second sheet as well as a sheet after an input path has been stored, since both
    // would claim the same input_path.
    if (s.fe->cue_mode || s.input_path[0] != '\0') {
        console_error("Error: --cue takes one sheet and no other input\n");
        return -1;
    }
    const size_t len = std::strlen(a.text);
    // An empty name is refused because an empty input_path stands for no input in the test above.
    // The upper test leaves room for the terminating zero: the longest accepted name has
    // FRONTEND_PATH_CHARS - 1 characters.
    if (len == 0 || len >= static_cast<size_t>(FRONTEND_PATH_CHARS)) {
        console_error("Error: --cue needs the name of a sheet (at most %d characters)\n", FRONTEND_PATH_CHARS - 1);
        return -1;
    }
    // Copies len + 1 bytes so that the terminating zero comes along; the length test above is what
    // bounds this copy.
    std::memcpy(s.input_path, a.text, len + 1);
    s.fe->cue_mode = 1;
    s.input_seen = 1;
    return 0;
#endif
}
// --nogapout (code 0) and --out-dir (code 1): directory names within the text buffers.
int l_directory(ParseState& s, const OptionArg& a) {
    const size_t len = std::strlen(a.text);
    // Must precede the copy below, which writes len + 1 bytes: a name of exactly
    // FRONTEND_PATH_CHARS characters is already too long.
    if (len >= static_cast<size_t>(FRONTEND_PATH_CHARS)) {
        char option[32];
        std::snprintf(option, sizeof option, "--%s", a.name);
        // The length shown stops at 1024, which also keeps the conversion from size_t to int in
        // range: an argument of 5000 characters is reported as 1024.
        console_error("%s: %s argument length (%d) exceeds limit (%d)\n", s.program, option,
                      static_cast<int>(len > 1024 ? 1024 : len), FRONTEND_PATH_CHARS);
        return -1;
    }
    std::memcpy(a.code == 0 ? s.output_path : s.out_dir, a.text, len + 1);
    // Only --out-dir has a flag saying that it was given; --nogapout leaves nothing but the text
    // in output_path.
    if (a.code == 1) s.fe->out_dir_given = 1;
    return 0;
}
int l_batch(ParseState& s, const OptionArg&) {
    s.fe->batch_mode = 1;
    return 0;
}
int l_jobs(ParseState& s, const OptionArg& a) {
    // Only the lower bound is tested here. A refused number leaves the previous jobs setting in
    // place.
    if (a.integer < 1) {
        console_error("%s: --jobs needs a number of files of at least 1, not %d\n", s.program, a.integer);
        return -1;
    }
    s.fe->jobs = a.integer;
    return 0;
}
int l_skip_existing(ParseState& s, const OptionArg&) {
    s.fe->skip_existing = 1;
    return 0;
}
int l_nogap_tags(ParseState& s, const OptionArg&) {
    // Sets the same flag as -T, but without forcing the info tag on or touching the wave header.
    s.keep_info_tag_in_nogap = 1;
    return 0;
}

// ---- long options: encoding ----

int l_vbr_mode(ParseState& s, const OptionArg& a) {
    // The code is the encoder's mode number: 0 for --cbr, 1, 2 and 4 for the VBR variants. Unlike
    // -v and -V, this replaces a mode chosen earlier, so --cbr after -V switches VBR off again.
    enc_set_vbr_mode(s.handle, a.code);
    return 0;
}
int l_abr(ParseState& s, const OptionArg& a) {
    // Widened before the rounding below, because adding 500 to an int close to its maximum would
    // overflow.
    long long n = a.integer;
    // Numbers from 8000 up are taken as bits per second and rounded to kbps: 128000 gives 128 and
    // 192500 gives 193. 7999 is still read as kbps and ends up limited to 320.
    if (n > 7999) n = (n + 500) / 1000;
    enc_set_vbr_mode(s.handle, 3);
    // The cast is harmless to the value: n is either at most 7999 or an int divided by 1000.
    // Because the comparison that follows uses the converted n, 128000 draws no warning, while 500
    // does and becomes 320. The warning shows the number as typed.
    const int used = clamp_int(static_cast<int>(n), 8, 320);
    if (used != n) console_error("WARNING: --abr %d is out of range 8 to 320 kbps; using %d kbps\n", a.integer, used);
    enc_set_abr_bitrate(s.handle, used);
    return 0;
}
int l_vbr_max(ParseState& s, const OptionArg& a) {
    s.fe->max_bitrate_asked = a.integer;
    enc_set_vbr_max_bitrate(s.handle, a.integer);
    return 0;
}
int l_r3mix(ParseState& s, const OptionArg&) {
    // 1000 lies outside the 8 to 320 that --preset accepts as a number, so it cannot be reached by
    // typing a bitrate there.
    enc_set_preset(s.handle, 1000);
    return 0;
}
int l_comp(ParseState& s, const OptionArg& a) {
    // NaN is not less than 1 and so passes this test; to_single below refuses it, as it does
    // infinity.
    if (a.decimal < 1.0) {
        console_error("Must specify compression ratio >= 1.0\n");
        return -1;
    }
    float v;
    if (!to_single(s, a, &v)) return -1;
    enc_set_compression_ratio(s.handle, v);
    return 0;
}
int l_free_format(ParseState& s, const OptionArg&) {
    enc_set_free_format(s.handle, 1);
    return 0;
}
int l_nores(ParseState& s, const OptionArg&) {
    enc_set_disable_reservoir(s.handle, 1);
    return 0;
}
int l_strict_iso(ParseState& s, const OptionArg&) {
    enc_set_buffer_constraint(s.handle, 1);
    return 0;
}
int l_buffer_constraint(ParseState& s, const OptionArg& a) {
    // The position in this list is the value given to the encoder, so the order matters: "strict"
    // is 1, the same setting that --strictly-enforce-ISO makes. Words must match exactly,
    // including case.
    static const char* const names[3] = {"default", "strict", "maximum"};
    for (int i = 0; i < 3; i++)
        if (std::strcmp(a.text, names[i]) == 0) {
            enc_set_buffer_constraint(s.handle, i);
            return 0;
        }
    console_error("unknown buffer constraint '%s'\n", a.text);
    return -1;
}

// Filter frequencies in kHz (below a switch-over value) or Hz. Codes: 0 --lowpass,
// 1 --lowpass-width, 2 --highpass, 3 --highpass-width.
int l_filter(ParseState& s, const OptionArg& a) {
    // Indexed by the option's code, so the order of the rows must follow the codes in the option
    // table. Each row brings the error text, the value at which kHz gives way to Hz, whether a
    // negative number is allowed, and the setter to call.
    static const struct {
        const char* message;
        double khz_below;
        bool negative_switches_off;
        int (*set)(EncoderParams*, int);
    } filters[4] = {
        {"Must specify lowpass with --lowpass freq, freq >= 0.001 kHz\n", 50.0, true, enc_set_lowpass_freq},
        {"Must specify lowpass width with --lowpass-width freq, freq >= 0.001 kHz\n", 16.0, false,
         enc_set_lowpass_width},
        {"Must specify highpass with --highpass freq, freq >= 0.001 kHz\n", 16.0, true, enc_set_highpass_freq},
        {"Must specify highpass width with --highpass-width freq, freq >= 0.001 kHz\n", 16.0, false,
         enc_set_highpass_width},
    };
    const auto& flt = filters[a.code];
    const double f = a.decimal;
    // For --lowpass and --highpass a negative number of any size becomes -1. For the two widths it
    // falls through to the range test and is an error.
    if (flt.negative_switches_off && f < 0.0) {
        flt.set(s.handle, -1);
        return 0;
    }
    // Guards the conversion below at both ends, so 0 is refused, and a value above 50000 gets the
    // same message as one that is too small.
    if (f < 0.001 || f > 50000.0) {
        console_error("%s", flt.message);
        return -1;
    }
    // The switch-over differs by option: --lowpass 16 gives 16000 Hz because its limit is 50,
    // whereas --highpass 16 is not below its limit of 16 and gives 16 Hz.
    flt.set(s.handle, khz_or_hz(f, flt.khz_below));
    return 0;
}
int l_replaygain_fast(ParseState& s, const OptionArg&) {
    enc_set_find_replay_gain(s.handle, 1);
    return 0;
}
int l_noreplaygain(ParseState& s, const OptionArg&) {
    // Has to look at the flag before it is cleared two lines further down; afterwards there would
    // be nothing left to warn about.
    if (s.fe->replaygain_tags) console_error("Warning: --noreplaygain turns off the --replaygain-tags given before it\n");
    s.no_replaygain = 1;
    s.fe->replaygain_tags = 0;
    enc_set_find_replay_gain(s.handle, 0);
    return 0;
}
int l_noasm(ParseState& s, const OptionArg& a) {
    static const char* const families[3] = {"mmx", "3dnow", "sse"};
    // The encoder numbers the families from 1, hence the offset into the list: "mmx" is 1, "3dnow"
    // 2 and "sse" 3. An unknown word disables nothing and is not an error.
    for (int kind = 1; kind <= 3; kind++)
        if (std::strcmp(a.text, families[kind - 1]) == 0) enc_set_simd_permission(s.handle, kind, 0);
    return 0;
}
int l_ath_sensitivity(ParseState& s, const OptionArg& a) {
    float v;
    if (!to_single(s, a, &v)) return -1;
    enc_set_ath_sensitivity(s.handle, v);
    return 0;
}

// ---- preset selection ----

struct PresetAlias {
    const char* word;
    int kbps;
    // When set, the preset is followed by a switch to channel mode 3.
    bool mono;
};
// Words that stand for a bitrate. A match continues on the same path as a typed number, so "voice"
// acts like 56 plus mono. The range test in l_preset covers these rows too, so a kbps outside 8 to
// 320 would make its word fail.
const PresetAlias PRESET_ALIASES[] = {
    {"phone", 16, true}, {"phon+", 24, true}, {"lw", 24, true},     {"mw-eu", 24, true},
    {"sw", 24, true},    {"mw-us", 40, true}, {"voice", 56, true},  {"fm", 112, false},
    {"radio", 112, false}, {"tape", 112, false}, {"hifi", 160, false}, {"cd", 192, false},
    {"studio", 256, false},
};

// Goes to the error stream, banner included, while --preset help writes to stdout. The caller
// still has to return the failure itself.
void preset_profile_error(const ParseState& s) {
    const char* p = s.program;
    print_version_banner(stderr);
    console_error("Error: You did not enter a valid profile and/or options with --preset\n\n"
                  "Available profiles are:\n\n"
                  "                 medium\n"
                  "                 standard\n"
                  "                 extreme\n"
                  "                 insane\n"
                  "          <cbr> (ABR Mode) - The ABR Mode is implied. To use it,\n"
                  "                             simply specify a bitrate. For example:\n"
                  "                             \"--preset 185\" activates this\n"
                  "                             preset and uses 185 as an average kbps.\n\n");
    // The text holds five %s places for the program name, so the argument list must repeat it five
    // times.
    console_error("    Some examples:\n\n"
                  " or \"%s --preset standard <input file> <output file>\"\n"
                  " or \"%s --preset cbr 192 <input file> <output file>\"\n"
                  " or \"%s --preset 172 <input file> <output file>\"\n"
                  " or \"%s --preset extreme <input file> <output file>\"\n\n"
                  "For further information try: \"%s --preset help\"\n",
                  p, p, p, p, p);
}

// Reads its own words from argv instead of using the argument passed in. "fast" and "cbr" may come
// in either order and must stand before the profile, which is an alias, a VBR preset, "insane" or
// a bitrate, tried in that order.
int l_preset(ParseState& s, const OptionArg&) {
    bool fast = false, cbr = false;
    const char* word = "";
    while (s.index + 1 < s.argc) {
        // Advances the shared index as it reads, leaving it on the last word used: after "--preset
        // cbr 192 in.wav" it points at 192, and in.wav remains for the parser. If the arguments
        // run out first, no profile matches and the parse below yields 0, an error.
        const char* w = s.argv[++s.index];
        if (std::strcmp(w, "fast") == 0) fast = true;
        else if (std::strcmp(w, "cbr") == 0) cbr = true;
        else {
            word = w;
            break;
        }
    }
    EncoderParams* h = s.handle;
    // With "fast" or "cbr" in front, "help" is treated as a profile name, contains no number and
    // ends in the profile error.
    if (std::strcmp(word, "help") == 0 && !fast && !cbr) {
        print_version_banner(stdout);
        print_preset_help(stdout);
        return -1;
    }
    // -1 means that no alias matched. The type is wide enough for strtoll's result, so the range
    // test can be made before narrowing to int.
    long long n = -1;
    bool mono = false;
    for (const PresetAlias& alias : PRESET_ALIASES)
        if (std::strcmp(word, alias.word) == 0) {
            n = alias.kbps;
            mono = alias.mono;
        }
    if (n < 0) {
        // Named VBR presets with their quality level. A match returns at once, so a preceding
        // "fast" or "cbr" is accepted here without effect.
        static const struct {
            const char* word;
            int level;
        } vbr_presets[3] = {{"medium", 4}, {"standard", 2}, {"extreme", 0}};
        for (const auto& p : vbr_presets)
            if (std::strcmp(word, p.word) == 0) {
                enc_set_vbr_quality(h, p.level);
                enc_set_vbr_mode(h, 4);
                return 0;
            }
        // With "fast" this is skipped, the word then parses as no number, and the profile error
        // follows.
        if (std::strcmp(word, "insane") == 0 && !fast) {
            enc_set_preset(h, 1003);
            return 0;
        }
        // A number too large for an int is out of range, never wrapped.
        char* end = nullptr;
        n = std::strtoll(word, &end, 10);
        // No digits were consumed, so the word is not a number; 0 sends it to the profile error
        // below. Text after leading digits is ignored, so "192k" counts as 192.
        if (end == word) n = 0;
    }
    // Aliases and plain bitrates cannot be combined with "fast": "--preset fast 192" and "--preset
    // fast cd" both end here.
    if (n < 1 || fast) {
        preset_profile_error(s);
        return -1;
    }
    // Separates a real number out of range from an unknown word: 5 and 400 arrive here, while 0
    // and negative numbers were caught above. Passing this test is what makes the cast to int
    // below exact.
    if (n > 320 || n < 8) {
        print_version_banner(stderr);
        console_error("Error: The bitrate specified is out of the valid range for this preset\n\n"
                      "When using this mode you must enter a value between \"32\" and \"320\"\n\n"
                      "For further information try: \"%s --preset help\"\n",
                      s.program);
        return -1;
    }
    // Applied first so that "cbr" and the mono aliases have the last word on the VBR mode and the
    // channel mode.
    enc_set_preset(h, static_cast<int>(n));
    if (cbr) enc_set_vbr_mode(h, 0);
    if (mono) enc_set_channel_mode(h, 3);
    return 0;
}

// ---- long options: tags ----

int l_tag_text(ParseState& s, const OptionArg& a) {
    // The code is the field letter from the table, such as 't' for --tt. The text goes in with the
    // encoding in force at this point, so an --id3v2-utf8 given later does not affect it.
    set_tag_field(s.handle, static_cast<char>(a.code), s.tag_encoding, a.text);
    return 0;
}
int l_tag_track(ParseState& s, const OptionArg& a) {
    int r = set_tag_field(s.handle, 'n', s.tag_encoding, a.text);
    // ignore_tag_errors and tag_only hold what earlier arguments have set, so --ignore-tag-errors
    // and --id3v1-only influence --tn only when they stand before it.
    if (r == 0 || s.ignore_tag_errors) return 0;
    // With ID3v1 tags alone, a number that does not fit is fatal, even when verbosity hides the
    // message. In the default case it is just a warning, and with ID3v2 alone nothing is said.
    if (s.tag_only == 1) {
        if (s.fe->verbosity < 9) console_error("The track number has to be between 1 and 255 for ID3v1.\n");
        return -1;
    }
    if (s.tag_only != 2 && s.fe->verbosity < 9)
        console_error("The track number has to be between 1 and 255 for ID3v1, ignored for ID3v1.\n");
    return 0;
}
int l_tag_genre(ParseState& s, const OptionArg& a) {
    // An empty genre is accepted and leaves the tag as it is.
    if (a.text[0] == '\0') return 0;
    int r = set_tag_field(s.handle, 'g', s.tag_encoding, a.text);
    if (r == 0 || s.ignore_tag_errors) return 0;
    // The result tells the cases apart: -1 is an unknown genre number and always an error here, -2
    // an unknown name handled below, and other nonzero values are reported as internal errors.
    if (r == -1) {
        console_error("Unknown ID3v1 genre number: '%s'.\n", a.text);
        return -1;
    }
    if (r != -2) {
        if (s.fe->verbosity < 10) console_error("Internal error.\n");
        return -1;
    }
    // An unknown name has no place in a tag limited to ID3v1, so it stops the run there; otherwise
    // the option succeeds, with a warning unless ID3v2 alone was chosen.
    if (s.tag_only == 1) {
        console_error("Unknown ID3v1 genre: '%s'.\n", a.text);
        return -1;
    }
    if (s.tag_only != 2 && s.fe->verbosity < 9)
        console_error("Unknown ID3v1 genre: '%s'.  Setting ID3v1 genre to 'Other'\n", a.text);
    return 0;
}
// A rejected field never fails the option, with or without --ignore-tag-errors; that flag does not
// silence the warning either.
int l_tag_field(ParseState& s, const OptionArg& a) {
    if (set_tag_field(s.handle, 'v', s.tag_encoding, a.text) != 0 && s.fe->verbosity < 9)
        console_error("Invalid field value: '%s'. Ignored\n", a.text);
    return 0;
}
int l_tag_picture(ParseState& s, const OptionArg& a) {
    // The picture is loaded in either case; --ignore-tag-errors just turns a failed load into
    // success, provided it came earlier on the command line.
    return load_album_art(s.handle, a.text) != 0 && !s.ignore_tag_errors ? -1 : 0;
}
// Codes: 1 --id3v2-latin1, 2 --id3v2-utf16 / --id3v2-ucs2, 3 --id3v2-utf8.
int l_tag_encoding(ParseState& s, const OptionArg& a) {
    // Remembered for the tag options that follow; fields already set were passed on with the
    // encoding valid at that time.
    s.tag_encoding = a.code;
    if (a.code == 3) id3_v2_utf8(s.handle);
    else id3_force_v2(s.handle);
    return 0;
}
int l_add_id3v2(ParseState& s, const OptionArg&) {
    id3_force_v2(s.handle);
    return 0;
}
int l_id3_only(ParseState& s, const OptionArg& a) {
    if (a.code == 1) id3_only_v1(s.handle);
    else id3_only_v2(s.handle);
    // Uses the numbers that --tn and --tg test: 1 for ID3v1 alone, 2 for ID3v2 alone. If both
    // options are given, the later one remains here.
    s.tag_only = a.code;
    return 0;
}
int l_space_id3v1(ParseState& s, const OptionArg&) {
    id3_pad_v1_spaces(s.handle);
    return 0;
}
int l_pad_id3v2(ParseState& s, const OptionArg&) {
    id3_pad_v2_default(s.handle);
    return 0;
}
int l_pad_id3v2_size(ParseState& s, const OptionArg& a) {
    // Limiting comes before the cast to size_t below, where a negative size would turn into a huge
    // one: -1 becomes 0 instead.
    const int used = clamp_int(a.integer, 0, 128000);
    if (used != a.integer)
        console_error("WARNING: --pad-id3v2-size %d is out of range 0 to 128000; using %d\n", a.integer, used);
    id3_set_pad_size(s.handle, static_cast<size_t>(used));
    return 0;
}
int l_ignore_tag_errors(ParseState& s, const OptionArg&) {
    s.ignore_tag_errors = 1;
    return 0;
}
int l_no_tag_copy(ParseState& s, const OptionArg&) {
    s.fe->no_tag_copy = 1;
    return 0;
}
int l_replaygain_tags(ParseState& s, const OptionArg&) {
    // The tags need the analysis: this undoes an earlier --noreplaygain, as a later one undoes this.
    s.fe->replaygain_tags = 1;
    // Clears what --noreplaygain set; leaving it at 1 would keep the two flags contradicting each
    // other.
    s.no_replaygain = 0;
    enc_set_find_replay_gain(s.handle, 1);
    return 0;
}
// Callback for id3_list_genres, called with a number and a name. The last parameter is the user
// pointer, passed as null below and not needed.
void print_genre(int number, const char* name, void*) { console_print("%3d %s\n", number, name); }
int l_genre_list(ParseState&, const OptionArg&) {
    id3_list_genres(print_genre, nullptr);
    return -2;
}

// ---- long options: console and information ----

int l_verbosity(ParseState& s, const OptionArg& a) {
    // Higher means quieter. --quiet uses 10 and suppresses messages guarded by verbosity < 10 as
    // well as those guarded by < 9; --silent uses 9 and still lets the former through. --brief and
    // --verbose are negative.
    s.fe->verbosity = a.code;
    return 0;
}
int l_nohist(ParseState& s, const OptionArg&) {
    s.fe->show_histogram = 0;
    return 0;
}
int l_disptime(ParseState& s, const OptionArg& a) {
    float v;
    if (!to_single(s, a, &v)) return -1;
    s.fe->display_interval = v;
    return 0;
}
int l_priority(ParseState&, const OptionArg& a) {
    // Takes effect during parsing, not once all options have been read.
    set_priority(a.integer);
    return 0;
}
int l_threads(ParseState& s, const OptionArg& a) {
    // Numbers below 1 are refused before the encoder is asked. The upper limit of 64 in the
    // message is not tested here but comes from the setter's result, so the two must be kept in
    // step.
    if (a.integer < 1 || enc_set_threads(s.handle, a.integer) != 0) {
        console_error("%s: --threads %s: the number of threads must be 1 to 64\n", s.program, a.text);
        return -1;
    }
    return 0;
}
// Shared by --version and --license, which therefore print the same. Like the other information
// options in the long table, it returns -2 where errors return -1.
int l_version(ParseState&, const OptionArg&) {
    print_version_banner(stdout);
    print_licence(stdout);
    return -2;
}
int l_help(ParseState& s, const OptionArg& a) {
    // Matching by prefix lets "id3", "ID3v2" or "developer" select a topic; other text gets the
    // short help. The text is read without a null check, so the parser must supply a string even
    // when nothing follows --help.
    if (starts_ignoring_case(a.text, "id3")) {
        print_version_banner(stdout);
        print_id3_help(stdout);
    } else if (starts_ignoring_case(a.text, "dev")) {
        print_version_banner(stdout);
        print_dev_help(stdout);
    } else {
        print_short_help(s.handle, stdout, s.program);
    }
    return -2;
}
// Code 1 waits for a key at each page break.
int l_longhelp(ParseState& s, const OptionArg& a) {
    print_long_help(s.handle, stdout, s.program, a.code);
    return -2;
}

// ---- developer-only switches ----

int l_developer(ParseState&, const OptionArg& a) {
    console_error("WARNING: ignoring developer-only switch --%s\n", a.name);
    return 0;
}
// Differs from l_developer in echoing the value, because its table rows are declared with a text
// value that belongs to the switch.
int l_developer_value(ParseState&, const OptionArg& a) {
    console_error("WARNING: ignoring developer-only switch --%s %s\n", a.name, a.text);
    return 0;
}

// Rows have the same layout as the short table, and the meaning of the code depends on the
// handler: a flag value for --signed, a mode for --vbr-old, a letter for --tt. Synonyms are
// separate rows with the same handler and code, like --preset and --alt-preset. Names are compared
// without regard to case and the first match wins, so two names differing in case alone would hide
// the later one.
const LongOption LONG_OPTIONS[] = {
    // input and output
    {"bitwidth", V::integer, G::input_output, l_bitwidth, 0},
    {"signed", V::none, G::input_output, l_signed, 1},
    {"unsigned", V::none, G::input_output, l_signed, 0},
    {"little-endian", V::none, G::input_output, l_big_endian, 0},
    {"big-endian", V::none, G::input_output, l_big_endian, 1},
    {"mp1input", V::none, G::input_output, l_input_kind, INPUT_MP1},
    {"mp2input", V::none, G::input_output, l_input_kind, INPUT_MP2},
    {"mp3input", V::none, G::input_output, l_input_kind, INPUT_MP3},
    {"ogginput", V::none, G::input_output, l_ogg, 0},
    {"swap-channel", V::none, G::input_output, l_swap_channel, 0},
    {"ignorelength", V::none, G::input_output, l_ignore_length, 0},
    {"scale", V::decimal, G::input_output, l_scale, 0},
    {"scale-l", V::decimal, G::input_output, l_scale, 1},
    {"scale-r", V::decimal, G::input_output, l_scale, 2},
    {"gain", V::decimal, G::input_output, l_gain, 0},
    {"resample", V::decimal, G::input_output, l_resample, 0},
    {"decode", V::none, G::input_output, l_decode, 0},
    {"decode-mp3delay", V::integer, G::input_output, l_decode_delay, 0},
    {"flush", V::none, G::input_output, l_flush, 0},
    {"nogap", V::none, G::input_output, l_nogap, 0},
    {"album", V::none, G::input_output, l_album, 0},
    {"cue", V::text, G::input_output, l_cue, 0},
    {"nogapout", V::text, G::input_output, l_directory, 0},
    {"out-dir", V::text, G::input_output, l_directory, 1},
    {"batch", V::none, G::input_output, l_batch, 0},
    {"jobs", V::integer, G::input_output, l_jobs, 0},
    {"skip-existing", V::none, G::input_output, l_skip_existing, 0},
    {"nogaptags", V::none, G::input_output, l_nogap_tags, 0},
    // encoding
    {"cbr", V::none, G::encoding, l_vbr_mode, 0},
    {"vbr-new", V::none, G::encoding, l_vbr_mode, 1},
    {"vbr-old", V::none, G::encoding, l_vbr_mode, 2},
    {"vbr-mtrh", V::none, G::encoding, l_vbr_mode, 4},
    {"abr", V::integer, G::encoding, l_abr, 0},
    {"vbr-max", V::integer, G::encoding, l_vbr_max, 0},
    {"vbr-min-strict", V::none, G::encoding, s_strict_min, 0},
    {"r3mix", V::none, G::encoding, l_r3mix, 0},
    {"preset", V::words, G::encoding, l_preset, 0},
    {"alt-preset", V::words, G::encoding, l_preset, 0},
    {"comp", V::decimal, G::encoding, l_comp, 0},
    {"freeformat", V::none, G::encoding, l_free_format, 0},
    {"nores", V::none, G::encoding, l_nores, 0},
    {"strictly-enforce-ISO", V::none, G::encoding, l_strict_iso, 0},
    {"buffer-constraint", V::text, G::encoding, l_buffer_constraint, 0},
    {"lowpass", V::decimal, G::encoding, l_filter, 0},
    {"lowpass-width", V::decimal, G::encoding, l_filter, 1},
    {"highpass", V::decimal, G::encoding, l_filter, 2},
    {"highpass-width", V::decimal, G::encoding, l_filter, 3},
    {"replaygain-fast", V::none, G::encoding, l_replaygain_fast, 0},
    {"noreplaygain", V::none, G::encoding, l_noreplaygain, 0},
    {"noasm", V::text, G::encoding, l_noasm, 0},
    {"athaa-sensitivity", V::decimal, G::developer, l_ath_sensitivity, 0},
    // tags
    {"tt", V::text, G::tags, l_tag_text, 't'},
    {"ta", V::text, G::tags, l_tag_text, 'a'},
    {"tl", V::text, G::tags, l_tag_text, 'l'},
    {"ty", V::text, G::tags, l_tag_text, 'y'},
    {"tc", V::text, G::tags, l_tag_text, 'c'},
    {"tn", V::text, G::tags, l_tag_track, 0},
    {"tg", V::text, G::tags, l_tag_genre, 0},
    {"tv", V::text, G::tags, l_tag_field, 0},
    {"ti", V::text, G::tags, l_tag_picture, 0},
    {"add-id3v2", V::none, G::tags, l_add_id3v2, 0},
    {"id3v1-only", V::none, G::tags, l_id3_only, 1},
    {"id3v2-only", V::none, G::tags, l_id3_only, 2},
    {"id3v2-utf8", V::none, G::tags, l_tag_encoding, 3},
    {"id3v2-utf16", V::none, G::tags, l_tag_encoding, 2},
    {"id3v2-ucs2", V::none, G::tags, l_tag_encoding, 2},
    {"id3v2-latin1", V::none, G::tags, l_tag_encoding, 1},
    {"space-id3v1", V::none, G::tags, l_space_id3v1, 0},
    {"pad-id3v2", V::none, G::tags, l_pad_id3v2, 0},
    {"pad-id3v2-size", V::integer, G::tags, l_pad_id3v2_size, 0},
    {"ignore-tag-errors", V::none, G::tags, l_ignore_tag_errors, 0},
    {"no-tag-copy", V::none, G::tags, l_no_tag_copy, 0},
    {"replaygain-tags", V::none, G::tags, l_replaygain_tags, 0},
    {"genre-list", V::none, G::tags, l_genre_list, 0},
    // console and information
    {"quiet", V::none, G::console, l_verbosity, 10},
    {"silent", V::none, G::console, l_verbosity, 9},
    {"brief", V::none, G::console, l_verbosity, -5},
    {"verbose", V::none, G::console, l_verbosity, -10},
    {"nohist", V::none, G::console, l_nohist, 0},
    {"disptime", V::decimal, G::console, l_disptime, 0},
    {"priority", V::integer, G::console, l_priority, 0},
    {"threads", V::integer, G::console, l_threads, 0},
    {"version", V::none, G::console, l_version, 0},
    {"license", V::none, G::console, l_version, 0},
    {"help", V::peek, G::console, l_help, 0},
    {"usage", V::peek, G::console, l_help, 0},
    {"longhelp", V::none, G::console, l_longhelp, 0},
    {"?", V::none, G::console, l_longhelp, 1},
    // developer-only switches, accepted and ignored
    {"noshort", V::none, G::developer, l_developer, 0},
    {"short", V::none, G::developer, l_developer, 0},
    {"allshort", V::none, G::developer, l_developer, 0},
    {"notemp", V::none, G::developer, l_developer, 0},
    {"nspsytune", V::none, G::developer, l_developer, 0},
    {"nssafejoint", V::none, G::developer, l_developer, 0},
    {"no-preset-tune", V::none, G::developer, l_developer, 0},
    {"sfscale", V::none, G::developer, l_developer, 0},
    {"noath", V::none, G::developer, l_developer, 0},
    {"athonly", V::none, G::developer, l_developer, 0},
    {"athshort", V::none, G::developer, l_developer, 0},
    {"interch", V::text, G::developer, l_developer_value, 0},
    {"temporal-masking", V::text, G::developer, l_developer_value, 0},
    {"nsmsfix", V::text, G::developer, l_developer_value, 0},
    {"ns-bass", V::text, G::developer, l_developer_value, 0},
    {"ns-alto", V::text, G::developer, l_developer_value, 0},
    {"ns-treble", V::text, G::developer, l_developer_value, 0},
    {"ns-sfb21", V::text, G::developer, l_developer_value, 0},
    {"tune", V::text, G::developer, l_developer_value, 0},
    {"shortthreshold", V::text, G::developer, l_developer_value, 0},
    {"maskingadjust", V::text, G::developer, l_developer_value, 0},
    {"maskingadjustshort", V::text, G::developer, l_developer_value, 0},
    {"athcurve", V::text, G::developer, l_developer_value, 0},
    {"substep", V::text, G::developer, l_developer_value, 0},
    {"sbgain", V::text, G::developer, l_developer_value, 0},
    {"athlower", V::text, G::developer, l_developer_value, 0},
    {"athtype", V::text, G::developer, l_developer_value, 0},
    {"athaa-type", V::text, G::developer, l_developer_value, 0},
    {"debug-file", V::text, G::developer, l_developer_value, 0},
};

}  // namespace

// Hands out the static table itself, so the pointer stays valid for the whole run and must not be
// freed. The count is computed from the array, so a new row needs no change here; count must not
// be null.
const LongOption* long_option_table(size_t* count) {
    *count = sizeof LONG_OPTIONS / sizeof LONG_OPTIONS[0];
    return LONG_OPTIONS;
}

const ShortOption* short_option_table(size_t* count) {
    *count = sizeof SHORT_OPTIONS / sizeof SHORT_OPTIONS[0];
    return SHORT_OPTIONS;
}

// Expects the name without its dashes and compares it whole: "VBR-NEW" finds vbr-new, but the
// shortened "vbr" finds nothing. An unknown name gives null, which callers must check.
const LongOption* find_long_option(const char* name) {
    for (const LongOption& o : LONG_OPTIONS)
        if (ascii_same_ignoring_case(name, o.name)) return &o;
    return nullptr;
}

// Unlike the long names, letters must match in case: 'v' turns VBR on and 'V' sets its quality. An
// unknown letter gives null.
const ShortOption* find_short_option(char letter) {
    for (const ShortOption& o : SHORT_OPTIONS)
        if (o.letter == letter) return &o;
    return nullptr;
}
