// FLAC input through libFLAC's stream decoder, read through our callbacks so that files and
// standard input (also a pipe) are read the same way.
#include "frontend/flac_input.h"

#include <cstdlib>
#include <cstring>

#include "frontend/input_internal.h"

#ifdef VORN_HAVE_FLAC
#include <FLAC/stream_decoder.h>

namespace {

constexpr int NAME_BYTES = FRONTEND_PATH_CHARS + 1;

}  // namespace

struct FlacBridge {
    const FrontEndOptions* opt;  // the job's settings (messages, rate override)
    FLAC__StreamDecoder* decoder;
    FILE* stream;
    unsigned char prefix[4];  // the signature the caller has read already, handed back first
    int prefix_left;
    char name[NAME_BYTES];
    // Format of STREAMINFO; every frame must keep it.
    unsigned channels;
    unsigned bits;
    unsigned rate;
    uint64_t total;  // 0 = not known
    bool have_streaminfo;
    TagSet* tags;
    bool tag_memory_failed;
    // Decoded samples not yet delivered, interleaved.
    int32_t* pending;
    size_t pending_capacity;  // samples of all channels
    size_t pending_count;  // per channel
    size_t pending_pos;  // per channel
    uint64_t decoded;  // per channel, delivered into `pending` so far
    bool failed;  // a decoder error or a format change was seen; nothing after it is delivered
    FLAC__StreamDecoderErrorStatus error;
    bool format_changed;
    bool finished;
};

namespace {

FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
    auto* b = static_cast<FlacBridge*>(data);
    if (*bytes == 0) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    size_t got = 0;
    while (b->prefix_left > 0 && got < *bytes) {
        buffer[got++] = b->prefix[4 - b->prefix_left];
        b->prefix_left--;
    }
    got += std::fread(buffer + got, 1, *bytes - got, b->stream);
    *bytes = got;
    if (got == 0) {
        if (std::ferror(b->stream)) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__bool eof_cb(const FLAC__StreamDecoder*, void* data) {
    auto* b = static_cast<FlacBridge*>(data);
    return b->prefix_left == 0 && std::feof(b->stream);
}

// The left-justified form of a sample of `bits` bits. 8-bit samples get the same half-step
// offset as 8-bit WAVE data, so that the same samples encode to the same MP3 from either file.
int32_t left_justified(FLAC__int32 v, unsigned bits) {
    const uint32_t u = static_cast<uint32_t>(v) << (32 - bits);
    return static_cast<int32_t>(bits == 8 ? (u | 0x007F0000u) : u);
}

FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data) {
    auto* b = static_cast<FlacBridge*>(data);
    if (b->failed) return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;  // concealment after an error: dropped
    const unsigned ch = frame->header.channels, bits = frame->header.bits_per_sample;
    if (ch != b->channels || bits != b->bits || frame->header.sample_rate != b->rate) {
        b->failed = true;
        b->format_changed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    const size_t n = frame->header.blocksize;
    if (n * ch > b->pending_capacity) {
        void* grown = std::realloc(b->pending, n * ch * sizeof(int32_t));
        if (!grown) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        b->pending = static_cast<int32_t*>(grown);
        b->pending_capacity = n * ch;
    }
    for (size_t i = 0; i < n; i++)
        for (unsigned c = 0; c < ch; c++) b->pending[i * ch + c] = left_justified(buffer[c][i], bits);
    b->pending_count = n;
    b->pending_pos = 0;
    b->decoded += n;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void add_comment(FlacBridge* b, const FLAC__StreamMetadata_VorbisComment_Entry& e) {
    const char* text = reinterpret_cast<const char*>(e.entry);
    const void* eq = e.entry ? std::memchr(text, '=', e.length) : nullptr;
    if (!eq) return;  // not NAME=value: nothing to carry
    const size_t name_len = static_cast<size_t>(static_cast<const char*>(eq) - text);
    if (name_len == 0 || name_len > 255) return;
    char name[256];
    std::memcpy(name, text, name_len);
    name[name_len] = '\0';
    if (tag_set_add_text(b->tags, name, text + name_len + 1, e.length - name_len - 1) == -254)
        b->tag_memory_failed = true;
}

void metadata_cb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
    auto* b = static_cast<FlacBridge*>(data);
    if (m->type == FLAC__METADATA_TYPE_STREAMINFO) {
        b->channels = m->data.stream_info.channels;
        b->bits = m->data.stream_info.bits_per_sample;
        b->rate = m->data.stream_info.sample_rate;
        b->total = m->data.stream_info.total_samples;
        b->have_streaminfo = true;
    } else if (m->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && b->tags) {
        const auto& vc = m->data.vorbis_comment;
        for (FLAC__uint32 i = 0; i < vc.num_comments; i++) add_comment(b, vc.comments[i]);
    } else if (m->type == FLAC__METADATA_TYPE_PICTURE && b->tags) {
        const auto& p = m->data.picture;
        if (tag_set_add_picture(b->tags, p.type, p.mime_type ? p.mime_type : "",
                                reinterpret_cast<const char*>(p.description), p.data, p.data_length) == -254)
            b->tag_memory_failed = true;
    }
}

void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
    auto* b = static_cast<FlacBridge*>(data);
    // Bytes after the last announced sample (a tag some programs append) damage no audio.
    if (b->total != 0 && b->decoded >= b->total) return;
    if (!b->failed) {
        b->failed = true;
        b->error = status;
    }
}

const char* error_text(const FlacBridge* b) {
    if (b->format_changed) return "the format of a frame differs from STREAMINFO";
    switch (b->error) {
        case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "lost synchronisation";
        case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "bad frame header";
        case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "frame CRC mismatch";
        case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM: return "unparseable stream";
        default: return "decoder error";
    }
}

long long as_ll(uint64_t v) { return static_cast<long long>(v > uint64_t(INT64_MAX) ? uint64_t(INT64_MAX) : v); }

// Reports how far decoding got, once; -1.
int report_failure(FlacBridge* b) {
    if (!b->finished)
        INPUT_MESSAGE(b, "Error: FLAC file %s is damaged (%s) after %lld samples\n", b->name, error_text(b),
                      as_ll(b->decoded));
    b->finished = true;
    return -1;
}

// End of the stream: every sample STREAMINFO announced, and the MD5 of them all.
int finish_stream(FlacBridge* b) {
    if (b->finished) return 0;
    b->finished = true;
    if (b->total != 0 && b->decoded < b->total) {
        INPUT_MESSAGE(b, "Error: FLAC file %s is truncated: it ends after %lld of %lld samples\n", b->name,
                      as_ll(b->decoded), as_ll(b->total));
        return -1;
    }
    if (!FLAC__stream_decoder_finish(b->decoder)) {
        INPUT_MESSAGE(b, "Error: FLAC file %s: the decoded audio does not match the MD5 signature in STREAMINFO\n",
                      b->name);
        return -1;
    }
    return 0;
}

}  // namespace

void delete_flac_bridge(FlacBridge* b) {
    if (!b) return;
    if (b->decoder) FLAC__stream_decoder_delete(b->decoder);
    std::free(b->pending);
    std::free(b);
}

int open_flac_input(InputSource* in, EncoderParams* handle, FILE* stream, const char* name) {
    delete_flac_bridge(in->flac);
    in->flac = nullptr;
    auto* b = static_cast<FlacBridge*>(std::calloc(1, sizeof(FlacBridge)));
    if (!b || !(b->decoder = FLAC__stream_decoder_new())) {
        INPUT_MESSAGE(in, "Error: out of memory for the FLAC decoder\n");
        delete_flac_bridge(b);
        return 0;
    }
    b->opt = in->opt;
    b->stream = stream;
    std::memcpy(b->prefix, "fLaC", 4);
    b->prefix_left = 4;
    std::snprintf(b->name, sizeof b->name, "%s", std::strcmp(name, "-") == 0 ? "<stdin>" : name);
    b->tags = &in->tags;

    FLAC__StreamDecoder* d = b->decoder;
    FLAC__stream_decoder_set_md5_checking(d, true);
    FLAC__stream_decoder_set_metadata_respond(d, FLAC__METADATA_TYPE_VORBIS_COMMENT);
    FLAC__stream_decoder_set_metadata_respond(d, FLAC__METADATA_TYPE_PICTURE);
    if (FLAC__stream_decoder_init_stream(d, read_cb, nullptr, nullptr, nullptr, eof_cb, write_cb, metadata_cb,
                                         error_cb, b) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        INPUT_MESSAGE(b, "Error: the FLAC decoder could not be set up for %s\n", b->name);
        delete_flac_bridge(b);
        return 0;
    }
    if (!FLAC__stream_decoder_process_until_end_of_metadata(d) || !b->have_streaminfo || b->failed) {
        INPUT_MESSAGE(b, "Error: %s is not a readable FLAC file (its metadata is damaged)\n", b->name);
        delete_flac_bridge(b);
        return 0;
    }
    if (b->tag_memory_failed) INPUT_MESSAGE(b, "Warning: out of memory for the tags of %s; some are left out\n", b->name);
    if (b->channels != 1 && b->channels != 2) {
        INPUT_MESSAGE(b, "Unsupported number of channels: %u (%s: only mono and stereo FLAC files can be encoded)\n",
                      b->channels, b->name);
        delete_flac_bridge(b);
        return 0;
    }
    if (b->bits < 4 || b->bits > 32) {
        INPUT_MESSAGE(b, "Unsupported bits per sample: %u\n", b->bits);
        delete_flac_bridge(b);
        return 0;
    }
    if (enc_set_input_channels(handle, int(b->channels)) == -1) {
        INPUT_MESSAGE(b, "Unsupported number of channels: %u\n", b->channels);
        delete_flac_bridge(b);
        return 0;
    }
    const int64_t rate = b->opt->input_rate_override ? b->opt->input_rate_override : int64_t(b->rate);
    if (!set_input_rate_checked(in, handle, rate)) {
        delete_flac_bridge(b);
        return 0;
    }
    // An unknown length (0) is treated as a pipe's.
    enc_set_sample_count(handle, b->total != 0 && b->total < 0xFFFFFFFFu ? uint32_t(b->total) : 0xFFFFFFFFu);
    in->flac = b;
    return 1;
}

int read_flac_samples(FlacBridge* b, int32_t* dest, int n) {
    if (!b || n <= 0) return -1;
    while (b->pending_pos >= b->pending_count) {
        if (b->failed) return report_failure(b);
        if (b->finished) return 0;  // after the end, or after a read error already reported
        const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(b->decoder);
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM) return finish_stream(b);
        if (state != FLAC__STREAM_DECODER_SEARCH_FOR_FRAME_SYNC && state != FLAC__STREAM_DECODER_READ_FRAME) {
            if (!b->failed && state == FLAC__STREAM_DECODER_ABORTED) {
                INPUT_MESSAGE(b, "Error reading FLAC file %s after %lld samples\n", b->name, as_ll(b->decoded));
                b->finished = true;
                return -1;
            }
            b->failed = true;
            return report_failure(b);
        }
        if (!FLAC__stream_decoder_process_single(b->decoder) && !b->failed) {
            INPUT_MESSAGE(b, "Error reading FLAC file %s after %lld samples\n", b->name, as_ll(b->decoded));
            b->finished = true;
            return -1;
        }
    }
    const size_t left = b->pending_count - b->pending_pos;
    const size_t m = left < size_t(n) ? left : size_t(n);
    std::memcpy(dest, b->pending + b->pending_pos * b->channels, m * b->channels * sizeof(int32_t));
    b->pending_pos += m;
    return int(m);
}

#else  // a build without libFLAC

struct FlacBridge {
    int unused;
};

int open_flac_input(InputSource* in, EncoderParams*, FILE*, const char* name) {
    in->flac = nullptr;
    INPUT_MESSAGE(in, "Error: %s is a FLAC file, and this build of VORN reads no FLAC (convert it to WAVE first)\n",
                  name);
    return 0;
}

int read_flac_samples(FlacBridge*, int32_t*, int) { return -1; }

void delete_flac_bridge(FlacBridge*) {}

#endif
