// Decode mode: the input as 16-bit samples (MPEG decoded with its delay and padding cut) written
// behind a WAVE header that is rewritten with the final size when the output can be rewound.
#include "frontend/decode_mode.h"

#include <cstring>

#include "frontend/console.h"
#include "frontend/flac_input.h"
#include "frontend/frontend.h"
#include "frontend/mpeg_input.h"
#include "frontend/pcm_input.h"

namespace {

// Only the exact name "-" means a standard stream; "./-" is an ordinary file.
bool is_stdio_name(const char* name) { return std::strcmp(name, "-") == 0; }

void print_kind(EncoderParams* handle, int kind) {
    static const char* const layer_names[] = {"I", "II", "III"};
    switch (kind) {
    case INPUT_RAW: console_print("raw PCM data"); break;
    case INPUT_WAVE: console_print("Microsoft WAVE"); break;
    case INPUT_AIFF: console_print("SGI/Apple AIFF"); break;
    case INPUT_FLAC: console_print("FLAC"); break;
    case INPUT_MP1:
    case INPUT_MP2:
    case INPUT_MP3:
        // A version value of 1 prints "MPEG-1" and 0 prints "MPEG-2", which becomes "MPEG-2.5" for
        // rates below 16000. The name lookup needs the three layer constants to be consecutive.
        console_print("MPEG-%u%s Layer %s", unsigned(2 - enc_get_mpeg_version(handle)),
                      enc_get_output_rate(handle) < 16000 ? ".5" : "", layer_names[kind - INPUT_MP1]);
        break;
    case INPUT_MPEG_ANY: break;
    default: console_print("unknown"); break;
    }
}

// Long names are followed by a line break and a tab, so that the format details start on a line of
// their own. The skip counts are only reported here, and a count of zero or less prints nothing.
void print_banner(EncoderParams* handle, int kind, int channels, const char* input_name, const char* output_name,
                  int64_t skip_start, int64_t skip_end) {
    const char* in = is_stdio_name(input_name) ? "<stdin>" : input_name;
    const char* out = is_stdio_name(output_name) ? "<stdout>" : output_name;
    console_print("\rinput:  %s%s(%g kHz, %i channel%s, ", in, std::strlen(in) > 26 ? "\n\t" : "  ",
                  enc_get_input_rate(handle) / 1000.0, channels, channels == 1 ? "" : "s");
    print_kind(handle, kind);
    console_print(")\noutput: %s%s(16 bit, Microsoft WAVE)\n", out, std::strlen(out) > 45 ? "\n\t" : "  ");
    if (skip_start > 0)
        console_print("skipping initial %lld samples (encoder+decoder delay)\n", static_cast<long long>(skip_start));
    if (skip_end > 0)
        console_print("skipping final %lld samples (encoder padding-decoder delay)\n", static_cast<long long>(skip_end));
}

// Decoding writes the upper 16 bits of each sample (an arithmetic shift, so wider samples are
// truncated, not rounded); say so when the input holds more than 16.
void warn_of_narrowing(const InputSource* in, int kind) {
    // Stays 0 for MPEG input, which therefore never causes the warning through its width.
    unsigned bits = 0;
    if (kind == INPUT_FLAC)
        bits = flac_bits_per_sample(in->flac);
    else if (kind == INPUT_WAVE || kind == INPUT_AIFF || kind == INPUT_RAW)
        bits = unsigned(in->sample_bits > 0 ? in->sample_bits : 0);
    // Float samples are reported whatever their width. FLAC is left out, so the float flag has no
    // effect on it.
    const bool floats = in->float_samples != 0 && kind != INPUT_FLAC;
    // A higher verbosity value means less output here: the banner and progress stop above 8, the
    // warnings at 10.
    if ((bits > 16 || floats) && in->opt->verbosity < 10)
        console_error("Warning: --decode writes 16-bit samples; the input's %u-bit%s samples are truncated\n", bits,
                      floats ? " float" : "");
}

}  // namespace

// Writes a provisional header, copies blocks until the reader returns 0 or something fails, then
// puts the real size into the header if it can. Returns 0 on success, 1 on a read or write
// failure, and -1 for an unsupported channel count, in which case nothing has been written.
int decode_file(InputSource* in, EncoderParams* handle, FILE* out, const char* input_name, const char* output_name) {
    const int channels = enc_get_input_channels(handle);
    if (channels != 1 && channels != 2) {
        console_error("Internal error.  Aborting.");
        return -1;
    }
    const int64_t skip_start = in->fifo16.skip_start;
    const int64_t skip_end = in->fifo16.skip_end;
    const int rate = enc_get_input_rate(handle);
    const int kind = in->opt->input_kind;

    bool progress_shown = false;
    DecodeProgress progress{};
    if (in->opt->verbosity <= 8) {
        print_banner(handle, kind, channels, input_name, output_name, skip_start, skip_end);
        // Used for the progress display only. MPEG input brings its own frame size; other input
        // counts as 576 samples below 32000 Hz and 1152 from there on.
        int frame_size = (kind >= INPUT_MP1 && kind <= INPUT_MP3) ? in->mpeg_info.samples_per_frame
                         : rate < 32000                          ? 576
                                                                 : 1152;
        progress = decode_progress_start(enc_get_sample_count(handle), frame_size);
        progress_shown = true;
    }

    warn_of_narrowing(in, kind);
    int result = 0;
    // The length is not known until decoding ends. This placeholder size stays in place when the
    // output cannot be rewound, as with a pipe.
    if (!in->opt->no_wave_header && write_wave_header(out, WAVE_SIZE_UNKNOWN, rate, channels, 16) != 0) {
        console_error("Error writing WAVE header\n");
        result = 1;
    }

    // One row for each channel. A single read must not deliver more than 1152 samples per channel.
    int16_t buffer[2][1152];
    int64_t total = 0;
    bool damaged = false;
    // Cleared first, so that a value left from before cannot pass for the outcome of this run.
    in->finished_damaged = 0;
    int n = 0;
    if (result == 0) {
        do {
            n = read_samples_short(in, handle, buffer);
            if (n < 0) {
                // The reader said why; the file is finished with what came before, but the run fails.
                damaged = true;
                break;
            }
            if (progress_shown) decode_progress_update(&progress, &in->mpeg_info, n);
            // Two bytes per sample and channel: 1152 stereo samples make 4608 bytes. The final
            // read of 0 samples expects 0 bytes and so passes as a complete write.
            size_t expected = size_t(n) * size_t(channels) * 2;
            if (write_pcm16(in->opt, out, buffer, n, channels) != expected) {
                console_error("Error writing decoded output\n");
                result = 1;
                break;
            }
            // Counts samples per channel, and only blocks written in full, so the final header
            // does not include a block that failed.
            total += n;
        } while (n > 0);
    }

    const uint32_t frame_bytes = uint32_t(2 * channels);
    // The size field has 32 bits. The limit is divided by the frame size rather than the total
    // multiplied, so the test itself cannot overflow; a total that is too large gets the maximum
    // size instead of a wrapped one.
    uint32_t data_bytes;
    if (total <= 0) {
        if (in->opt->verbosity < 10) console_error("WAVE file contains 0 PCM samples\n");
        data_bytes = 0;
    } else if (uint64_t(total) > WAVE_SIZE_MAX / frame_bytes) {
        if (in->opt->verbosity < 10) console_error("Very huge WAVE file, can't set filesize accordingly\n");
        data_bytes = WAVE_SIZE_MAX;
    } else {
        // Cannot overflow after the test above: 1000 stereo samples give 1000 * 4 = 4000 bytes.
        data_bytes = uint32_t(total) * frame_bytes;
    }

    // Buffered samples that cannot be written are lost: say so before the header claims them.
    if (std::fflush(out) != 0 && result == 0) {
        console_error("Error writing decoded output\n");
        result = 1;
    }
    // Standard output is never rewound, even when it is a file: it may be read while we write.
    if (!in->opt->no_wave_header && !is_stdio_name(output_name) && fseeko(out, 0, SEEK_SET) == 0) {
        // Also reached after a failed read or write, so the header then matches the samples
        // counted so far. The flush makes an error in writing the header show up here, while it
        // can still change the result.
        if (write_wave_header(out, data_bytes, rate, channels, 16) != 0 || std::fflush(out) != 0) {
            if (result == 0) console_error("Error writing WAVE header\n");
            result = 1;
        }
    }

    if (progress_shown) decode_progress_end(&progress);
    if (damaged) {
        // Set before result becomes 1, because it records that damaged input was the only trouble
        // and the output itself was written without error. In the other order it would always be
        // 0.
        in->finished_damaged = result == 0;
        result = 1;
    }
    return result;
}
