// Program entry and encode driver: from the argument vector to the exit code.
#include "frontend/encode_driver.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "frontend/console.h"
#include "frontend/frontend.h"
#include "frontend/console.h"
#include "frontend/decode_mode.h"
#include "frontend/help_texts.h"
#include "frontend/naming.h"
#include "frontend/platform.h"
#include "frontend/options.h"
#include "frontend/pcm_input.h"

namespace {

constexpr int OUTPUT_BUFFER_BYTES = 147456;
constexpr int PATH_BYTES = FRONTEND_PATH_CHARS + 1;

// Working storage of one run, released when run_frontend returns.
struct RunStorage {
    char input_path[PATH_BYTES];
    char output_path[PATH_BYTES];
    char output_dir[PATH_BYTES];
    char nogap_in[NOGAP_CAPACITY][PATH_BYTES];
    char nogap_out[NOGAP_CAPACITY][PATH_BYTES];
};

bool is_stdio_name(const char* name) { return std::strcmp(name, "-") == 0; }

bool is_directory(const char* name) {
    struct stat sb;
    return stat(name, &sb) == 0 && S_ISDIR(sb.st_mode);
}

// A pipe, FIFO or device cannot take the rewritten Info frame.
bool is_regular_file(FILE* stream) {
    struct stat sb;
    return fstat(fileno(stream), &sb) == 0 && S_ISREG(sb.st_mode);
}

#ifdef _WIN32
bool file_identity(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
    return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, info) != 0;
}

HANDLE open_for_identity(const char* name) {
    wchar_t wide[PATH_BYTES];
    if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, PATH_BYTES) == 0) return INVALID_HANDLE_VALUE;
    return CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// True when output names an existing file that is the input itself (through any link).
bool same_file(const char* input, const char* output) {
    HANDLE out = open_for_identity(output);
    if (out == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    bool ok = file_identity(out, &b);
    CloseHandle(out);
    if (!ok) return false;
    if (is_stdio_name(input)) {
        ok = file_identity(GetStdHandle(STD_INPUT_HANDLE), &a);
    } else {
        HANDLE in = open_for_identity(input);
        ok = file_identity(in, &a);
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    }
    return ok && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}
#else
// True when output names an existing regular file that is the input itself (through any link).
bool same_file(const char* input, const char* output) {
    struct stat so, si;
    if (stat(output, &so) != 0 || !S_ISREG(so.st_mode)) return false;
    if (is_stdio_name(input) ? fstat(STDIN_FILENO, &si) != 0 : stat(input, &si) != 0) return false;
    return si.st_dev == so.st_dev && si.st_ino == so.st_ino;
}
#endif

// Closing is where buffered bytes reach the file, so a failed close is a failed write.
int close_output(FILE* out) {
    if (out == nullptr) return 0;
    if (out == stdout) return (std::fflush(out) != 0 || std::ferror(out)) ? -1 : 0;
    return std::fclose(out) != 0 ? -1 : 0;
}

// Closes the output; a failed close is a write error, named for what was written.
int finish_output(FILE* out, int result, bool decoding = false) {
    if (close_output(out) != 0) {
        console_error(decoding ? "Error writing WAVE output\n" : "Error writing mp3 output \n");
        return 1;
    }
    return result;
}

bool flush_failed(FILE* out) { return g_frontend.flush_output && std::fflush(out) != 0; }

bool write_all(FILE* out, const unsigned char* data, size_t n) {
    return n == 0 || std::fwrite(data, 1, n, out) == n;
}

int encoder_failure(int k) {
    if (k == -1) console_error("mp3 buffer is not big enough... \n");
    else console_error("mp3 internal error:  error code=%i\n", k);
    return 1;
}

int write_failure() {
    console_error("Error writing mp3 output \n");
    return 1;
}

int open_input_checked(EncoderParams* h, const char* name) {
    if (!is_stdio_name(name) && is_directory(name)) {
        console_error("Error: \"%s\" is a directory, not an audio file\n", name);
        return -1;
    }
    return open_input(h, name);
}

// The first half of open_file_pair: the same-name check, the input, the same-file check.
bool open_pair_input(EncoderParams* h, const char* input, const char* output) {
    const bool to_stdout = is_stdio_name(output);
    if (!to_stdout && std::strcmp(input, output) == 0) {
        console_error("Input file and Output file are the same. Abort.\n");
        return false;
    }
    if (open_input_checked(h, input) < 0) {
        console_error("Can't init infile '%s'\n", input);
        return false;
    }
    // Different names may still be one file (hard or symbolic link): never truncate the input.
    if (!to_stdout && same_file(input, output)) {
        console_error("Input file and Output file are the same. Abort.\n");
        return false;
    }
    return true;
}

FILE* open_pair_output(const char* output) {
    FILE* out = open_output(output);
    if (out == nullptr) console_error("Can't init outfile '%s'\n", output);
    return out;
}

int run_with(EncoderParams* h, int argc, char** argv, RunStorage* rs) {
    char* input_path = rs->input_path;
    char* output_path = rs->output_path;
    int nogap_count = NOGAP_CAPACITY;
    int r = parse_with_environment(h, argc, argv, input_path, output_path, rs->nogap_in, &nogap_count);
    if (r < 0) return r == -2 ? 0 : 1;
    if (nogap_count < 0) nogap_count = 0;

    if (g_frontend.display_interval < 0) g_frontend.display_interval = 2.0f;

    // A kind forced by -r or --mpXinput holds for every file; else each name decides its own.
    const int forced_kind = g_frontend.input_kind;
    const auto open_nogap_input = [&](int i) {
        g_frontend.input_kind = forced_kind != INPUT_UNKNOWN ? forced_kind : input_kind_from_name(rs->nogap_in[i]);
        return open_pair_input(h, rs->nogap_in[i], rs->nogap_out[i]);
    };

    FILE* out = nullptr;
    if (nogap_count > 0) {
        std::strncpy(rs->output_dir, output_path, FRONTEND_PATH_CHARS);
        rs->output_dir[FRONTEND_PATH_CHARS] = '\0';
        for (int i = 0; i < nogap_count; i++) {
            if (derive_output_name(rs->nogap_in[i], rs->output_dir, ".mp3", rs->nogap_out[i]) != 0) {
                console_error("processing nogap file %d: %s\n", i + 1, rs->nogap_in[i]);
                return -1;
            }
        }
        if (open_nogap_input(0)) out = open_pair_output(rs->nogap_out[0]);
    } else {
        out = open_file_pair(h, input_path, output_path);
    }
    if (out == nullptr) {
        close_input();
        return -1;
    }
    if (!is_regular_file(out)) enc_set_write_info_tag(h, 0);

    enc_set_write_id3_auto(h, 0);
    r = enc_init_params(h);
    if (r < 0) {
        if (r == -1) print_rate_table(stderr);
        console_error("fatal error during initialization\n");
        close_output(out);
        close_input();
        return r;
    }
    if (g_frontend.verbosity > 0) g_frontend.show_histogram = 0;

    if (enc_get_decode_only(h)) {
        int result = decode_file(h, out, input_path, output_path);
        result = finish_output(out, result, true);
        close_input();
        return result;
    }
    if (nogap_count == 0) {
        int result = encode_file(h, out, 0, input_path, output_path);
        result = finish_output(out, result);
        close_input();
        return result;
    }

    // Gapless sequence: one resolved encoder, so every file must match the first one's format.
    const int first_rate = enc_get_input_rate(h);
    const int first_channels = enc_get_input_channels(h);
    int result = 0;
    for (int i = 0; i < nogap_count; i++) {
        if (i > 0) {
            if (!open_nogap_input(i)) {
                close_input();
                return -1;
            }
            // Checked before the output is created, so a refused file leaves no empty output behind.
            const int rate = enc_get_input_rate(h);
            const int channels = enc_get_input_channels(h);
            if (rate != first_rate || channels != first_channels) {
                console_error("Error: nogap file '%s' has %d Hz and %d channel(s); the sequence needs %d Hz and "
                              "%d channel(s)\n",
                              rs->nogap_in[i], rate, channels, first_rate, first_channels);
                enc_set_input_rate(h, first_rate);
                enc_set_input_channels(h, first_channels);
                close_input();
                result = 1;
                continue;
            }
            out = open_pair_output(rs->nogap_out[i]);
            if (out == nullptr) {
                close_input();
                return -1;
            }
            enc_init_bitstream(h);
        }
        enc_set_nogap_total(h, nogap_count);
        enc_set_nogap_index(h, i);
        result = encode_file(h, out, i < nogap_count - 1, rs->nogap_in[i], rs->nogap_out[i]);
        result = finish_output(out, result);
        close_input();
    }
    return result;
}

}  // namespace

int process_entry(int argc, char** argv) {
    console_open();
    int code;
    EncoderParams* h = enc_init();
    if (h == nullptr) {
        console_error("fatal error during initialization\n");
        code = 1;
    } else {
        code = run_frontend(h, argc, argv);
        enc_close(h);
    }
    console_close();
    return code;
}

int run_frontend(EncoderParams* h, int argc, char** argv) {
    enc_set_report_message(h, report_to_output);
    enc_set_report_error(h, report_to_error);
    enc_set_report_debug(h, report_to_file);
    if (argc <= 1) {
        print_short_usage(stderr, argc > 0 ? argv[0] : "vorn");
        return 1;
    }
    RunStorage* rs = static_cast<RunStorage*>(std::calloc(1, sizeof(RunStorage)));
    if (rs == nullptr) {
        console_error("fatal error during initialization\n");
        return 1;
    }
    int code = run_with(h, argc, argv, rs);
    std::free(rs);
    return code;
}

FILE* open_output(const char* name) {
    if (is_stdio_name(name)) {
        set_binary_mode(stdout);
        return stdout;
    }
    return utf8_fopen(name, "w+b");
}

FILE* open_file_pair(EncoderParams* h, const char* input, const char* output) {
    return open_pair_input(h, input, output) ? open_pair_output(output) : nullptr;
}

int encode_file(EncoderParams* h, FILE* out, int more_files_follow, const char* input, const char* output) {
    static int32_t samples[2][1152];
    static unsigned char mp3[OUTPUT_BUFFER_BYTES];
    unsigned char id3v1[128];

    print_encoding_banner(h, input, output);

    size_t tag_bytes = id3_render_v2(h, nullptr, 0);
    const bool rendered_tag = tag_bytes > 0;
    if (tag_bytes > 0) {
        unsigned char* tag = static_cast<unsigned char*>(std::malloc(tag_bytes));
        if (tag == nullptr) {
            tag_bytes = 0;  // no room for the tag: the stream goes out without it
        } else {
            tag_bytes = id3_render_v2(h, tag, tag_bytes);
            const bool ok = write_all(out, tag, tag_bytes);
            std::free(tag);
            if (!ok) {
                progress_finish(h);
                console_error("Error writing ID3v2 tag \n");
                return 1;
            }
        }
    } else {
        size_t kept = 0;
        const unsigned char* source_tag = source_id3v2_tag(&kept);
        if (kept > 0) {
            if (!write_all(out, source_tag, kept)) {
                progress_finish(h);
                console_error("Error writing ID3v2 tag \n");
                return 1;
            }
            tag_bytes = kept;
        }
    }
    const long info_offset = static_cast<long>(tag_bytes);
    if (flush_failed(out)) return write_failure();

    int chunk_limit = enc_get_max_samples_for_bytes(h, OUTPUT_BUFFER_BYTES);
    if (chunk_limit < 1) chunk_limit = 1;

    bool read_error = false;
    int r;
    do {
        r = read_samples_int(h, samples);
        if (r >= 0) {
            int pos = 0;
            do {
                const int piece = r - pos < chunk_limit ? r - pos : chunk_limit;
                progress_update(h);
                const int k = enc_encode_buffer_int(h, samples[0] + pos, samples[1] + pos, piece, mp3,
                                                    OUTPUT_BUFFER_BYTES);
                if (k < 0) return encoder_failure(k);
                if (!write_all(out, mp3, static_cast<size_t>(k))) return write_failure();
                pos += piece;
            } while (pos < r);
        } else {
            read_error = true;  // the file ends here and is finished normally, but the run fails
        }
        if (flush_failed(out)) return write_failure();
    } while (r > 0);

    const int k = more_files_follow ? enc_encode_flush_nogap(h, mp3, OUTPUT_BUFFER_BYTES)
                                    : enc_encode_flush(h, mp3, OUTPUT_BUFFER_BYTES);
    if (k < 0) return encoder_failure(k);
    progress_finish(h);
    if (!write_all(out, mp3, static_cast<size_t>(k))) return write_failure();
    if (flush_failed(out)) return write_failure();

    const size_t m = id3_render_v1(h, id3v1, sizeof id3v1);
    bool v1_failed = false;
    if (m > 128) {
        console_error("Error writing ID3v1 tag: buffer too small: buffer size=%d  ID3v1 size=%d\n", 128,
                      static_cast<int>(m > INT32_MAX ? INT32_MAX : m));
    } else if (m > 0 && !write_all(out, id3v1, m)) {
        console_error("Error writing ID3v1 tag \n");
        v1_failed = true;
    }
    if (flush_failed(out)) return write_failure();
    if (v1_failed) return 1;

    const int rewritten = rewrite_info_frame(h, out, info_offset);
    const int retagged = rendered_tag ? rewrite_id3v2_tag(h, out, tag_bytes) : 0;
    if (flush_failed(out)) return write_failure();

    const int result = (read_error || rewritten < 0 || retagged < 0) ? 1 : 0;
    if (g_frontend.verbosity > 0) return result;

    if (enc_get_find_replay_gain(h)) {
        const int g = enc_get_radio_gain(h);
        console_print("ReplayGain: %s%.1fdB\n", g > 0 ? "+" : "", g / 10.0);
        if (g < -510 || g > 510)
            console_error("WARNING: ReplayGain exceeds the -51dB to +51dB range. Such a result is too\n"
                          "         high to be stored in the header.\n");
    }
    return result;
}

int rewrite_id3v2_tag(EncoderParams* h, FILE* out, size_t size) {
    // The tag's gapless figures are settled only now; rendered again, the tag keeps its size.
    if (size == 0 || !is_regular_file(out)) return 0;
    unsigned char* tag = static_cast<unsigned char*>(std::malloc(size));
    if (tag == nullptr) {
        console_error("Error writing ID3v2 tag: out of memory\n");
        return -1;
    }
    int result = 0;
    if (id3_render_v2(h, tag, size) != size) {
        console_error("Error: the ID3v2 tag cannot be updated in place\n");
        result = -1;
    } else if (std::fseek(out, 0, SEEK_SET) != 0 || !write_all(out, tag, size)) {
        console_error("Error writing ID3v2 tag \n");
        result = -1;
    }
    std::free(tag);
    return result;
}

int rewrite_info_frame(EncoderParams* h, FILE* out, long offset) {
    static unsigned char frame[OUTPUT_BUFFER_BYTES];
    const size_t s = enc_get_info_frame(h, frame, sizeof frame);
    if (s == 0) return 0;
    // A later file of a gapless sequence may go to a pipe: it keeps its placeholder frame.
    if (!is_regular_file(out)) return 0;
    if (g_frontend.verbosity <= 0) console_print("Writing VORN Tag...");
    if (s > static_cast<size_t>(OUTPUT_BUFFER_BYTES)) {
        console_error("Error writing VORN-tag frame: buffer too small: buffer size=%d  frame size=%d\n",
                      OUTPUT_BUFFER_BYTES, static_cast<int>(s > INT32_MAX ? INT32_MAX : s));
        return -1;
    }
    if (std::fseek(out, offset, SEEK_SET) != 0) {
        console_error("fatal error: can't update VORN-tag frame!\n");
        return -1;
    }
    if (!write_all(out, frame, s)) {
        console_error("Error writing VORN-tag \n");
        return -1;
    }
    if (g_frontend.verbosity <= 0) console_print("done\n");
    return static_cast<int>(s);
}
