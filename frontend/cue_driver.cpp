// vorn --cue SHEET: every track of a disc image as a file of an album. The whole sheet is
// checked against its files before the first output is opened; the tracks are then encoded one
// after the other on one encoder, each its own stream primed with the end of the track before
// and padded with the start of the track after, and every output is completed only when the
// album gain has been put into all of them.
#include "frontend/cue_driver.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/console.h"
#include "frontend/cue.h"
#include "frontend/encode_driver.h"
#include "frontend/help_texts.h"
#include "frontend/output_file.h"
#include "frontend/platform.h"
#include "metadata/id3_patch.h"
#include "metadata/tag_mapping.h"
#include "metadata/tag_set.h"

namespace {

#ifdef _WIN32
constexpr bool WINDOWS_NAMES = true;
#else
constexpr bool WINDOWS_NAMES = false;
#endif

struct TrackOutput {
    OutputFile out{};
    bool opened = false;
    std::string name;
    long info_offset = 0;
    size_t info_size = 0;
    std::vector<unsigned char> info;  // the track's finished Info frame, for the album gain
    std::vector<unsigned char> tag;   // its ID3v2 tag as written, for the album's ReplayGain tags
    double peak = 0.0;                // largest sample of the track as encoded, 1.0 = full scale
};

int refuse(const char* sheet, const std::string& message) {
    console_error("Error: %s: %s\n", sheet, message.c_str());
    return 1;
}

bool write_all(OutputFile* out, const unsigned char* data, size_t n) {
    return n == 0 || std::fwrite(data, 1, n, out->stream) == n;
}

bool flush_failed(const EncodeJob* job, OutputFile* out) {
    return job->options.flush_output && std::fflush(out->stream) != 0;
}

int write_failure(OutputFile* out) {
    if (!out->error_reported) console_error("Error writing mp3 output \n");
    out->error_reported = 1;
    return 1;
}

int encoder_failure(int k) {
    if (k == -1) console_error("mp3 buffer is not big enough... \n");
    else console_error("mp3 internal error:  error code=%i\n", k);
    return 1;
}

// The track's values from the sheet beneath what the command line set, and beneath those the
// tags of the image the track starts in.
int put_track_tags(EncoderParams* h, const CuePlannedTrack& t, const TagSet* image, bool album_placeholders) {
    tag_mapping_clear(h);
    TagSet set{};
    int r = 0;
    for (const CueTag& tag : t.tags) {
        if (album_placeholders && tag.name.rfind("REPLAYGAIN_ALBUM_", 0) == 0) continue;
        if (r == 0) r = tag_set_add_text(&set, tag.name.c_str(), tag.value.c_str(), tag.value.size());
    }
    // The album's figures are known at the end; these hold the room for them.
    if (album_placeholders && r == 0) r = tag_set_add_text(&set, "REPLAYGAIN_ALBUM_GAIN", "-99.99 dB", 9);
    if (album_placeholders && r == 0) r = tag_set_add_text(&set, "REPLAYGAIN_ALBUM_PEAK", "1.000000", 8);
    if (r == 0) r = tag_mapping_apply(h, &set);
    if (r == 0 && image != nullptr) r = tag_mapping_apply(h, image);
    tag_set_release(&set);
    return r;
}

// The widest figures the ReplayGain frames can take, replaced in place at the end.
constexpr double REPLAYGAIN_PLACEHOLDER_GAIN = -99.99;

// Feeds n samples to the encoder in pieces its output buffer can take.
int feed(EncodeJob* job, OutputFile* out, const int32_t* left, const int32_t* right, int n, int chunk_limit) {
    EncoderParams* h = job->handle;
    int pos = 0;
    while (pos < n) {
        const int piece = n - pos < chunk_limit ? n - pos : chunk_limit;
        progress_update(&job->display, h);
        const int k = enc_encode_buffer_int(h, left + pos, right + pos, piece, job->mp3, JOB_OUTPUT_BUFFER_BYTES);
        if (k < 0) return encoder_failure(k);
        if (!write_all(out, job->mp3, static_cast<size_t>(k))) return write_failure(out);
        pos += piece;
    }
    job->samples_done.fetch_add(n, std::memory_order_relaxed);
    return flush_failed(job, out) ? write_failure(out) : 0;
}

// One track into its open output. `ahead` holds the samples of this track already read (the
// look-ahead of the track before); on return it holds the next track's first samples.
int encode_track(EncodeJob* job, TrackOutput* t, const CuePlannedTrack& track, CueDiscReader* disc,
                 int64_t next_length, std::vector<int32_t> ahead[2], const std::string& input_name) {
    EncoderParams* h = job->handle;
    OutputFile* out = &t->out;
    print_encoding_banner(&job->display, h, input_name.c_str(), t->name.c_str());
    const int64_t length = track.end - track.start;

    bool replaygain_tags = job->options.replaygain_tags != 0 && enc_get_find_replay_gain(h) != 0 &&
                           output_is_regular(out);
    if (replaygain_tags && tag_mapping_set_replaygain(h, REPLAYGAIN_PLACEHOLDER_GAIN, 1.0) != 0) {
        console_error("Warning: out of memory for the ReplayGain tags; none are written\n");
        replaygain_tags = false;
    }
    size_t tag_bytes = id3_render_v2(h, nullptr, 0);
    if (tag_bytes > 0) {
        std::vector<unsigned char> tag(tag_bytes);
        tag_bytes = id3_render_v2(h, tag.data(), tag_bytes);
        if (!write_all(out, tag.data(), tag_bytes)) {
            progress_finish(&job->display, h);
            console_error("Error writing ID3v2 tag \n");
            out->error_reported = 1;
            return 1;
        }
    }
    t->info_offset = static_cast<long>(tag_bytes);

    int chunk_limit = enc_get_max_samples_for_bytes(h, JOB_OUTPUT_BUFFER_BYTES);
    if (chunk_limit < 1) chunk_limit = 1;
    if (chunk_limit > INPUT_FRAME_MAX) chunk_limit = INPUT_FRAME_MAX;

    int64_t done = static_cast<int64_t>(ahead[0].size());
    if (done > length) done = length;  // cannot happen: the look-ahead is never longer than the track
    int r = feed(job, out, ahead[0].data(), ahead[1].data(), static_cast<int>(done), chunk_limit);
    if (r != 0) return r;
    std::string error;
    while (done < length) {
        const int64_t want = length - done < chunk_limit ? length - done : chunk_limit;
        const int n = cue_disc_read(disc, job->samples[0], job->samples[1], static_cast<int>(want), &error);
        if (n <= 0) {
            progress_finish(&job->display, h);
            console_error("Error: %s\n", n == 0 ? "the disc image ends early" : error.c_str());
            return 1;
        }
        r = feed(job, out, job->samples[0], job->samples[1], n, chunk_limit);
        if (r != 0) return r;
        done += n;
    }

    // The next track's first samples pad this one's end.
    const int lookahead = enc_get_album_lookahead(h);
    int64_t want_ahead = next_length < lookahead ? next_length : lookahead;
    ahead[0].clear();
    ahead[1].clear();
    while (static_cast<int64_t>(ahead[0].size()) < want_ahead) {
        const int64_t rest = want_ahead - static_cast<int64_t>(ahead[0].size());
        const int n = cue_disc_read(disc, job->samples[0], job->samples[1],
                                    static_cast<int>(rest < INPUT_FRAME_MAX ? rest : INPUT_FRAME_MAX), &error);
        if (n <= 0) {
            progress_finish(&job->display, h);
            console_error("Error: %s\n", n == 0 ? "the disc image ends early" : error.c_str());
            return 1;
        }
        ahead[0].insert(ahead[0].end(), job->samples[0], job->samples[0] + n);
        ahead[1].insert(ahead[1].end(), job->samples[1], job->samples[1] + n);
    }
    const int k = enc_encode_flush_album(h, ahead[0].data(), ahead[1].data(), static_cast<int>(ahead[0].size()),
                                         job->mp3, JOB_OUTPUT_BUFFER_BYTES);
    if (k < 0) return encoder_failure(k);
    progress_finish(&job->display, h);
    if (!write_all(out, job->mp3, static_cast<size_t>(k))) return write_failure(out);

    unsigned char id3v1[128];
    const size_t m = id3_render_v1(h, id3v1, sizeof id3v1);
    if (m > 0 && m <= sizeof id3v1 && !write_all(out, id3v1, m)) {
        console_error("Error writing ID3v1 tag \n");
        out->error_reported = 1;
        return 1;
    }
    if (flush_failed(job, out)) return write_failure(out);

    // The Info frame with the track's own figures now; the album gain goes in at the end.
    const size_t s = enc_get_info_frame(h, job->info_frame, JOB_OUTPUT_BUFFER_BYTES);
    if (s > 0 && s <= static_cast<size_t>(JOB_OUTPUT_BUFFER_BYTES)) {
        t->info.assign(job->info_frame, job->info_frame + s);
        t->info_size = s;
    }
    // The peak of the signal the gain was measured on (after the encoder's scale), as --album takes it.
    t->peak = enc_get_track_peak(h);
    if (replaygain_tags && tag_bytes > 0 && tag_mapping_set_replaygain(h, enc_get_track_gain(h), t->peak) != 0) {
        console_error("Error: out of memory for the ReplayGain tags\n");
        return 1;
    }
    if (tag_bytes > 0 && rewrite_id3v2_tag(job, out, tag_bytes) != 0) return 1;
    if (tag_bytes > 0) {
        t->tag.resize(tag_bytes);
        if (tag_mapping_render_v2_exact(h, t->tag.data(), tag_bytes) != tag_bytes) t->tag.clear();
    }

    if (job->options.verbosity <= 0 && enc_get_find_replay_gain(h)) print_gain_line("ReplayGain", enc_get_radio_gain(h));
    return 0;
}

// Writes each track's Info frame with the album gain in it, and with --replaygain-tags the
// album's gain and peak into its ID3v2 tag: the figures an album of the same spans gets, the
// peak the largest of the tracks' peaks.
int put_album_gain(EncodeJob* job, std::vector<TrackOutput>& outputs, bool album_tags) {
    char gain[32], peak[32];
    const double gain_db = enc_get_album_gain_db(job->handle);
    double album_peak = 0.0;
    for (const TrackOutput& t : outputs)
        if (t.peak > album_peak) album_peak = t.peak;
    std::snprintf(gain, sizeof gain, "%.2f dB", gain_db);
    std::snprintf(peak, sizeof peak, "%.6f", album_peak);
    for (TrackOutput& t : outputs) {
        if (album_tags && output_is_regular(&t.out) && !t.tag.empty()) {
            // No loudness to measure (no audio at all): the gain frame goes, as with --album.
            if (id3_patch_user_text(t.tag.data(), t.tag.size(), "REPLAYGAIN_ALBUM_GAIN",
                                    std::isfinite(gain_db) ? gain : nullptr) != 0 ||
                id3_patch_user_text(t.tag.data(), t.tag.size(), "REPLAYGAIN_ALBUM_PEAK", peak) != 0 ||
                std::fseek(t.out.stream, 0, SEEK_SET) != 0 || !write_all(&t.out, t.tag.data(), t.tag.size())) {
                console_error("Error: cannot write the album's ReplayGain tags into '%s'\n", t.name.c_str());
                t.out.error_reported = 1;
                return 1;
            }
        }
        if (t.info_size == 0 || !output_is_regular(&t.out)) continue;
        if (enc_put_album_gain(job->handle, t.info.data(), t.info_size) < 0 ||
            std::fseek(t.out.stream, t.info_offset, SEEK_SET) != 0 ||
            !write_all(&t.out, t.info.data(), t.info_size) || std::fflush(t.out.stream) != 0) {
            console_error("Error: cannot write the album gain into '%s'\n", t.name.c_str());
            t.out.error_reported = 1;
            return 1;
        }
    }
    if (job->options.verbosity <= 0 && enc_get_find_replay_gain(job->handle))
        print_gain_line("Album ReplayGain", enc_get_album_gain(job->handle));
    return 0;
}

std::string directory_of(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return "";
    return slash == path ? std::string("/") : std::string(path, static_cast<size_t>(slash - path));
}

std::string joined(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

int encode_sheet(EncodeJob* job, const CueSheet& sheet, const std::vector<CueFileAudio>& audio,
                 const std::vector<TagSet>& image_tags, const char* out_dir) {
    EncoderParams* h = job->handle;
    const char* sheet_path = sheet.path.c_str();
    std::string error;
    CuePlan plan;
    if (!cue_plan_tracks(sheet, audio, WINDOWS_NAMES, &plan, &error)) return refuse(sheet_path, error);

    CueFileReader* files = cue_file_reader_new(&sheet, &job->options);
    if (files == nullptr) return refuse(sheet_path, "out of memory");
    CueDiscReader disc;
    cue_disc_open(&disc, &sheet, &plan, cue_file_source(files));
    int result = 0;
    if (plan.lead_in > 0) {
        const int silent = cue_disc_span_silent(&disc, 0, plan.lead_in, &error);
        if (silent < 0) result = refuse(sheet_path, error);
        else if (silent == 0) cue_plan_add_hidden_track(sheet, WINDOWS_NAMES, &plan);
    }

    // Every output name before the first file is written.
    const std::string dir = out_dir != nullptr && out_dir[0] != '\0' ? std::string(out_dir) : directory_of(sheet_path);
    std::vector<TrackOutput> outputs(plan.tracks.size());
    for (size_t i = 0; i < plan.tracks.size() && result == 0; i++) {
        outputs[i].name = joined(dir, plan.tracks[i].file_name);
        if (outputs[i].name.size() > static_cast<size_t>(FRONTEND_PATH_CHARS)) {
            result = refuse(sheet_path, "output file name too long: " + outputs[i].name);
            break;
        }
        for (const CueFile& f : sheet.files)
            if (same_file(f.path.c_str(), outputs[i].name.c_str()) || same_file(sheet_path, outputs[i].name.c_str()))
                result = refuse(sheet_path, "'" + outputs[i].name + "' would overwrite an input");
        // Every track's Info frame and tag are rewritten at the end: a pipe or device cannot take that.
        const FileKind kind = file_kind(outputs[i].name.c_str());
        if (result == 0 && kind != FILE_MISSING && kind != FILE_REGULAR)
            result = refuse(sheet_path, "'" + outputs[i].name + "' is not a regular file; the tracks are written as files");
    }

    int64_t all_tracks = 0;
    for (const CuePlannedTrack& t : plan.tracks) all_tracks += t.end - t.start;
    job->samples_total.store(all_tracks, std::memory_order_relaxed);
    job->samples_done.store(0, std::memory_order_relaxed);
    job->input_rate.store(plan.rate, std::memory_order_relaxed);
    if (result == 0) {
        enc_set_input_rate(h, plan.rate);
        enc_set_input_channels(h, plan.channels);
        enc_set_sample_count(h, static_cast<uint32_t>(plan.tracks[0].end - plan.tracks[0].start));
        enc_set_write_id3_auto(h, 0);
        const int r = enc_init_params(h);
        if (r < 0) {
            if (r == -1) print_rate_table(stderr);
            console_error("fatal error during initialization\n");
            result = r;
        }
    }
    if (result == 0 && cue_disc_seek(&disc, plan.tracks[0].start, &error) != 0) result = refuse(sheet_path, error);

    const bool album_tags = job->options.replaygain_tags != 0 && enc_get_find_replay_gain(h) != 0;
    std::vector<int32_t> ahead[2];
    for (size_t i = 0; i < plan.tracks.size() && result == 0; i++) {
        const CuePlannedTrack& track = plan.tracks[i];
        TrackOutput& t = outputs[i];
        if (i > 0 && enc_init_bitstream(h) != 0) {
            console_error("fatal error during initialization\n");
            result = 1;
            break;
        }
        enc_set_sample_count(h, static_cast<uint32_t>(track.end - track.start));
        // The image the track starts in lends its tags (the hidden track: the first file's).
        const std::vector<CueSpanPiece> first = cue_span_pieces(plan, track.start, track.end);
        const size_t image = first.empty() ? 0 : static_cast<size_t>(first[0].file);
        const TagSet* carried = job->options.no_tag_copy || image >= image_tags.size() ? nullptr : &image_tags[image];
        if (put_track_tags(h, track, carried, album_tags) != 0) {
            result = refuse(sheet_path, "out of memory for the tags");
            break;
        }
        if ((job->options.out_dir_given && output_make_directory_of(t.name.c_str()) != 0) ||
            output_open(&t.out, t.name.c_str()) != 0) {
            char reason[128];
            const int e = errno;
            console_error("Error: cannot open '%s' for writing: %s\n", t.name.c_str(),
                          system_error_text(e, reason, sizeof reason));
            console_error("Can't init outfile '%s'\n", t.name.c_str());
            result = 1;
            break;
        }
        t.opened = true;
        char track_label[16];
        std::snprintf(track_label, sizeof track_label, " (track %02d)", track.number);
        const int64_t next = i + 1 < plan.tracks.size() ? plan.tracks[i + 1].end - plan.tracks[i + 1].start : 0;
        result = encode_track(job, &t, track, &disc, next, ahead, std::string(sheet_path) + track_label);
    }
    cue_disc_close(&disc);
    cue_file_reader_free(files);
    tag_mapping_clear(h);

    if (result == 0) result = put_album_gain(job, outputs, album_tags);
    for (TrackOutput& t : outputs) {
        if (!t.opened) continue;
        if (result != 0) {
            output_discard(&t.out);
        } else if (output_commit(&t.out) != 0) {
            if (!t.out.error_reported) console_error("Error writing mp3 output \n");
            result = 1;
        }
    }
    return result;
}

}  // namespace

int run_cue(EncodeJob* job, const char* sheet_path, const char* out_dir) {
    CueSheet sheet;
    std::string error;
    if (!cue_read_sheet(sheet_path, &sheet, &error)) return refuse(sheet_path, error);
    return run_cue_sheet(job, sheet, out_dir);
}

int run_cue_sheet(EncodeJob* job, const CueSheet& sheet, const char* out_dir) {
    const char* sheet_path = sheet.path.c_str();
    std::string error;
    if (!cue_check_files(sheet, &error)) return refuse(sheet_path, error);
    std::vector<CueFileAudio> audio;
    std::vector<TagSet> image_tags;
    int result = cue_probe_files(sheet, job->options, &audio, &image_tags, &error) != 0 ? refuse(sheet_path, error) : 0;
    if (result == 0) result = encode_sheet(job, sheet, audio, image_tags, out_dir);
    for (TagSet& t : image_tags) tag_set_release(&t);
    return result;
}
