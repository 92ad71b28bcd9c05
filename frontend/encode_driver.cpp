// Program entry and encode driver: from the argument vector to the exit code.
#include "frontend/encode_driver.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "frontend/album.h"
#include "frontend/batch.h"
#include "frontend/console.h"
#include "frontend/cue_driver.h"
#include "frontend/decode_mode.h"
#include "frontend/frontend.h"
#include "frontend/gapless.h"
#include "frontend/help_texts.h"
#include "frontend/naming.h"
#include "frontend/options.h"
#include "frontend/pcm_input.h"
#include "frontend/platform.h"
#include "metadata/id3_parse.h"
#include "metadata/id3_tag.h"
#include "metadata/tag_mapping.h"

namespace {

constexpr int PATH_BYTES = FRONTEND_PATH_CHARS + 1;

// Working storage of one run, released when run_frontend returns.
struct RunStorage {
    FrontEndOptions settings;  // what the parser produced; every job copies it
    char input_path[PATH_BYTES];
    char output_path[PATH_BYTES];
    char nogap_in[BATCH_NAME_CAPACITY][PATH_BYTES];  // gapless inputs, or the names of a batch
    EncodeJob job;
};

bool is_stdio_name(const char* name) { return std::strcmp(name, "-") == 0; }

bool flush_failed(const EncodeJob* job, OutputFile* out) {
    return job->options.flush_output && std::fflush(out->stream) != 0;
}

bool write_all(OutputFile* out, const unsigned char* data, size_t n) {
    return n == 0 || std::fwrite(data, 1, n, out->stream) == n;
}

int encoder_failure(int k) {
    if (k == -1) console_error("mp3 buffer is not big enough... \n");
    else console_error("mp3 internal error:  error code=%i\n", k);
    return 1;
}

int write_failure(OutputFile* out) {
    if (!out->error_reported) console_error("Error writing mp3 output \n");
    out->error_reported = 1;
    return 1;
}

int tag_write_failure(EncodeJob* job, OutputFile* out) {
    progress_finish(&job->display, job->handle);
    console_error("Error writing ID3v2 tag \n");
    out->error_reported = 1;
    return 1;
}

void copy_name(char* dest, const char* name) {
    std::strncpy(dest, name, FRONTEND_PATH_CHARS);
    dest[FRONTEND_PATH_CHARS] = '\0';
}

int run_with(EncoderParams* h, int argc, char** argv, RunStorage* rs) {
    char* input_path = rs->input_path;
    char* output_path = rs->output_path;
    frontend_options_defaults(&rs->settings);
    int nogap_count = BATCH_NAME_CAPACITY;
    int r = parse_with_environment(h, &rs->settings, argc, argv, input_path, output_path, rs->nogap_in, &nogap_count);
    if (r < 0) return r == -2 ? 0 : 1;
    if (nogap_count < 0) nogap_count = 0;
    if (rs->settings.display_interval < 0) rs->settings.display_interval = 2.0f;

    if (rs->settings.batch_mode) return run_batch(h, &rs->settings, rs->nogap_in, nogap_count, output_path);

    EncodeJob* job = &rs->job;
    encode_job_init(job, &rs->settings, h);
    if (rs->settings.cue_mode) {
        const int result = run_cue(job, input_path, output_path);
        encode_job_release(job);
        return result;
    }
    if (nogap_count == 0) {
        const int result = encode_single(job, input_path, output_path);
        encode_job_release(job);
        return result;
    }

    const int result = rs->settings.album_mode ? run_album(job, rs->nogap_in, nogap_count, output_path)
                                               : run_gapless(job, rs->nogap_in, nogap_count, output_path);
    encode_job_release(job);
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
    new (&rs->job) EncodeJob;  // the record holds atomics: construct it in the zeroed block
    int code = run_with(h, argc, argv, rs);
    rs->job.~EncodeJob();
    std::free(rs);
    return code;
}

bool open_job_input(EncodeJob* job, const char* input, const char* output) {
    const bool to_stdout = is_stdio_name(output);
    if (!to_stdout && std::strcmp(input, output) == 0) {
        console_error("Input file and Output file are the same. Abort.\n");
        return false;
    }
    if (!is_stdio_name(input) && file_kind(input) == FILE_DIRECTORY) {
        console_error("Error: \"%s\" is a directory, not an audio file\n", input);
        console_error("Can't init infile '%s'\n", input);
        return false;
    }
    if (open_input(&job->input, job->handle, input) < 0) {
        console_error("Can't init infile '%s'\n", input);
        return false;
    }
    // Different names may still be one file (hard or symbolic link): never replace the input.
    if (!to_stdout && same_file(input, output)) {
        console_error("Input file and Output file are the same. Abort.\n");
        return false;
    }
    return true;
}

bool open_job_output(EncodeJob* job, OutputFile* out, const char* output) {
    char reason[128];
    if (job->options.out_dir_given && std::strcmp(output, "-") != 0 && output_make_directory_of(output) != 0) {
        const int e = errno;
        console_error("Can't create the output directory of '%s': %s\n", output,
                      system_error_text(e, reason, sizeof reason));
        return false;
    }
    if (output_open(out, output) == 0) return true;
    // The system's reason first: a batch shows a job's first message as the reason it failed.
    const int e = errno;
    console_error("Error: cannot open '%s' for writing: %s\n", output, system_error_text(e, reason, sizeof reason));
    console_error("Can't init outfile '%s'\n", output);
    return false;
}

int finish_output(OutputFile* out, int result, bool decoding, bool damaged_input) {
    if (result != 0 && !damaged_input) {
        output_discard(out);
        return result;
    }
    if (output_commit(out) != 0) {
        if (!out->error_reported) console_error(decoding ? "Error writing WAVE output\n" : "Error writing mp3 output \n");
        out->error_reported = 1;
        return 1;
    }
    return result;
}

int encode_single(EncodeJob* job, const char* input, const char* output) {
    EncoderParams* h = job->handle;
    copy_name(job->input_name, input);
    copy_name(job->output_name, output);
    OutputFile out{};
    if (!open_job_input(job, input, output) || !open_job_output(job, &out, output)) {
        close_input(&job->input);
        return -1;
    }
    if (!output_is_regular(&out)) enc_set_write_info_tag(h, 0);

    enc_set_write_id3_auto(h, 0);
    const int r = enc_init_params(h);
    if (r < 0) {
        // A job beside others keeps to its captured messages; the table would cut into the display.
        if (r == -1 && !console_captured()) print_rate_table(stderr);
        console_error("fatal error during initialization\n");
        output_discard(&out);
        close_input(&job->input);
        return r;
    }
    warn_bitrate_used(&job->options, h);
    if (job->options.verbosity > 0) job->options.show_histogram = 0;

    int result;
    if (enc_get_decode_only(h)) {
        result = decode_file(&job->input, h, out.stream, input, output);
        result = finish_output(&out, result, true, job->input.finished_damaged != 0);
    } else {
        result = encode_file(job, &out, 0);
        result = finish_output(&out, result, false, job->input.finished_damaged != 0);
    }
    // The output of a damaged input is dated before its input, so that a resumed batch
    // (--skip-existing) takes the file up again instead of counting it as done.
    if (job->input.finished_damaged && std::strcmp(input, "-") != 0 && file_kind(output) == FILE_REGULAR)
        date_before(output, input);
    close_input(&job->input);
    return result;
}

namespace {

// The widest figures the ReplayGain frames can take: the tag written first keeps room for the
// final ones, which replace them in place.
constexpr double REPLAYGAIN_PLACEHOLDER_GAIN = -99.99;

int encode_stream(EncodeJob* job, OutputFile* out, int more_files_follow);

// The input's tags lie beneath the command line's: an option replaces single fields and keeps
// the rest. A whole ID3v2 tag of the input goes out byte for byte when nothing calls for it to be
// read: no tag option (and no figures of VORN's own) asks for an ID3v2 tag, --id3v1-only is not
// given, the input has no other tags to merge (an MPEG file's ID3v1 tag, a WAVE LIST chunk), and
// the tag holds no frame that describes the old audio (TLEN, iTunSMPB: false for the new stream).
// True when the input's tag is to be copied as it is.
bool carry_source_fields(EncodeJob* job) {
    EncoderParams* h = job->handle;
    if (job->options.no_tag_copy) return false;
    const TagSet* tags = &job->input.tags;
    const Id3TagData* tag = id3_tag_of(h);
    const bool v1_only = tag != nullptr && (tag->tag_flags & ID3_V1_ONLY) != 0;
    const bool wanted = id3_render_v2(h, nullptr, 0) != 0;
    size_t size = 0;
    const unsigned char* raw = source_id3v2_tag(&job->input, &size);
    bool merge = false;
    if (raw && size != 0) {
        TagSet parsed{};
        Id3ParseNotes notes{};
        const int r = id3v2_parse(raw, size, &parsed, &notes);
        const bool others = tags->text_count != 0 || tags->picture_count != 0;
        // An ID3v2.2 tag is rewritten only when a tag is asked for: its frames without a later
        // form would go.
        const bool unasked = notes.version != 2 && (notes.stale != 0 || others);
        merge = r != -1 && (wanted || v1_only || unasked);
        if (r == -1 && (wanted || v1_only)) {
            console_error("Warning: the ID3v2 tag of '%s' cannot be read (ID3v2.3 and 2.4 can); its fields are not carried\n",
                          job->input_name);
        } else if (merge) {
            if (notes.unreadable)
                console_error("Warning: %u compressed, encrypted or damaged frame%s of the ID3v2 tag of '%s' left out\n",
                              notes.unreadable, notes.unreadable == 1 ? "" : "s", job->input_name);
            if (notes.excess)
                console_error("Warning: the ID3v2 tag of '%s' has %u frames beyond the first %u; they are left out\n",
                              job->input_name, notes.excess, ID3V2_PARSE_MAX_FRAMES);
            if (notes.dropped)
                console_error("Warning: %u frame%s of the ID3v2.2 tag of '%s' (%s) ha%s no ID3v2.3 or 2.4 form; left out\n",
                              notes.dropped, notes.dropped == 1 ? "" : "s", job->input_name, notes.dropped_ids,
                              notes.dropped == 1 ? "s" : "ve");
            if (r == -254 || tag_mapping_apply(h, &parsed) != 0)
                console_error("Warning: out of memory for the tags of '%s'; some are left out\n", job->input_name);
        }
        tag_set_release(&parsed);
    }
    // The input's other tags lie beneath its ID3v2 tag; beside a tag copied as it is they reach
    // the ID3v1 tag only.
    if (tag_mapping_apply(h, tags) != 0)
        console_error("Warning: out of memory for the tags of '%s'; some are left out\n", job->input_name);
    return raw && size != 0 && !merge && !wanted && !v1_only;
}

}  // namespace

int encode_file(EncodeJob* job, OutputFile* out, int more_files_follow) {
    // The input's tags are this file's only (encode_stream puts them in).
    EncoderParams* h = job->handle;
    const int result = encode_stream(job, out, more_files_follow);
    tag_mapping_clear(h);
    return result;
}

namespace {

int encode_stream(EncodeJob* job, OutputFile* out, int more_files_follow) {
    EncoderParams* h = job->handle;
    int32_t (*samples)[INPUT_FRAME_MAX] = job->samples;
    unsigned char* mp3 = job->mp3;
    unsigned char id3v1[128];

    print_encoding_banner(&job->display, h, job->input_name, job->output_name);
    const uint32_t announced = enc_get_sample_count(h);
    job->samples_total.store(announced == SAMPLE_COUNT_UNKNOWN ? 0 : int64_t(announced), std::memory_order_relaxed);
    job->samples_done.store(0, std::memory_order_relaxed);
    job->input_rate.store(enc_get_input_rate(h), std::memory_order_relaxed);

    // The figures are known only at the end: the tag is written with room for them and rewritten.
    bool replaygain_tags = job->options.replaygain_tags != 0 && enc_get_find_replay_gain(h) != 0;
    if (replaygain_tags && !output_is_regular(out)) {
        console_error("Warning: the ReplayGain tags need an output file that can be rewritten; none are written\n");
        replaygain_tags = false;
    }
    if (replaygain_tags && tag_mapping_set_replaygain(h, REPLAYGAIN_PLACEHOLDER_GAIN, 1.0) != 0) {
        console_error("Warning: out of memory for the ReplayGain tags; none are written\n");
        replaygain_tags = false;
    }
    const bool copy_source_tag = carry_source_fields(job);
    size_t tag_bytes = copy_source_tag ? 0 : id3_render_v2(h, nullptr, 0);
    const bool rendered_tag = tag_bytes > 0;
    if (tag_bytes == 0) replaygain_tags = false;  // no ID3v2 tag wanted (--id3v1-only)
    if (tag_bytes > 0) {
        unsigned char* tag = static_cast<unsigned char*>(std::malloc(tag_bytes));
        if (tag == nullptr) {
            tag_bytes = 0;  // no room for the tag: the stream goes out without it
        } else {
            tag_bytes = id3_render_v2(h, tag, tag_bytes);
            const bool ok = write_all(out, tag, tag_bytes);
            std::free(tag);
            if (!ok) return tag_write_failure(job, out);
        }
    } else if (copy_source_tag) {
        size_t kept = 0;
        const unsigned char* source_tag = source_id3v2_tag(&job->input, &kept);
        if (kept > 0) {
            if (!write_all(out, source_tag, kept)) return tag_write_failure(job, out);
            tag_bytes = kept;
        }
    }
    const long info_offset = static_cast<long>(tag_bytes);
    job->tag_bytes = static_cast<int64_t>(tag_bytes);
    if (flush_failed(job, out)) return write_failure(out);

    int chunk_limit = enc_get_max_samples_for_bytes(h, JOB_OUTPUT_BUFFER_BYTES);
    if (chunk_limit < 1) chunk_limit = 1;

    bool read_error = false;
    job->input.finished_damaged = 0;
    int r;
    do {
        r = read_samples_int(&job->input, h, samples);
        if (r >= 0) {
            int pos = 0;
            do {
                const int piece = r - pos < chunk_limit ? r - pos : chunk_limit;
                progress_update(&job->display, h);
                const int k = enc_encode_buffer_int(h, samples[0] + pos, samples[1] + pos, piece, mp3,
                                                    JOB_OUTPUT_BUFFER_BYTES);
                if (k < 0) return encoder_failure(k);
                if (!write_all(out, mp3, static_cast<size_t>(k))) return write_failure(out);
                pos += piece;
            } while (pos < r);
            job->samples_done.fetch_add(r, std::memory_order_relaxed);
            job->samples_encoded.fetch_add(r, std::memory_order_relaxed);
        } else {
            read_error = true;  // the file ends here and is finished normally, but the run fails
        }
        if (flush_failed(job, out)) return write_failure(out);
    } while (r > 0);

    const int k = job->album_member ? enc_encode_flush_album(h, job->album_next[0], job->album_next[1],
                                                             job->album_next_count, mp3, JOB_OUTPUT_BUFFER_BYTES)
                  : more_files_follow ? enc_encode_flush_nogap(h, mp3, JOB_OUTPUT_BUFFER_BYTES)
                                      : enc_encode_flush(h, mp3, JOB_OUTPUT_BUFFER_BYTES);
    if (k < 0) return encoder_failure(k);
    progress_finish(&job->display, h);
    if (!write_all(out, mp3, static_cast<size_t>(k))) return write_failure(out);
    if (flush_failed(job, out)) return write_failure(out);

    const size_t m = id3_render_v1(h, id3v1, sizeof id3v1);
    bool v1_failed = false;
    if (m > 128) {
        console_error("Error writing ID3v1 tag: buffer too small: buffer size=%d  ID3v1 size=%d\n", 128,
                      static_cast<int>(m > INT32_MAX ? INT32_MAX : m));
    } else if (m > 0 && !write_all(out, id3v1, m)) {
        console_error("Error writing ID3v1 tag \n");
        out->error_reported = 1;
        v1_failed = true;
    }
    if (flush_failed(job, out)) return write_failure(out);
    if (v1_failed) return 1;
    // The peak of the signal the gain was measured on: after the encoder's scale, as the MP3 holds it.
    job->track_peak = enc_get_track_peak(h);
    if (replaygain_tags && tag_mapping_set_replaygain(h, enc_get_track_gain(h), job->track_peak) != 0) {
        console_error("Error: out of memory for the ReplayGain tags\n");
        return 1;
    }

    const int rewritten = rewrite_info_frame(job, out, info_offset);
    const int retagged = rendered_tag ? rewrite_id3v2_tag(job, out, tag_bytes) : 0;
    if (flush_failed(job, out)) return write_failure(out);

    const int result = (read_error || rewritten < 0 || retagged < 0) ? 1 : 0;
    job->input.finished_damaged = read_error && rewritten >= 0 && retagged >= 0;
    if (job->options.verbosity > 0) return result;

    if (enc_get_find_replay_gain(h)) print_gain_line("ReplayGain", enc_get_radio_gain(h));
    return result;
}

}  // namespace

void print_gain_line(const char* label, int tenths) {
    console_print("%s: %s%.1fdB\n", label, tenths > 0 ? "+" : "", tenths / 10.0);
    if (tenths < -510 || tenths > 510)
        console_error("WARNING: ReplayGain exceeds the -51dB to +51dB range. Such a result is too\n"
                      "         high to be stored in the header.\n");
}

int rewrite_id3v2_tag(EncodeJob* job, OutputFile* out, size_t size) {
    // The tag's gapless figures are settled only now; rendered again, the tag keeps its size.
    if (size == 0 || !output_is_regular(out)) return 0;
    unsigned char* tag = static_cast<unsigned char*>(std::malloc(size));
    if (tag == nullptr) {
        console_error("Error writing ID3v2 tag: out of memory\n");
        return -1;
    }
    int result = 0;
    if (tag_mapping_render_v2_exact(job->handle, tag, size) != size) {
        console_error("Error: the ID3v2 tag cannot be updated in place\n");
        result = -1;
    } else if (std::fseek(out->stream, 0, SEEK_SET) != 0 || !write_all(out, tag, size)) {
        console_error("Error writing ID3v2 tag \n");
        result = -1;
    } else if (job->album_member) {
        // The album's figures go in only when its last file is done: the tag is kept for that.
        std::free(job->kept_tag);
        job->kept_tag = tag;
        job->kept_tag_size = size;
        tag = nullptr;
    }
    std::free(tag);
    return result;
}

int rewrite_info_frame(EncodeJob* job, OutputFile* out, long offset) {
    unsigned char* frame = job->info_frame;
    const size_t s = enc_get_info_frame(job->handle, frame, JOB_OUTPUT_BUFFER_BYTES);
    if (s == 0) return 0;
    // A later file of a gapless sequence may go to a pipe: it keeps its placeholder frame.
    if (!output_is_regular(out)) return 0;
    if (job->options.verbosity <= 0) console_print("Writing VORN Tag...");
    if (s > static_cast<size_t>(JOB_OUTPUT_BUFFER_BYTES)) {
        console_error("Error writing VORN-tag frame: buffer too small: buffer size=%d  frame size=%d\n",
                      JOB_OUTPUT_BUFFER_BYTES, static_cast<int>(s > INT32_MAX ? INT32_MAX : s));
        return -1;
    }
    if (std::fseek(out->stream, offset, SEEK_SET) != 0) {
        console_error("fatal error: can't update VORN-tag frame!\n");
        return -1;
    }
    if (!write_all(out, frame, s)) {
        console_error("Error writing VORN-tag \n");
        out->error_reported = 1;
        return -1;
    }
    if (job->options.verbosity <= 0) console_print("done\n");
    return static_cast<int>(s);
}
