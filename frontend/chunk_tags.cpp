// Tag chunks of WAVE and AIFF files.
#include "frontend/chunk_tags.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "frontend/input_internal.h"
#include "frontend/pcm_input.h"

using namespace input_detail;

namespace {

// Larger text chunks are no tags anyone wrote; an ID3v2 tag is bounded by its 28-bit size field.
constexpr uint64_t TEXT_CHUNK_MAX = 1u << 20;
constexpr uint64_t ID3_CHUNK_MAX = 0x0FFFFFFFu + 20;
constexpr int TRAILING_CHUNKS_MAX = 64;
constexpr uint64_t CHUNK_PIECE = 1u << 20;

struct Mapping {
    const char* id;
    const char* field;
};

// WAVE LIST/INFO and AIFF text chunks to the neutral field names.
const Mapping INFO_FIELDS[] = { { "INAM", "TITLE" }, { "IART", "ARTIST" }, { "IPRD", "ALBUM" }, { "ICRD", "DATE" },
                                { "ITRK", "TRACKNUMBER" }, { "IGNR", "GENRE" }, { "ICMT", "COMMENT" } };
const Mapping AIFF_FIELDS[] = { { "NAME", "TITLE" }, { "AUTH", "ARTIST" }, { "ANNO", "COMMENT" },
                                { "(c) ", "COPYRIGHT" } };

const char* field_of(const Mapping* table, size_t n, const char id[4]) {
    for (size_t i = 0; i < n; i++)
        if (id_is(id, table[i].id)) return table[i].field;
    return nullptr;
}

bool is_id3_chunk(const char id[4]) { return id_is(id, "id3 ") || id_is(id, "ID3 "); }

// Text up to its first NUL (padding and terminators end it).
void add_text(TagSet* tags, const char* field, const unsigned char* text, size_t n) {
    const void* nul = std::memchr(text, 0, n);
    if (nul) n = static_cast<size_t>(static_cast<const unsigned char*>(nul) - text);
    if (n > 0) tag_set_add_text(tags, field, reinterpret_cast<const char*>(text), n);
}

// LIST payload: the type, then subchunks (id, little-endian size, text, pad byte).
void add_list(TagSet* tags, const unsigned char* p, size_t n) {
    if (n < 4 || std::memcmp(p, "INFO", 4) != 0) return;
    size_t i = 4;
    while (i + 8 <= n) {
        const char* id = reinterpret_cast<const char*>(p + i);
        const uint32_t size = uint32_t(p[i + 4]) | uint32_t(p[i + 5]) << 8 | uint32_t(p[i + 6]) << 16 |
                              uint32_t(p[i + 7]) << 24;
        i += 8;
        if (size > n - i) break;
        if (const char* field = field_of(INFO_FIELDS, std::size(INFO_FIELDS), id)) add_text(tags, field, p + i, size);
        i += size + (size & 1u);
    }
}

// An ID3v2 tag at the payload's start: its own size says where it ends (the footer included).
void add_id3(TagSet* tags, const unsigned char* p, size_t n) {
    if (n < 10 || std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF) return;
    if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return;
    uint64_t size = 10 + (uint64_t(p[6]) << 21 | uint64_t(p[7]) << 14 | uint64_t(p[8]) << 7 | p[9]);
    if (p[3] >= 4 && (p[5] & 0x10)) size += 10;
    if (size > n) return;  // cut short: not a tag to carry
    if (tags->raw_id3v2_size == 0) tag_set_set_raw_id3v2(tags, p, size_t(size));
}

}  // namespace

int read_tag_chunk(InputSource* in, FILE* s, const char id[4], uint64_t padded, bool aiff) {
    TagSet* tags = &in->tags;
    const char* field = aiff ? field_of(AIFF_FIELDS, std::size(AIFF_FIELDS), id) : nullptr;
    const bool list = !aiff && id_is(id, "LIST");
    const bool id3 = is_id3_chunk(id);
    if (!field && !list && !id3) return 0;
    const uint64_t keep_max = id3 ? ID3_CHUNK_MAX : TEXT_CHUNK_MAX;
    const int64_t size = file_size(s);
    const int64_t here = ftello(s);
    // A stated size beyond the file's end is read as far as the file goes, never allocated whole.
    uint64_t wanted = padded;
    if (size >= 0 && here >= 0) {
        const uint64_t available = size > here ? uint64_t(size - here) : 0;
        if (available < wanted) wanted = available;
    }
    if (wanted > keep_max) return skip_forward(in, s, padded) == 0 ? 1 : -1;
    // Read in pieces: on a pipe the stated size is all there is to go by, and memory grows only
    // with the bytes that really arrive.
    unsigned char* payload = nullptr;
    size_t held = 0, capacity = 0;
    bool got = true;
    while (got && held < wanted) {
        const size_t piece = size_t(std::min<uint64_t>(wanted - held, CHUNK_PIECE));
        if (held + piece > capacity) {
            capacity = size_t(std::min<uint64_t>(wanted, std::max<uint64_t>(2 * uint64_t(capacity), held + piece)));
            auto* grown = static_cast<unsigned char*>(std::realloc(payload, capacity));
            if (!grown) {
                std::free(payload);
                return skip_forward(in, s, padded - held) == 0 ? 1 : -1;
            }
            payload = grown;
        }
        got = read_exact(s, payload + held, piece);
        held += piece;
    }
    if (got && payload) {
        if (id3) add_id3(tags, payload, size_t(wanted));
        else if (list) add_list(tags, payload, size_t(wanted));
        else add_text(tags, field, payload, size_t(wanted));
    }
    std::free(payload);
    if (!got) return -1;
    return wanted == padded || skip_forward(in, s, padded - wanted) == 0 ? 1 : -1;
}

bool read_trailing_tag_chunks(InputSource* in, FILE* s, int64_t start, int64_t limit, bool aiff) {
    const int64_t size = file_size(s);
    const int64_t back = ftello(s);
    if (size < 0 || back < 0 || start < 0 || start >= size) return true;  // nothing there, or a pipe
    int64_t end = limit >= 0 && start + limit < size ? start + limit : size;
    if (fseeko(s, off_t(start), SEEK_SET) == 0) {
        int64_t pos = start;
        for (int k = 0; k < TRAILING_CHUNKS_MAX && pos + 8 <= end; k++) {
            char id[4];
            uint32_t n;
            if (!read_id(s, id) || !(aiff ? read_u32be(s, &n) : read_u32le(s, &n))) break;
            const uint64_t padded = uint64_t(n) + (n & 1u);
            if (padded > uint64_t(end - pos - 8)) break;
            const int r = read_tag_chunk(in, s, id, padded, aiff);
            if (r < 0 || (r == 0 && skip_forward(in, s, padded) != 0)) break;
            pos += 8 + int64_t(padded);
        }
    }
    std::clearerr(s);
    return fseeko(s, off_t(back), SEEK_SET) == 0;
}
