// The album run: plan the files, check them all, encode them in order, then write the album's
// figures into every file and complete the outputs.
#include "frontend/album.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontend/console.h"
#include "frontend/encode_driver.h"
#include "frontend/help_texts.h"
#include "frontend/naming.h"
#include "frontend/options.h"
#include "frontend/output_file.h"
#include "frontend/platform.h"
#include "metadata/id3_patch.h"

namespace {

constexpr size_t INFO_FRAME_BYTES = 4096;

struct AlbumFile {
    char output[JOB_PATH_BYTES];
    OutputFile out;
    int opened;
    int64_t info_offset;
    std::vector<unsigned char>* tag;  // the tag as written, kept for the album's figures
    size_t info_size;
    unsigned char info[INFO_FRAME_BYTES];
};

void copy_name(char* dest, const char* name) {
    std::strncpy(dest, name, FRONTEND_PATH_CHARS);
    dest[FRONTEND_PATH_CHARS] = '\0';
}

int kind_of(int forced_kind, const char* name) {
    return forced_kind != INPUT_UNKNOWN ? forced_kind : input_kind_from_name(name);
}

bool names_conflict(const char (*inputs)[JOB_PATH_BYTES], const AlbumFile* files, int count) {
    for (int i = 0; i < count; i++) {
        for (int j = i + 1; j < count; j++) {
            if (std::strcmp(files[i].output, files[j].output) == 0) {
                console_error("Error: album files '%s' and '%s' would both be written to '%s'\n", inputs[i], inputs[j],
                              files[i].output);
                return true;
            }
        }
        // The album's figures are written into every file at the end: a FIFO or a folder under an
        // output name would take the stream and then refuse them (or wait for a reader for ever).
        const FileKind kind = file_kind(files[i].output);
        if (kind == FILE_DIRECTORY || kind == FILE_OTHER) {
            console_error("Error: album output '%s' is not a regular file; the album is written as files\n",
                          files[i].output);
            return true;
        }
        for (int j = 0; j < count; j++) {
            if (std::strcmp(files[i].output, inputs[j]) == 0 || same_file(inputs[j], files[i].output)) {
                console_error("Error: album output '%s' would overwrite the input '%s'\n", files[i].output, inputs[j]);
                return true;
            }
        }
    }
    return false;
}

// Every input opens and shares the first one's rate and channel count, or the album is refused.
bool check_inputs(EncodeJob* job, int forced_kind, const char (*inputs)[JOB_PATH_BYTES], const AlbumFile* files,
                  int count) {
    EncoderParams* h = job->handle;
    int first_rate = 0, first_channels = 0;
    for (int i = 0; i < count; i++) {
        job->options.input_kind = kind_of(forced_kind, inputs[i]);
        const bool ok = open_job_input(job, inputs[i], files[i].output);
        const int rate = enc_get_input_rate(h);
        const int channels = enc_get_input_channels(h);
        close_input(&job->input);
        if (!ok) {
            console_error("Error: album file '%s' cannot be read; no file of the album is written\n", inputs[i]);
            return false;
        }
        if (i == 0) {
            first_rate = rate;
            first_channels = channels;
        } else if (rate != first_rate || channels != first_channels) {
            console_error("Error: album file '%s' has %d Hz and %d channel(s); the album needs %d Hz and %d channel(s) "
                          "as '%s' has; no file of the album is written\n",
                          inputs[i], rate, channels, first_rate, first_channels, inputs[0]);
            return false;
        }
    }
    return true;
}

// The first samples of a file, read on a reader of their own behind the `got` already there;
// the handle keeps what the open input told it. Returns the samples held now.
size_t read_head(EncodeJob* job, int forced_kind, const char* name, std::vector<int32_t>* left,
                 std::vector<int32_t>* right, size_t got) {
    EncoderParams* h = job->handle;
    const uint32_t count = enc_get_sample_count(h);
    FrontEndOptions quiet = job->options;
    quiet.input_kind = kind_of(forced_kind, name);
    quiet.verbosity = 9;  // the file announces itself when its own turn comes
    InputSource* in = static_cast<InputSource*>(std::calloc(1, sizeof(InputSource)));
    int32_t (*buffer)[INPUT_FRAME_MAX] = static_cast<int32_t (*)[INPUT_FRAME_MAX]>(std::calloc(2, sizeof *buffer));
    const size_t want = left->size();
    if (in != nullptr && buffer != nullptr) {
        input_source_init(in, &quiet);
        if (open_input(in, h, name) == 1) {
            while (got < want) {
                const int n = read_samples_int(in, h, buffer);
                if (n <= 0) break;
                const size_t take = static_cast<size_t>(n) < want - got ? static_cast<size_t>(n) : want - got;
                std::memcpy(left->data() + got, buffer[0], take * sizeof(int32_t));
                std::memcpy(right->data() + got, buffer[1], take * sizeof(int32_t));
                got += take;
            }
        }
        close_input(in);
    }
    std::free(buffer);
    std::free(in);
    enc_set_sample_count(h, count);
    return got;
}

}  // namespace

bool album_input_readable(EncodeJob* job, const char* name) {
    FrontEndOptions quiet = job->options;
    quiet.input_kind = kind_of(job->options.input_kind, name);
    quiet.verbosity = 9;
    InputSource* in = static_cast<InputSource*>(std::calloc(1, sizeof(InputSource)));
    if (in == nullptr) return false;
    input_source_init(in, &quiet);
    const bool ok = file_kind(name) == FILE_REGULAR && open_input(in, job->handle, name) == 1;
    close_input(in);
    std::free(in);
    return ok;
}

namespace {

void discard_all(AlbumFile* files, int count) {
    for (int i = 0; i < count; i++)
        if (files[i].opened) {
            output_discard(&files[i].out);
            files[i].opened = 0;
        }
}

// The TXXX frames of the album's ReplayGain, written first with their widest figures so that the
// final ones fit in their place.
const char* const ALBUM_GAIN = "REPLAYGAIN_ALBUM_GAIN";
const char* const ALBUM_PEAK = "REPLAYGAIN_ALBUM_PEAK";

bool patch_album_tags(const char* gain, const char* peak, AlbumFile* f) {
    if (f->tag == nullptr || f->tag->size() != static_cast<size_t>(f->info_offset) || !output_is_regular(&f->out))
        return false;
    std::vector<unsigned char>& tag = *f->tag;
    return id3_patch_user_text(tag.data(), tag.size(), ALBUM_GAIN, gain) == 0 &&
           id3_patch_user_text(tag.data(), tag.size(), ALBUM_PEAK, peak) == 0 &&
           std::fseek(f->out.stream, 0, SEEK_SET) == 0 &&
           std::fwrite(tag.data(), 1, tag.size(), f->out.stream) == tag.size() && std::fflush(f->out.stream) == 0;
}

// Puts the album gain into the file's Info frame, where the file was written.
bool write_album_figures(EncoderParams* h, AlbumFile* f) {
    if (f->info_size == 0 || !output_is_regular(&f->out)) return false;
    if (enc_put_album_gain(h, f->info, f->info_size) != 0) return false;
    return std::fseek(f->out.stream, static_cast<long>(f->info_offset), SEEK_SET) == 0 &&
           std::fwrite(f->info, 1, f->info_size, f->out.stream) == f->info_size && std::fflush(f->out.stream) == 0;
}

int encode_album(EncodeJob* job, int forced_kind, const char (*inputs)[JOB_PATH_BYTES], AlbumFile* files, int count) {
    EncoderParams* h = job->handle;
    std::vector<int32_t> next_left, next_right;
    const bool replaygain_tags = job->options.replaygain_tags && enc_get_find_replay_gain(h);
    if (replaygain_tags) {
        id3_set_frame(h, "TXXX", "REPLAYGAIN_ALBUM_GAIN=-99.99 dB");
        id3_set_frame(h, "TXXX", "REPLAYGAIN_ALBUM_PEAK=99.999999");
    }
    double album_peak = 0.0;
    int64_t album_samples = 0;

    for (int i = 0; i < count; i++) {
        AlbumFile& f = files[i];
        job->options.input_kind = kind_of(forced_kind, inputs[i]);
        if (!open_job_input(job, inputs[i], f.output) || !open_job_output(job, &f.out, f.output)) {
            close_input(&job->input);
            console_error("Error: album file '%s' was not encoded; no file of the album is written\n", inputs[i]);
            return 1;
        }
        f.opened = 1;
        if (i == 0) {
            if (!output_is_regular(&f.out)) enc_set_write_info_tag(h, 0);
            enc_set_write_id3_auto(h, 0);
            const int r = enc_init_params(h);
            if (r < 0) {
                if (r == -1) print_rate_table(stderr);
                console_error("fatal error during initialization\n");
                close_input(&job->input);
                return r;
            }
            warn_bitrate_used(&job->options, h);
            if (job->options.verbosity > 0) job->options.show_histogram = 0;
            next_left.resize(static_cast<size_t>(enc_get_album_lookahead(h)));
            next_right.resize(next_left.size());
        } else {
            enc_init_bitstream(h);
        }

        job->album_member = 1;
        // The next file's first samples end this file's stream, in place of silence; a short
        // next file is followed by the ones after it.
        size_t next = 0;
        for (int j = i + 1; j < count && next < next_left.size(); j++)
            next = read_head(job, forced_kind, inputs[j], &next_left, &next_right, next);
        job->album_next_count = static_cast<int32_t>(next);
        job->album_next[0] = next_left.data();
        job->album_next[1] = next_right.data();
        copy_name(job->input_name, inputs[i]);
        copy_name(job->output_name, f.output);
        const int result = encode_file(job, &f.out, 0);
        album_samples += job->samples_done.load(std::memory_order_relaxed);
        job->samples_done.store(album_samples, std::memory_order_relaxed);  // the album's, for a batch summary
        close_input(&job->input);
        if (result != 0) {
            console_error("Error: album file '%s' was not encoded completely; no file of the album is written\n",
                          inputs[i]);
            return 1;
        }
        f.info_offset = job->tag_bytes;
        if (job->kept_tag != nullptr) {
            f.tag = new std::vector<unsigned char>(job->kept_tag, job->kept_tag + job->kept_tag_size);
            std::free(job->kept_tag);
            job->kept_tag = nullptr;
            job->kept_tag_size = 0;
        }
        if (job->track_peak > album_peak) album_peak = job->track_peak;
        f.info_size = enc_get_info_frame(h, f.info, sizeof f.info);
        if (f.info_size > sizeof f.info) f.info_size = 0;
    }

    // Only now is the album known: every file gets its figure, then the outputs are completed.
    int result = 0;
    char gain[32], peak[32];
    const double gain_db = enc_get_album_gain_db(h);
    std::snprintf(gain, sizeof gain, "%.2f dB", gain_db);
    std::snprintf(peak, sizeof peak, "%.6f", album_peak);
    for (int i = 0; i < count; i++) {
        // A file without an ID3v2 tag (--id3v1-only) has no ReplayGain frames to complete.
        const bool tags_ok = !replaygain_tags || (files[i].tag == nullptr && files[i].info_offset == 0) ||
                             patch_album_tags(std::isfinite(gain_db) ? gain : nullptr, peak, &files[i]);
        if (!write_album_figures(h, &files[i]) || !tags_ok) {
            console_error("Error: the album's figures cannot be written into '%s'\n", files[i].output);
            result = 1;
        }
    }
    for (int i = 0; i < count; i++) {
        files[i].opened = 0;
        if (finish_output(&files[i].out, 0, false, false) != 0) result = 1;
    }
    if (job->options.verbosity <= 0 && enc_get_find_replay_gain(h))
        print_gain_line("Album ReplayGain", enc_get_album_gain(h));
    return result;
}

}  // namespace

int run_album_files(EncodeJob* job, const char (*inputs)[JOB_PATH_BYTES], const char (*outputs)[JOB_PATH_BYTES],
                    int count) {
    AlbumFile* files = static_cast<AlbumFile*>(std::calloc(static_cast<size_t>(count), sizeof(AlbumFile)));
    if (files == nullptr) {
        console_error("fatal error during initialization\n");
        return 1;
    }
    for (int i = 0; i < count; i++) copy_name(files[i].output, outputs[i]);
    // A kind forced by -r or --mpXinput holds for every file; else each name decides its own.
    const int forced_kind = job->options.input_kind;
    int result = names_conflict(inputs, files, count) ? 1 : 0;
    if (result == 0 && !check_inputs(job, forced_kind, inputs, files, count)) result = 1;
    if (result == 0) {
        result = encode_album(job, forced_kind, inputs, files, count);
        discard_all(files, count);
    }
    for (int i = 0; i < count; i++) delete files[i].tag;
    std::free(files);
    return result;
}

int run_album(EncodeJob* job, const char (*inputs)[JOB_PATH_BYTES], int count, const char* out_dir) {
    char (*outputs)[JOB_PATH_BYTES] = static_cast<char (*)[JOB_PATH_BYTES]>(std::calloc(static_cast<size_t>(count), JOB_PATH_BYTES));
    if (outputs == nullptr) {
        console_error("fatal error during initialization\n");
        return 1;
    }
    int result = 0;
    for (int i = 0; i < count && result == 0; i++) {
        if (derive_output_name(inputs[i], out_dir, ".mp3", outputs[i]) != 0) {
            console_error("processing album file %d: %s\n", i + 1, inputs[i]);
            result = 1;
        }
    }
    if (result == 0) result = run_album_files(job, inputs, outputs, count);
    std::free(outputs);
    return result;
}
