// The sheet's files through the program's own input readers. Each file is read on a scratch
// encoder handle of its own, so opening the next file of a disc never touches the settings of
// the encoder that is writing a track.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "encoder/vorn.h"
#include "frontend/cue.h"
#include "frontend/frontend.h"
#include "frontend/pcm_input.h"
#include "metadata/tag_set.h"

struct CueFileReader {
    const CueSheet* sheet;
    FrontEndOptions settings;  // the run's
    FrontEndOptions options;   // the open file's: its kind decided by its name
    EncoderParams* handle;
    InputSource input;
    bool open;
    int32_t buffer[2][INPUT_FRAME_MAX];
    int pending;  // samples per channel in buffer not yet handed out
    int offset;
};

namespace {

// Fields that describe one recording. On a disc image they describe the whole image (or one
// track of it), so on every track cut from it they would be false: a player would apply the
// image's track gain to each track. The sheet gives each track its own values instead.
bool describes_one_recording(const char* name) {
    static const char* const names[] = {
        "TITLE", "SUBTITLE", "VERSION", "TRACKNUMBER", "TRACKTOTAL", "TOTALTRACKS", "ISRC", "LYRICS",
        "UNSYNCEDLYRICS", "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "MUSICBRAINZ_TRACKID",
        "MUSICBRAINZ_RELEASETRACKID", "MUSICBRAINZ_WORKID", "MUSICBRAINZ_TRMID", "ACOUSTID_ID",
        "ACOUSTID_FINGERPRINT", "MUSICIP_PUID", "BPM", "CUESHEET",
    };
    for (const char* n : names)
        if (std::strcmp(n, name) == 0) return true;
    return false;
}

// The part of an image's tags that holds for every track: the album's fields and pictures.
// 0, or -254 when memory runs out.
int album_level_tags(const TagSet& image, TagSet* out) {
    int r = 0;
    for (uint32_t i = 0; i < image.text_count && r == 0; i++) {
        const TagText& t = image.texts[i];
        if (!describes_one_recording(t.name)) r = tag_set_add_text(out, t.name, t.value, std::strlen(t.value));
    }
    for (uint32_t i = 0; i < image.picture_count && r == 0; i++) {
        const TagPicture& p = image.pictures[i];
        r = tag_set_add_picture(out, p.type, p.mime, p.description, p.data, p.size);
    }
    return r == 0 ? 0 : -254;
}

// Opens file f on the reader's scratch handle, resolved for reading.
int open_file(CueFileReader* r, int f, std::string* error) {
    const CueFile& file = r->sheet->files[static_cast<size_t>(f)];
    if (r->handle != nullptr) enc_close(r->handle);
    r->handle = enc_init();
    if (r->handle == nullptr) {
        *error = "out of memory";
        return -1;
    }
    r->options = r->settings;
    if (r->settings.input_kind == INPUT_UNKNOWN)
        r->options.input_kind = input_kind_from_name(file.path.c_str());
    input_source_init(&r->input, &r->options);
    if (open_input(&r->input, r->handle, file.path.c_str()) != 1) {
        close_input(&r->input);
        *error = "line " + std::to_string(file.line) + ": FILE \"" + file.name + "\" cannot be read as audio";
        return -1;
    }
    enc_set_write_info_tag(r->handle, 0);
    if (enc_init_params(r->handle) < 0) {
        close_input(&r->input);
        *error = "line " + std::to_string(file.line) + ": FILE \"" + file.name + "\" has a format the encoder refuses";
        return -1;
    }
    r->open = true;
    r->pending = r->offset = 0;
    return 0;
}

void close_file(CueFileReader* r) {
    if (r->open) close_input(&r->input);
    r->open = false;
    r->pending = r->offset = 0;
}

int source_open(void* c, int file, std::string* error) {
    CueFileReader* r = static_cast<CueFileReader*>(c);
    close_file(r);
    return open_file(r, file, error);
}

int source_read(void* c, int32_t* left, int32_t* right, int max) {
    CueFileReader* r = static_cast<CueFileReader*>(c);
    if (!r->open) return -1;
    if (r->pending == 0) {
        int n = read_samples_int(&r->input, r->handle, r->buffer);
        if (n <= 0) return n;
        r->pending = n;
        r->offset = 0;
    }
    const int n = r->pending < max ? r->pending : max;
    std::memcpy(left, &r->buffer[0][r->offset], static_cast<size_t>(n) * sizeof(int32_t));
    std::memcpy(right, &r->buffer[1][r->offset], static_cast<size_t>(n) * sizeof(int32_t));
    r->offset += n;
    r->pending -= n;
    return n;
}

void source_close(void* c) { close_file(static_cast<CueFileReader*>(c)); }

}  // namespace

CueFileReader* cue_file_reader_new(const CueSheet* sheet, const FrontEndOptions* settings) {
    CueFileReader* r = new (std::nothrow) CueFileReader;
    if (r == nullptr) return nullptr;
    r->sheet = sheet;
    r->settings = *settings;
    r->options = *settings;
    r->handle = nullptr;
    r->open = false;
    r->pending = r->offset = 0;
    input_source_init(&r->input, &r->options);
    return r;
}

void cue_file_reader_free(CueFileReader* reader) {
    if (reader == nullptr) return;
    close_file(reader);
    if (reader->handle != nullptr) enc_close(reader->handle);
    delete reader;
}

CueSampleSource cue_file_source(CueFileReader* reader) { return {reader, source_open, source_read, source_close}; }

int cue_probe_files(const CueSheet& sheet, const FrontEndOptions& settings, std::vector<CueFileAudio>* audio,
                    std::vector<TagSet>* tags, std::string* error) {
    audio->clear();
    CueFileReader* r = cue_file_reader_new(&sheet, &settings);
    if (r == nullptr) {
        *error = "out of memory";
        return -1;
    }
    int result = 0;
    for (size_t f = 0; f < sheet.files.size() && result == 0; f++) {
        const CueFile& file = sheet.files[f];
        if (open_file(r, static_cast<int>(f), error) != 0) {
            result = -1;
            break;
        }
        const uint32_t count = enc_get_sample_count(r->handle);
        int64_t samples = count == SAMPLE_COUNT_UNKNOWN ? -1 : static_cast<int64_t>(count);
        // A WAVE header may promise more than the file holds; what is there counts.
        const int bytes = (r->input.sample_bits + 7) / 8;
        const int channels = enc_get_input_channels(r->handle);
        if (samples >= 0 && r->options.input_kind == INPUT_WAVE && r->input.data_offset >= 0 && bytes > 0 &&
            channels > 0) {
            const int64_t size = file_size(r->input.stream);
            if (size >= r->input.data_offset) {
                const int64_t there = (size - r->input.data_offset) / (static_cast<int64_t>(channels) * bytes);
                if (there < samples) samples = there;
            }
        }
        if (samples < 0) {
            *error = "line " + std::to_string(file.line) + ": FILE \"" + file.name + "\" has no known length";
            result = -1;
        } else {
            audio->push_back({enc_get_input_rate(r->handle), channels, samples});
            if (tags != nullptr) {
                TagSet album{};
                if (album_level_tags(r->input.tags, &album) != 0) {
                    tag_set_release(&album);
                    *error = "out of memory";
                    result = -1;
                } else {
                    tags->push_back(album);
                }
            }
        }
        close_file(r);
    }
    cue_file_reader_free(r);
    return result;
}
