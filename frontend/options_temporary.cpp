// temporary: replaced when the option parser lands. Knows file names, "-", -r, -s, -b, -S, -t,
// --nogap and --nogaptags, which is what the driver needs today, and the few encoding and
// console switches the console tests use.
#include <cstdlib>
#include <cstring>

#include "frontend/frontend_temporary.h"
#include "frontend/options.h"
#include "frontend/pcm_input.h"

namespace {
void copy_name(char* dest, const char* src) {
    // strncpy writes no terminator when src has FRONTEND_PATH_CHARS characters or more, so the
    // last byte is set separately; a longer name is cut to that length.
    std::strncpy(dest, src, FRONTEND_PATH_CHARS);
    dest[FRONTEND_PATH_CHARS] = '\0';
}

// Switches of the console tests; true when w was one (a value word is consumed through *i).
bool console_switch(EncoderParams* h, const char* w, const char* value, int* i, bool* verbosity_chosen) {
    static const struct {
        const char* name;
        int verbosity;
    } levels[] = {{"--verbose", -10}, {"--brief", -5}, {"--silent", 9}, {"--quiet", 10}};
    for (const auto& l : levels) {
        if (std::strcmp(w, l.name) != 0) continue;
        // The flag goes with the level so that the standard-input default at the end of the parse
        // does not replace it.
        g_frontend.verbosity = l.verbosity;
        *verbosity_chosen = true;
        return true;
    }
    if (std::strcmp(w, "--nohist") == 0) {
        g_frontend.show_histogram = 0;
        return true;
    }
    if (std::strcmp(w, "--freeformat") == 0) return enc_set_free_format(h, 1), true;
    if (std::strcmp(w, "-F") == 0) return enc_set_vbr_strict_min(h, 1), true;
    if (std::strcmp(w, "-v") == 0) {
        // Mode 4 is set only while the mode is 0, so "--abr 128 -v" stays in mode 3.
        if (enc_get_vbr_mode(h) == 0) enc_set_vbr_mode(h, 4);
        return true;
    }
    static const char* const with_value[] = {"-B", "-V", "--abr", "-m", "--resample", "--lowpass", "--highpass",
                                             "--noasm", "--disptime", "-q"};
    bool known = false;
    for (const char* name : with_value) known = known || std::strcmp(w, name) == 0;
    // A switch from the list that ends the command line has no value; false makes the caller
    // report it as unrecognized.
    if (!known || value == nullptr) return false;
    // Moves the caller's loop index onto the value, which would otherwise be read again as a name
    // or an option.
    ++*i;
    // atof reports no errors: text that is not a number gives 0. -m and --noasm ignore x and look
    // at the text itself.
    const double x = std::atof(value);
    if (std::strcmp(w, "-B") == 0) {
        enc_set_vbr_max_bitrate(h, static_cast<int>(x));
    } else if (std::strcmp(w, "-V") == 0) {
        if (enc_get_vbr_mode(h) == 0) enc_set_vbr_mode(h, 4);
        enc_set_vbr_quality_float(h, static_cast<float>(x));
    } else if (std::strcmp(w, "--abr") == 0) {
        enc_set_vbr_mode(h, 3);
        enc_set_abr_bitrate(h, static_cast<int>(x));
    } else if (std::strcmp(w, "-m") == 0) {
        // Only the first letter counts; a value starting with any other letter leaves the mode
        // unchanged.
        if (value[0] == 'm') enc_set_channel_mode(h, 3);
        if (value[0] == 's') enc_set_channel_mode(h, 0);
        if (value[0] == 'j') enc_set_channel_mode(h, 1);
    } else if (std::strcmp(w, "--resample") == 0) {
        // Values below 1000 are in kHz: 32 becomes 32000, while 22 and 11 stand for 22050 and
        // 11025. A value such as 48000 is used as it is.
        enc_set_output_rate(h, static_cast<int>(x < 1000 ? (x == 22 ? 22050 : x == 11 ? 11025 : x * 1000) : x));
    } else if (std::strcmp(w, "--lowpass") == 0 || std::strcmp(w, "--highpass") == 0) {
        // Below 16 the value is in kHz, so 15.5 becomes 15500; otherwise it is in Hz. Adding 0.5
        // rounds to the nearest integer, and negative input becomes -1.
        const int hz = x < 0 ? -1 : static_cast<int>(x < 16 ? x * 1000 + 0.5 : x + 0.5);
        if (w[2] == 'l') enc_set_lowpass_freq(h, hz);
        else enc_set_highpass_freq(h, hz);
    } else if (std::strcmp(w, "--noasm") == 0) {
        if (std::strcmp(value, "sse") == 0) enc_set_simd_permission(h, 3, 0);
    } else if (std::strcmp(w, "--disptime") == 0) {
        g_frontend.display_interval = static_cast<float>(x);
    } else {
        // -q is the one name in with_value that has no test of its own above.
        enc_set_quality(h, static_cast<int>(x));
    }
    return true;
}

}  // namespace

int parse_with_environment(EncoderParams* h, int argc, char** argv, char* input_path, char* output_path,
                           char (*nogap_inputs)[FRONTEND_PATH_CHARS + 1], int* nogap_count) {
    // Read first, because *nogap_count is later overwritten with -1 or the number of names found.
    const int capacity = *nogap_count;
    const char* program = argc > 0 ? argv[0] : "vorn";
    input_path[0] = output_path[0] = '\0';
    g_frontend.verbosity = 0;
    g_frontend.show_histogram = 1;
    bool input_seen = false, nogap_mode = false, keep_tag = false, verbosity_chosen = false;
    int found = 0;
    for (int i = 1; i < argc; i++) {
        const char* w = argv[i];
        if (w[0] != '-' || w[1] == '\0') {
            // Only names after --nogap join the list. Earlier names, and "-" at any place, go to
            // the two paths.
            if (nogap_mode && w[0] != '-') {
                if (found >= capacity) {
                    console_error("Error: 'nogap option'.  Calling program does not allow nogap option, or\n"
                                  "you have exceeded maximum number of input files for the nogap option\n");
                    *nogap_count = -1;
                    return -1;
                }
                copy_name(nogap_inputs[found++], w);
            } else if (input_path[0] == '\0') {
                copy_name(input_path, w);
            } else if (output_path[0] == '\0') {
                copy_name(output_path, w);
            } else if (w[0] != '-') {
                console_error("%s: excess arg %s\n", program, w);
                return -1;
            }
            input_seen = true;
        } else if (std::strcmp(w, "--nogap") == 0) {
            nogap_mode = true;
        } else if (std::strcmp(w, "--nogaptags") == 0) {
            keep_tag = true;
        } else if (std::strcmp(w, "-r") == 0) {
            g_frontend.input_kind = INPUT_RAW;
        } else if (std::strcmp(w, "-S") == 0) {
            g_frontend.verbosity = 5;
            verbosity_chosen = true;
        } else if (console_switch(h, w, i + 1 < argc ? argv[i + 1] : nullptr, &i, &verbosity_chosen)) {
        } else if (std::strcmp(w, "-t") == 0) {
            enc_set_write_info_tag(h, 0);
            g_frontend.no_wave_header = 1;
        } else if ((std::strcmp(w, "-s") == 0 || std::strcmp(w, "-b") == 0) && i + 1 < argc) {
            // The condition has made sure that a value word exists; without one, -s and -b end in
            // the unrecognized branch.
            double x = std::atof(argv[++i]);
            if (w[1] == 's') {
                // Up to 192 the rate is in kHz: 44.1 gives 44100.5, which is cut to 44100. Larger
                // values such as 48000 are in Hz.
                int rate = static_cast<int>(x <= 192 ? x * 1000 + 0.5 : x + 0.5);
                g_frontend.input_rate_override = rate;
                enc_set_input_rate(h, rate);
            } else {
                enc_set_bitrate(h, static_cast<int>(x));
                // The minimum is read back from the handle, so it matches the bitrate the handle
                // reports and not the text of the option.
                enc_set_vbr_min_bitrate(h, enc_get_bitrate(h));
            }
        } else {
            console_error("%s: unrecognized option %s\n", program, w);
            return -1;
        }
    }
    // Applies to standard input only when no switch chose a level, so "-S -" keeps 5.
    if (input_path[0] == '-' && input_path[1] == '\0' && !verbosity_chosen) g_frontend.verbosity = 1;
    if (!input_seen) {
        print_short_usage(stderr, program);
        return -1;
    }
    // With a gapless list no name is derived, and output_path stays empty unless one was given.
    if (output_path[0] == '\0' && found == 0) {
        if (input_path[0] == '-') copy_name(output_path, "-");
        else if (derive_output_name(input_path, nullptr, ".mp3", output_path) != 0) return -1;
    }
    if (nogap_mode && enc_get_write_info_tag(h) && !keep_tag) enc_set_write_info_tag(h, 0);
    // Has to follow the naming step, which turns standard input without an output name into output
    // "-".
    if (output_path[0] == '-') enc_set_write_info_tag(h, 0);
    if (g_frontend.input_kind == INPUT_UNKNOWN) g_frontend.input_kind = input_kind_from_name(input_path);
    enc_set_input_channels(h, 2);
    *nogap_count = found;
    return 0;
}
