// temporary: replaced when the option parser lands. Knows file names, "-", -r, -s, -b, -S, -t,
// --nogap and --nogaptags, which is what the driver needs today.
#include <cstdlib>
#include <cstring>

#include "frontend/frontend_temporary.h"
#include "frontend/options.h"
#include "frontend/pcm_input.h"

namespace {
void copy_name(char* dest, const char* src) {
    std::strncpy(dest, src, FRONTEND_PATH_CHARS);
    dest[FRONTEND_PATH_CHARS] = '\0';
}
}  // namespace

int parse_with_environment(EncoderParams* h, int argc, char** argv, char* input_path, char* output_path,
                           char (*nogap_inputs)[FRONTEND_PATH_CHARS + 1], int* nogap_count) {
    const int capacity = *nogap_count;
    const char* program = argc > 0 ? argv[0] : "vorn";
    input_path[0] = output_path[0] = '\0';
    g_frontend.verbosity = 0;
    g_frontend.show_histogram = 1;
    bool input_seen = false, nogap_mode = false, keep_tag = false;
    int found = 0;
    for (int i = 1; i < argc; i++) {
        const char* w = argv[i];
        if (w[0] != '-' || w[1] == '\0') {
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
        } else if (std::strcmp(w, "-t") == 0) {
            enc_set_write_info_tag(h, 0);
            g_frontend.no_wave_header = 1;
        } else if ((std::strcmp(w, "-s") == 0 || std::strcmp(w, "-b") == 0) && i + 1 < argc) {
            double x = std::atof(argv[++i]);
            if (w[1] == 's') {
                int rate = static_cast<int>(x <= 192 ? x * 1000 + 0.5 : x + 0.5);
                g_frontend.input_rate_override = rate;
                enc_set_input_rate(h, rate);
            } else {
                enc_set_bitrate(h, static_cast<int>(x));
            }
        } else {
            console_error("%s: unrecognized option %s\n", program, w);
            return -1;
        }
    }
    if (!input_seen) {
        print_short_usage(stderr, program);
        return -1;
    }
    if (output_path[0] == '\0' && found == 0) {
        if (input_path[0] == '-') copy_name(output_path, "-");
        else if (derive_output_name(input_path, nullptr, ".mp3", output_path) != 0) return -1;
    }
    if (nogap_mode && enc_get_write_info_tag(h) && !keep_tag) enc_set_write_info_tag(h, 0);
    if (output_path[0] == '-') enc_set_write_info_tag(h, 0);
    if (g_frontend.input_kind == INPUT_UNKNOWN) g_frontend.input_kind = input_kind_from_name(input_path);
    enc_set_input_channels(h, 2);
    *nogap_count = found;
    return 0;
}
