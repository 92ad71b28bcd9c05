// The gapless sequence: check every input first, then encode the good ones back to back.
#include "frontend/gapless.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/console.h"
#include "frontend/encode_driver.h"
#include "frontend/help_texts.h"
#include "frontend/naming.h"
#include "frontend/options.h"
#include "frontend/output_file.h"
#include "frontend/platform.h"

namespace {

// Records start zeroed, so a file is neither usable nor failed until the check decides. A file
// that passed the check can still be marked failed later, when it is opened again or encoded.
struct SequenceFile {
    char output[JOB_PATH_BYTES];
    int usable;  // passed the check: it is encoded in its turn
    int failed;  // refused or not encoded completely
};

bool is_stdio_name(const char* name) { return std::strcmp(name, "-") == 0; }

// `dest` must hold FRONTEND_PATH_CHARS + 1 bytes. strncpy writes no NUL when the name fills all
// 1024 characters, so the last byte is set by hand; longer names are cut.
void copy_name(char* dest, const char* name) {
    std::strncpy(dest, name, FRONTEND_PATH_CHARS);
    dest[FRONTEND_PATH_CHARS] = '\0';
}

// A kind forced by -r or --mpXinput holds for every file; else each name decides its own.
bool open_member(EncodeJob* job, int forced_kind, const char* input, const char* output) {
    // This overwrites the job's own setting, so the caller must save the forced kind before the
    // first call and pass that copy.
    job->options.input_kind = forced_kind != INPUT_UNKNOWN ? forced_kind : input_kind_from_name(input);
    return open_job_input(job, input, output);
}

// strchr also finds the terminating NUL of its string, so '\0' has to be ruled out first or the
// end of a name would count as a separator.
bool is_separator(char c) { return c == '/' || (c != '\0' && std::strchr(PATH_STYLE_NATIVE.separators, c) != nullptr); }

// A name without its "." components and doubled separators: "./a.mp3" and "a.mp3" name one file
// even before it exists.
std::string plain_name(const char* name) {
    std::string r;
    const char* p = name;
    // A leading separator is kept, so that "/a.mp3" and "a.mp3" stay different names.
    if (is_separator(*p)) r += *p++;
    while (*p != '\0') {
        const char* end = p;
        while (*end != '\0' && !is_separator(*end)) end++;
        const std::string part(p, static_cast<size_t>(end - p));
        // Empty parts come from doubled separators. "./x//a.mp3" splits into ".", "x", "" and
        // "a.mp3", of which only "x" and "a.mp3" are joined. A ".." part is kept as it stands.
        if (!part.empty() && part != ".") {
            if (!r.empty() && !is_separator(r.back())) r += PATH_STYLE_NATIVE.appended;
            r += part;
        }
        p = *end != '\0' ? end + 1 : end;
    }
    return r;
}

// Comparing the text also works for an output that does not exist yet; same_file is asked only
// when the texts differ.
bool writes_over(const char* output, const char* input) {
    return plain_name(output) == plain_name(input) || same_file(input, output);
}

// Output names that would replace an input, or collide, end the run before it starts. An output
// over another file's input is named first: it is the clash that loses audio.
bool names_conflict(const char (*inputs)[JOB_PATH_BYTES], const SequenceFile* files, int count) {
    for (int i = 0; i < count; i++) {
        for (int j = 0; j < count; j++) {
            // Standard input is no named file that an output could replace.
            if (j == i || is_stdio_name(inputs[j])) continue;
            if (writes_over(files[i].output, inputs[j])) {
                console_error("Error: nogap output '%s' of '%s' would overwrite the input '%s'\n", files[i].output,
                              inputs[i], inputs[j]);
                return true;
            }
        }
    }
    for (int i = 0; i < count; i++) {
        for (int j = i + 1; j < count; j++) {
            if (std::strcmp(files[i].output, files[j].output) == 0) {
                console_error("Error: nogap files '%s' and '%s' would both be written to '%s'\n", inputs[i], inputs[j],
                              files[i].output);
                return true;
            }
        }
    }
    return false;
}

// `failed` is 0 or 1 in each record, so the sum is the number of failed files. The result is 0
// when there are none, else 1.
int report_failures(const char (*inputs)[JOB_PATH_BYTES], const SequenceFile* files, int count) {
    int failed = 0;
    for (int i = 0; i < count; i++) failed += files[i].failed;
    if (failed == 0) return 0;
    console_error("Error: %d of %d files of the gapless sequence were not encoded completely:\n", failed, count);
    for (int i = 0; i < count; i++)
        if (files[i].failed) console_error("  %s\n", inputs[i]);
    return 1;
}

// Two passes over the same list: the first opens and closes each named input to compare formats,
// the second opens it again and encodes it. A bad file is marked and skipped, while a failed
// encoder setup ends the run with the encoder's negative code.
int run_checked(EncodeJob* job, const char (*inputs)[JOB_PATH_BYTES], SequenceFile* files, int count) {
    EncoderParams* h = job->handle;
    // Saved now because open_member replaces the option with each file's kind.
    const int forced_kind = job->options.input_kind;

    // Every input is opened and checked before the first output exists. Standard input cannot be
    // read twice: it is checked in its turn.
    int first = -1, first_rate = 0, first_channels = 0;
    for (int i = 0; i < count; i++) {
        if (is_stdio_name(inputs[i])) {
            // Counted as usable unseen; its format is compared in the second pass if the encoder
            // is already configured by then.
            files[i].usable = 1;
            continue;
        }
        if (!open_member(job, forced_kind, inputs[i], files[i].output)) {
            close_input(&job->input);
            files[i].failed = 1;
            continue;
        }
        const int rate = enc_get_input_rate(h);
        const int channels = enc_get_input_channels(h);
        close_input(&job->input);
        // The first input that opens sets the format for the check. With 44100, 48000 and 44100 Hz
        // and equal channels, the second file is refused and the third still passes.
        if (first < 0) {
            first = i;
            first_rate = rate;
            first_channels = channels;
        } else if (rate != first_rate || channels != first_channels) {
            console_error("Error: nogap file '%s' has %d Hz and %d channel(s); the sequence needs %d Hz and "
                          "%d channel(s)\n",
                          inputs[i], rate, channels, first_rate, first_channels);
            files[i].failed = 1;
            continue;
        }
        files[i].usable = 1;
    }
    // This count tells the encoder the length of the sequence and marks the last file, so the
    // second pass lowers it for each file it has to drop before encoding.
    int usable = 0;
    for (int i = 0; i < count; i++) usable += files[i].usable;

    bool resolved = false;
    int position = 0;  // among the files encoded
    for (int i = 0; i < count; i++) {
        if (!files[i].usable) continue;
        OutputFile out{};
        if (!open_member(job, forced_kind, inputs[i], files[i].output)) {
            close_input(&job->input);
            files[i].failed = 1;
            usable--;
            continue;
        }
        // Needed again for standard input, which the check passed over, and for a file that
        // changed since. The first file encoded has nothing to be compared with.
        if (resolved) {
            const int rate = enc_get_input_rate(h);
            const int channels = enc_get_input_channels(h);
            if (rate != first_rate || channels != first_channels) {
                console_error("Error: nogap file '%s' has %d Hz and %d channel(s); the sequence needs %d Hz and "
                              "%d channel(s)\n",
                              inputs[i], rate, channels, first_rate, first_channels);
                // Opening the input put its format into the shared handle, so the sequence's own
                // format is put back before moving on.
                enc_set_input_rate(h, first_rate);
                enc_set_input_channels(h, first_channels);
                close_input(&job->input);
                files[i].failed = 1;
                usable--;
                continue;
            }
        }
        // The output is opened only once the input is accepted, so a refused input creates no file
        // here.
        if (!open_job_output(job, &out, files[i].output)) {
            close_input(&job->input);
            files[i].failed = 1;
            usable--;
            continue;
        }
        if (!resolved) {
            // The first file's format configures the one encoder of the sequence.
            if (!output_is_regular(&out)) enc_set_write_info_tag(h, 0);
            // Read anew, since the first file encoded may not be the one the check used. If
            // standard input comes first with 48000 Hz, later files of 44100 Hz are refused
            // although they passed the check.
            first_rate = enc_get_input_rate(h);
            first_channels = enc_get_input_channels(h);
            enc_set_write_id3_auto(h, 0);
            const int r = enc_init_params(h);
            // All files share this one encoder, so none can be encoded without it: the new output
            // is discarded and the loop is left.
            if (r < 0) {
                if (r == -1) print_rate_table(stderr);
                console_error("fatal error during initialization\n");
                output_discard(&out);
                close_input(&job->input);
                return r;
            }
            warn_bitrate_used(&job->options, h);
            if (job->options.verbosity > 0) job->options.show_histogram = 0;
            resolved = true;
        } else {
            enc_init_bitstream(h);
        }
        // Set for each file because `usable` may have shrunk. If the second of three files cannot
        // be opened, the third gets total 2 and index 1, and as 1 < 1 is false it ends the stream.
        enc_set_nogap_total(h, usable);
        enc_set_nogap_index(h, position);
        copy_name(job->input_name, inputs[i]);
        copy_name(job->output_name, files[i].output);
        // The last file to be encoded ends the stream; every other one hands its tail on.
        const int result = encode_file(job, &out, position < usable - 1);
        // Must come before close_input, as it reads the damage flag from the input.
        if (finish_output(&out, result, false, job->input.finished_damaged != 0) != 0) files[i].failed = 1;
        close_input(&job->input);
        // Counts a file whose encoding failed too, since it has already taken its place in the
        // sequence; files dropped earlier never get here.
        position++;
    }
    return report_failures(inputs, files, count);
}

}  // namespace

// Output names are derived and compared for the whole list before any input is opened, and the
// first problem ends the run with 1. Otherwise the result is that of run_checked.
int run_gapless(EncodeJob* job, const char (*inputs)[JOB_PATH_BYTES], int count, const char* out_dir) {
    // calloc matters here: the flags and counts in run_checked rely on records that start at zero.
    SequenceFile* files = static_cast<SequenceFile*>(std::calloc(static_cast<size_t>(count), sizeof(SequenceFile)));
    if (files == nullptr) {
        console_error("fatal error during initialization\n");
        return 1;
    }
    int result = 0;
    for (int i = 0; i < count && result == 0; i++) {
        if (derive_output_name(inputs[i], out_dir, ".mp3", files[i].output) != 0) {
            console_error("processing nogap file %d: %s\n", i + 1, inputs[i]);
            result = 1;
        }
    }
    if (result == 0 && names_conflict(inputs, files, count)) result = 1;
    if (result == 0) result = run_checked(job, inputs, files, count);
    std::free(files);
    return result;
}
