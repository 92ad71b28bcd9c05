// FLAC input through libFLAC's stream decoder, read through our callbacks so that files and
// standard input (also a pipe) are read the same way.
#include "frontend/flac_input.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "frontend/input_internal.h"
#include "metadata/id3_parse.h"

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

unsigned flac_bits_per_sample(const FlacBridge* b) { return b && b->have_streaminfo ? b->bits : 0; }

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

unsigned flac_bits_per_sample(const FlacBridge*) { return 0; }

void delete_flac_bridge(FlacBridge*) {}

#endif

// ---- An ID3v2 tag in front of the FLAC stream ----

namespace {

constexpr size_t ID3_PIECE = size_t(1) << 20;

const char* shown_name(const char* name) { return std::strcmp(name, "-") == 0 ? "<stdin>" : name; }

// The whole tag: its header `head` (10 bytes), then the rest read in pieces, since on a pipe the
// stated size is all there is to go by, and memory should grow only with the bytes that arrive.
// Null when memory runs out; *complete false when the stream ends first.
unsigned char* read_tag(FILE* s, const unsigned char head[10], size_t size, bool* complete) {
    size_t capacity = size < ID3_PIECE ? size : ID3_PIECE;
    auto* data = static_cast<unsigned char*>(std::malloc(capacity));
    if (!data) return nullptr;
    std::memcpy(data, head, 10);
    size_t held = 10;
    *complete = true;
    while (held < size) {
        const size_t piece = size - held < ID3_PIECE ? size - held : ID3_PIECE;
        if (held + piece > capacity) {
            capacity = held + piece > 2 * capacity ? held + piece : (2 * capacity < size ? 2 * capacity : size);
            auto* grown = static_cast<unsigned char*>(std::realloc(data, capacity));
            if (!grown) {
                std::free(data);
                return nullptr;
            }
            data = grown;
        }
        const size_t got = std::fread(data + held, 1, piece, s);
        held += got;
        if (got < piece) {
            *complete = false;
            break;
        }
    }
    return data;
}

bool same_text_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (std::toupper(static_cast<unsigned char>(*a)) != std::toupper(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// Names that say the same thing in Vorbis comments; the first of a row stands for the row.
const char* field_key(const char* name) {
    static const char* const same[][2] = { { "DATE", "YEAR" }, { "TRACKTOTAL", "TOTALTRACKS" },
                                           { "DISCTOTAL", "TOTALDISCS" }, { "COMMENT", "DESCRIPTION" } };
    for (const auto& row : same)
        if (same_text_ignoring_case(name, row[1])) return row[0];
    return name;
}

// True when one of the first `count` texts of the set has this field.
bool has_field(const TagSet* set, uint32_t count, const char* name) {
    const char* key = field_key(name);
    for (uint32_t i = 0; i < count; i++)
        if (same_text_ignoring_case(field_key(set->texts[i].name), key)) return true;
    return false;
}

// The tag's fields beneath the Vorbis comments already in in->tags: a field the comments have keeps
// their values only; the tag's pictures only when the stream has no PICTURE block; its other frames all.
void merge_leading_tag(InputSource* in, const unsigned char* tag, size_t size, const char* name) {
    TagSet parsed{};
    Id3ParseNotes notes{};
    const int r = id3v2_parse(tag, size, &parsed, &notes);
    TagSet* tags = &in->tags;
    bool memory = r == -254;
    if (r == -1) {
        INPUT_MESSAGE(in, "Warning: the ID3v2 tag in front of the FLAC stream of %s cannot be read (ID3v2.3 and 2.4 can); "
                      "only the Vorbis comments are carried\n", shown_name(name));
    } else {
        if (notes.unreadable)
            INPUT_MESSAGE(in, "Warning: %u compressed, encrypted or damaged frame%s of the ID3v2 tag of %s left out\n",
                          notes.unreadable, notes.unreadable == 1 ? "" : "s", shown_name(name));
        if (notes.dropped)
            INPUT_MESSAGE(in, "Warning: %u frame%s of the ID3v2.2 tag of %s (%s) ha%s no ID3v2.3 or 2.4 form; left out\n",
                          notes.dropped, notes.dropped == 1 ? "" : "s", shown_name(name), notes.dropped_ids,
                          notes.dropped == 1 ? "s" : "ve");
        const uint32_t vorbis_texts = tags->text_count;
        const bool vorbis_pictures = tags->picture_count != 0;
        for (uint32_t i = 0; i < parsed.text_count && !memory; i++) {
            const TagText& t = parsed.texts[i];
            if (!has_field(tags, vorbis_texts, t.name))
                memory = tag_set_add_text(tags, t.name, t.value, std::strlen(t.value)) == -254;
        }
        for (uint32_t i = 0; i < parsed.picture_count && !vorbis_pictures && !memory; i++) {
            const TagPicture& p = parsed.pictures[i];
            memory = tag_set_add_picture(tags, p.type, p.mime, p.description, p.data, p.size) == -254;
        }
        for (uint32_t i = 0; i < parsed.frame_count && !memory; i++) {
            const TagRawFrame& f = parsed.frames[i];
            memory = tag_set_add_frame(tags, f.id, f.version, f.body, f.size) == -254;
        }
    }
    if (memory) INPUT_MESSAGE(in, "Warning: out of memory for the tags of %s; some are left out\n", shown_name(name));
    tag_set_release(&parsed);
}

}  // namespace

int open_id3_tagged_flac(InputSource* in, EncoderParams* handle, FILE* s, const unsigned char first[4],
                         const char* name) {
    // The rest of the 10-byte header: minor version, flags, a 28-bit size in 7-bit bytes.
    unsigned char h[10];
    std::memcpy(h, first, 4);
    if (std::memcmp(h, "ID3", 3) != 0 || !input_detail::read_exact(s, h + 4, 6) || h[3] == 0xFF || h[4] == 0xFF ||
        ((h[6] | h[7] | h[8] | h[9]) & 0x80)) {
        INPUT_MESSAGE(in, "Warning: unsupported audio format\n");
        return 0;
    }
    uint64_t size = 10 + (uint64_t(h[6]) << 21 | uint64_t(h[7]) << 14 | uint64_t(h[8]) << 7 | h[9]);
    if (h[3] >= 4 && (h[5] & 0x10)) size += 10;  // a footer follows the frames
    const int64_t file_bytes = file_size(s);
    if (file_bytes >= 0 && uint64_t(file_bytes) < size) {
        INPUT_MESSAGE(in, "Error: the ID3v2 tag at the start of %s states %llu bytes, more than the file holds (%lld)\n",
                      shown_name(name), static_cast<unsigned long long>(size), static_cast<long long>(file_bytes));
        return 0;
    }
    bool complete = false;
    unsigned char* tag = read_tag(s, h, size_t(size), &complete);
    if (!tag) {
        INPUT_MESSAGE(in, "Error: out of memory for the ID3v2 tag at the start of %s\n", shown_name(name));
        return 0;
    }
    char id[4];
    if (!complete) {
        INPUT_MESSAGE(in, "Error: %s ends inside the ID3v2 tag at its start\n", shown_name(name));
    } else if (!input_detail::read_id(s, id) || !input_detail::id_is(id, "fLaC")) {
        INPUT_MESSAGE(in, "Warning: unsupported audio format\n");
    } else if (open_flac_input(in, handle, s, name) == 1) {
        // Only the ID3 tag: carried whole, as a WAVE file's "id3 " chunk is.
        if (in->tags.text_count == 0 && in->tags.picture_count == 0) {
            if (tag_set_set_raw_id3v2(&in->tags, tag, size_t(size)) != 0)
                INPUT_MESSAGE(in, "Warning: out of memory for the tags of %s; some are left out\n", shown_name(name));
        } else {
            merge_leading_tag(in, tag, size_t(size), name);
        }
        std::free(tag);
        return 1;
    }
    std::free(tag);
    return 0;
}
