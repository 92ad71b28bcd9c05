// MPEG audio input (layers I to III) through libmpg123: the decoder bridge, opening, the delay and
// padding to cut, and frame-by-frame decoding into 16-bit samples.
#include "frontend/mpeg_input.h"

#include <mpg123.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frontend/input_internal.h"
#include "frontend/pcm_input.h"
#include "frontend/platform.h"
#include "metadata/id3_tag.h"
#include "metadata/tag_set.h"

// The library reads through our callbacks, so the same code serves files, standard input (also a
// pipe) and MPEG data embedded in a WAVE file. Positions are relative to `base`, the start of the
// MPEG data in the file.
//
// A leading ID3v2 tag is read ahead into `prefix` before the library sees a byte, and the
// callbacks replay it: the library parses tags in place, so its copy is not the file's any more.
// While `position` lies inside the prefix the stream stands at its end; past it, at `position`.
struct DecoderBridge {
    mpg123_handle* handle;  // first member
    FILE* stream;
    int64_t base;  // file position of the first MPEG byte (0 when the stream cannot tell)
    int64_t limit;  // bytes of MPEG data, -1 when the data runs to the end of the stream
    int64_t position;  // bytes handed to the library so far, relative to base
    unsigned char* prefix;  // bytes read ahead at the start of the MPEG data
    size_t prefix_size;
};

namespace {

// The decoder delay of the synthesis filterbank, plus one sample.
constexpr int64_t LAYER3_DECODER_DELAY = 529;
constexpr int64_t LAYER12_DECODER_DELAY = 241;

ssize_t bridge_read(void* opaque, void* buffer, size_t bytes) {
    auto* b = static_cast<DecoderBridge*>(opaque);
    if (b->limit >= 0) {
        int64_t left = b->limit - b->position;
        if (left <= 0) return 0;
        if (int64_t(bytes) > left) bytes = size_t(left);
    }
    size_t got = 0;
    if (b->position < int64_t(b->prefix_size)) {
        got = std::min(bytes, b->prefix_size - size_t(b->position));
        std::memcpy(buffer, b->prefix + b->position, got);
        b->position += int64_t(got);
    }
    if (got < bytes) {
        size_t more = std::fread(static_cast<unsigned char*>(buffer) + got, 1, bytes - got, b->stream);
        b->position += int64_t(more);
        got += more;
        if (got == 0 && std::ferror(b->stream)) return -1;
    }
    return ssize_t(got);
}

// End of the MPEG data relative to base, or -1 when the stream has no known end (a pipe).
int64_t bridge_end(const DecoderBridge* b) {
    struct stat st;
    int fd = fileno(b->stream);
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    int64_t end = int64_t(st.st_size) - b->base;
    if (end < 0) end = 0;
    if (b->limit >= 0) end = std::min(end, b->limit);
    return end;
}

off_t bridge_seek(void* opaque, off_t offset, int origin) {
    auto* b = static_cast<DecoderBridge*>(opaque);
    int64_t target;
    if (origin == SEEK_SET) {
        target = offset;
    } else if (origin == SEEK_CUR) {
        target = b->position + offset;
    } else if (origin == SEEK_END) {
        int64_t end = bridge_end(b);
        if (end < 0) return -1;
        target = end + offset;
    } else {
        return -1;
    }
    if (target < 0 || (b->limit >= 0 && target > b->limit)) return -1;
    // Inside the prefix the bytes come from memory; the stream waits at the prefix's end. A stream
    // that cannot seek (a pipe) refuses every seek, as it would without the prefix.
    const int64_t stream_at = std::max(target, int64_t(b->prefix_size));
    if (fseeko(b->stream, off_t(b->base + stream_at), SEEK_SET) != 0) return -1;
    b->position = target;
    return off_t(target);
}

bool is_stdin_name(const char* name) { return std::strcmp(name, "-") == 0; }

void close_mpeg_stream(InputSource* in, FILE* s) {
    if (s && s != stdin && std::fclose(s) != 0) INPUT_MESSAGE(in, "Could not close audio input file\n");
}

void drop_decoder(InputSource* in) {
    if (in->decoder) delete_decoder_bridge(in->decoder);
    in->decoder = nullptr;
}

void drop_source_tag(InputSource* in) {
    std::free(in->source_id3v2);
    in->source_id3v2 = nullptr;
    in->source_id3v2_size = 0;
}

// Reads up to `want` bytes of the MPEG data into the bridge's prefix (within the data's limit).
// False only when memory runs out.
bool read_ahead(DecoderBridge* b, size_t want) {
    if (b->limit >= 0) want = size_t(std::min<int64_t>(int64_t(want), b->limit));
    // Grown as bytes arrive, so a header that claims more than the file holds costs nothing.
    constexpr size_t STEP = 65536;
    while (b->prefix_size < want) {
        const size_t ask = std::min(want - b->prefix_size, STEP);
        auto* grown = static_cast<unsigned char*>(std::realloc(b->prefix, b->prefix_size + ask));
        if (!grown) return false;
        b->prefix = grown;
        const size_t got = std::fread(b->prefix + b->prefix_size, 1, ask, b->stream);
        b->prefix_size += got;
        if (got < ask) break;  // the end of the data, or a read error the decoder will meet too
    }
    return true;
}

// Takes the ID3v2 tag at the start of the MPEG data, byte for byte (header, frames, padding and a
// v2.4 footer), before the decoder parses it. Returns false only when memory runs out.
bool take_leading_tag(InputSource* in, DecoderBridge* b) {
    if (!read_ahead(b, ID3V2_HEADER_BYTES)) return false;
    const size_t size = id3v2_tag_size(b->prefix, b->prefix_size);
    if (size == 0) return true;
    if (!read_ahead(b, size)) return false;
    if (b->prefix_size < size) return true;  // cut short: nothing to carry
    auto* copy = static_cast<unsigned char*>(std::malloc(size));
    if (!copy) return true;  // the stream goes out without the tag
    std::memcpy(copy, b->prefix, size);
    in->source_id3v2 = copy;
    in->source_id3v2_size = size;
    return true;
}

// One ID3v1 field: up to its first NUL, without the spaces that pad it.
std::string v1_field(const unsigned char* p, size_t n) {
    size_t len = 0;
    while (len < n && p[len] != 0) len++;
    while (len > 0 && p[len - 1] == ' ') len--;
    return std::string(reinterpret_cast<const char*>(p), len);
}

// The ID3v1 tag in the last 128 bytes of a file that can seek, read into the input's tags (they
// lie beneath its ID3v2 tag's fields). A pipe has none to read; a file too short to hold one
// behind its leading tag has none either. The stream is left where it stood.
void take_trailing_tag(InputSource* in, DecoderBridge* b) {
    constexpr int64_t V1_BYTES = 128;
    const int64_t end = bridge_end(b);
    if (end < V1_BYTES + int64_t(in->source_id3v2_size)) return;
    const off_t back = ftello(b->stream);
    unsigned char t[V1_BYTES];
    const bool got = back >= 0 && fseeko(b->stream, off_t(b->base + end - V1_BYTES), SEEK_SET) == 0 &&
                     std::fread(t, 1, sizeof t, b->stream) == sizeof t;
    if (back < 0 || fseeko(b->stream, back, SEEK_SET) != 0) {
        std::clearerr(b->stream);
        return;
    }
    if (!got || std::memcmp(t, "TAG", 3) != 0) return;
    // ID3v1.1 keeps the track number in the comment's last byte, behind a NUL.
    const bool v11 = t[125] == 0 && t[126] != 0;
    const struct {
        const char* name;
        std::string value;
    } fields[] = {
        { "TITLE", v1_field(t + 3, 30) },
        { "ARTIST", v1_field(t + 33, 30) },
        { "ALBUM", v1_field(t + 63, 30) },
        { "DATE", v1_field(t + 93, 4) },
        { "COMMENT", v1_field(t + 97, v11 ? 28 : 30) },
        { "TRACKNUMBER", v11 ? std::to_string(t[126]) : std::string() },
        { "GENRE", id3_genre_name(t[127]) ? id3_genre_name(t[127]) : "" },
    };
    for (const auto& f : fields)
        if (!f.value.empty() && tag_set_add_text(&in->tags, f.name, f.value.data(), f.value.size()) != 0) return;
}

// The whole set-up of start_mpeg_decoder; `limit` bounds the MPEG data (WAVE payload), -1 for none.
int start_decoder(InputSource* in, FILE* s, MpegInputInfo* info, int* encoder_delay, int* encoder_padding, int64_t limit) {
    *info = MpegInputInfo{};
    *encoder_delay = -1;
    *encoder_padding = -1;
    drop_decoder(in);
    drop_source_tag(in);  // a stream that fails to open leaves no tag of an earlier one
    DecoderBridge* b = create_decoder_bridge();
    if (!b) return -1;
    in->decoder = b;
    int64_t here = ftello(s);
    b->stream = s;
    b->base = here > 0 ? here : 0;
    b->limit = limit;
    b->position = 0;

    if (!take_leading_tag(in, b)) {
        drop_decoder(in);
        drop_source_tag(in);
        return -1;
    }
    if (limit < 0) take_trailing_tag(in, b);

    mpg123_handle* mh = b->handle;
    // The tag was taken above; the decoder only steps over it (its own parse of a tag with many
    // frames takes time that grows with the square of their count).
    bool ok = mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_SKIP_ID3V2, 0.0) == MPG123_OK;
    // Signed 16-bit only, at whatever rate and channel count the stream has.
    ok = ok && mpg123_format_none(mh) == MPG123_OK &&
         mpg123_format2(mh, 0, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) == MPG123_OK;
    ok = ok && mpg123_replace_reader_handle(mh, bridge_read, bridge_seek, nullptr) == MPG123_OK;
    ok = ok && mpg123_open_handle(mh, b) == MPG123_OK && mpg123_seek(mh, 0, SEEK_SET) == 0;
    if (!ok) {
        drop_decoder(in);
        drop_source_tag(in);
        return -1;
    }

    // A stream without an Info frame read from a pipe has no known length: that is not an error.
    off_t length = mpg123_length(mh);
    info->total_samples = (length >= 0 && length <= INT32_MAX) ? int(length) : -1;

    long delay = -1, padding = -1;
    double unused = 0.0;
    if (mpg123_getstate(mh, MPG123_ENC_DELAY, &delay, &unused) != MPG123_OK) delay = -1;
    if (mpg123_getstate(mh, MPG123_ENC_PADDING, &padding, &unused) != MPG123_OK) padding = -1;
    *encoder_delay = int(std::clamp<long>(delay, -1, INT32_MAX));
    *encoder_padding = int(std::clamp<long>(padding, -1, INT32_MAX));

    mpg123_frameinfo fi;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_info(mh, &fi) != MPG123_OK || mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK) {
        drop_decoder(in);
        drop_source_tag(in);
        return -1;
    }
    info->channels = channels;
    info->sample_rate = int(std::clamp<long>(rate, 0, INT32_MAX));
    info->mode = int(fi.mode);
    info->mode_extension = fi.mode_ext;
    info->header_valid = 1;
    info->samples_per_frame = mpg123_spf(mh);
    info->bitrate = fi.bitrate;

    if (in->opt->input_kind == INPUT_MPEG_ANY) {
        if (fi.layer == 1) in->opt->input_kind = INPUT_MP1;
        else if (fi.layer == 2) in->opt->input_kind = INPUT_MP2;
        else if (fi.layer == 3) in->opt->input_kind = INPUT_MP3;
    }
    return 0;
}

// Steps shared by a plain MPEG file and MPEG data inside WAVE: start the decoder and hand the
// stream's format to the encoder handle.
bool attach(InputSource* in, EncoderParams* handle, FILE* s, const char* name, int64_t limit) {
    if (start_decoder(in, s, &in->mpeg_info, &in->mpeg_encoder_delay, &in->mpeg_encoder_padding, limit) != 0) {
        INPUT_MESSAGE(in, "Error opening MPEG input file %s.\n", name);
        return false;
    }
    if (enc_set_input_channels(handle, in->mpeg_info.channels) == -1) {
        INPUT_MESSAGE(in, "Unsupported number of channels: %d\n", in->mpeg_info.channels);
        return false;
    }
    int64_t rate = in->opt->input_rate_override ? in->opt->input_rate_override : in->mpeg_info.sample_rate;
    if (!set_input_rate_checked(in, handle, rate)) return false;
    enc_set_sample_count(handle,
                         in->mpeg_info.total_samples >= 0 ? uint32_t(in->mpeg_info.total_samples) : SAMPLE_COUNT_UNKNOWN);
    return true;
}

}  // namespace

DecoderBridge* create_decoder_bridge(void) {
    auto* b = static_cast<DecoderBridge*>(std::calloc(1, sizeof(DecoderBridge)));
    if (!b) return nullptr;
    mpg123_init();
    int err = 0;
    b->handle = mpg123_new(nullptr, &err);
    // We cut the encoder delay and padding ourselves, for decoding and re-encoding alike.
    if (!b->handle || mpg123_param(b->handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0) != MPG123_OK ||
        mpg123_open_feed(b->handle) != MPG123_OK) {
        if (b->handle) mpg123_delete(b->handle);
        std::free(b);
        return nullptr;
    }
    return b;
}

void delete_decoder_bridge(DecoderBridge* bridge) {
    if (!bridge) return;
    mpg123_delete(bridge->handle);
    std::free(bridge->prefix);
    std::free(bridge);
}

size_t id3v2_tag_size(const unsigned char* bytes, size_t size) {
    if (size < ID3V2_HEADER_BYTES || std::memcmp(bytes, "ID3", 3) != 0) return 0;
    const unsigned version = bytes[3], revision = bytes[4], flags = bytes[5];
    if (version < 2 || version > 4 || revision == 0xFF) return 0;
    uint32_t body = 0;
    for (int i = 6; i < 10; ++i) {
        if (bytes[i] & 0x80) return 0;  // not a syncsafe size: not a tag
        body = body << 7 | bytes[i];
    }
    const bool footer = version == 4 && (flags & 0x10) != 0;
    return ID3V2_HEADER_BYTES + size_t(body) + (footer ? ID3V2_HEADER_BYTES : 0);
}

int start_mpeg_decoder(InputSource* in, FILE* stream, MpegInputInfo* info, int* encoder_delay, int* encoder_padding) {
    return start_decoder(in, stream, info, encoder_delay, encoder_padding, -1);
}

FILE* open_mpeg_input(InputSource* in, EncoderParams* handle, const char* name) {
    enc_set_sample_count(handle, SAMPLE_COUNT_UNKNOWN);
    FILE* s;
    if (is_stdin_name(name)) {
        s = stdin;
        set_binary_mode(stdin);
    } else {
        s = utf8_fopen(name, "rb");
        if (!s) {
            INPUT_MESSAGE(in, "Could not find \"%s\".\n", name);
            return nullptr;
        }
    }
    if (attach(in, handle, s, name, -1)) return s;
    drop_decoder(in);
    drop_source_tag(in);  // a refused input carries nothing
    close_mpeg_stream(in, s);
    return nullptr;
}

int attach_mpeg_input(InputSource* in, EncoderParams* handle, FILE* stream, const char* name) {
    // The bridge ends the MPEG data where the WAVE data chunk ends (unless its size is unknown).
    int64_t limit = in->data_bytes == SAMPLE_COUNT_UNKNOWN ? -1 : int64_t(in->data_bytes);
    if (attach(in, handle, stream, name, limit)) return 1;
    drop_decoder(in);
    drop_source_tag(in);
    return 0;
}

void mpeg_skip_counts(InputSource* in, int input_kind, int encoder_delay, int encoder_padding, EncoderParams* handle,
                      int64_t* skip_start, int64_t* skip_end) {
    int64_t u = in->opt->mp3_delay_set ? int64_t(in->opt->mp3_delay) : 0;
    int64_t d = encoder_delay, p = encoder_padding;
    int64_t start = 0, end = 0;
    if (input_kind == INPUT_MP1 || input_kind == INPUT_MP2) {
        start = u + LAYER12_DECODER_DELAY;
    } else if (u != 0) {
        start = u + LAYER3_DECODER_DELAY;
    } else if (d >= 0) {
        start = d + LAYER3_DECODER_DELAY;
        end = p >= 0 ? p - LAYER3_DECODER_DELAY : 0;
    } else if (p >= 0) {
        end = p - LAYER3_DECODER_DELAY;
    } else {
        start = int64_t(enc_get_encoder_delay(handle)) + LAYER3_DECODER_DELAY;
    }
    *skip_start = std::max<int64_t>(start, 0);
    *skip_end = std::max<int64_t>(end, 0);
}

int decode_mpeg_frame(InputSource* in, int16_t dest[2][1152]) {
    DecoderBridge* b = in->decoder;
    if (!b) return -1;
    off_t frame_number = 0;
    unsigned char* audio = nullptr;
    size_t bytes = 0;
    int r = mpg123_decode_frame(b->handle, &frame_number, &audio, &bytes);
    if (r == MPG123_OK || r == MPG123_DONE) {
        int ch = in->mpeg_info.channels;
        if (ch != 1 && ch != 2) return -1;
        size_t n = audio ? bytes / (2 * size_t(ch)) : 0;
        // More than a frame buffer holds is left for the caller to refuse; nothing is written past it.
        size_t copy = std::min<size_t>(n, 1152);
        for (size_t i = 0; i < copy; ++i)
            for (int c = 0; c < ch; ++c) std::memcpy(&dest[c][i], audio + (i * size_t(ch) + size_t(c)) * 2, 2);
        return int(std::min<size_t>(n, INT32_MAX));
    }
    // Either way the rest of the stream is lost, which the caller reports as a failed run.
    if (r == MPG123_NEW_FORMAT) INPUT_MESSAGE(in, "Error: format changed in %s - not supported\n", "MP3 file");
    else INPUT_MESSAGE(in, "Error decoding MPEG input: %s\n", mpg123_strerror(b->handle));
    return -1;
}
