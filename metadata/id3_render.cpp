// The tag writers: the 128-byte ID3v1.1 tag, the ID3v2.3 / 2.4 tag, and their placing into the
// bit buffer when the library writes the tags itself.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bitstream/bitstream.h"
#include "encoder/album.h"
#include "encoder/params.h"
#include "encoder/state.h"
#include "metadata/id3_tag.h"

namespace {

enum class Layout { Comment, Text, Url, Ufid };

void report(const EncoderParams* h, const char* format, ...) {
    if (!h->report_error) return;
    va_list args;
    va_start(args, format);
    h->report_error(format, args);
    va_end(args);
}

Layout layout_of(uint32_t id) {
    if (id == id3_frame_id("COMM") || id == id3_frame_id("USER") || id == id3_frame_id("USLT"))
        return Layout::Comment;
    if (id == id3_frame_id("UFID")) return Layout::Ufid;
    if ((id >> 24) == 'W') return Layout::Url;
    return Layout::Text;
}

// These frames carry their description field (terminator, for WXXX also the encoding byte) even
// when it is empty.
bool always_described(uint32_t id) { return id == id3_frame_id("TXXX") || id == id3_frame_id("WXXX"); }

bool wide(const Id3String& s) { return s.encoding == ID3_UTF16; }

// A string is written as UTF-16 when it is stored so, or when it is empty in a field whose
// encoding byte says UTF-16. Every UTF-16 string carries its byte-order mark, an empty one too:
// readers that meet a bare terminator guess the byte order, and a wrong guess garbles the rest.
bool wide_in(const Id3String& s, int field_encoding) { return wide(s) || (s.length == 0 && field_encoding == ID3_UTF16); }

// Bytes of a string in a field of the given encoding, without terminator.
uint64_t string_bytes(const Id3String& s, int field_encoding) {
    if (!wide_in(s, field_encoding)) return s.length;
    return s.length == 0 ? 2 : 2ull * s.length;
}
uint64_t terminator_bytes(const Id3String& s, int field_encoding) { return wide_in(s, field_encoding) ? 2 : 1; }

// Next code point of UTF-8 text (a malformed byte counts one and gives U+FFFD).
uint32_t next_code_point(const unsigned char* s, size_t n, size_t* i) {
    const unsigned char c = s[*i];
    if (c < 0x80) {
        (*i)++;
        return c;
    }
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
    if (extra < 0 || *i + static_cast<size_t>(extra) >= n) {
        (*i)++;
        return 0xFFFD;
    }
    uint32_t cp = c & (0x3Fu >> extra);
    for (int k = 1; k <= extra; k++) {
        if ((s[*i + k] & 0xC0) != 0x80) {
            (*i)++;
            return 0xFFFD;
        }
        cp = (cp << 6) | (s[*i + k] & 0x3F);
    }
    *i += 1 + static_cast<size_t>(extra);
    return cp;
}

// A URL is Latin-1: UTF-16 and UTF-8 text is narrowed, characters outside 32..255 become spaces.
// Writes into out when given; returns the byte count.
uint64_t url_latin1(const Id3String& t, unsigned char* out) {
    if (t.length == 0) return 0;
    if (t.encoding == ID3_LATIN1) {
        if (out) std::memcpy(out, t.bytes, t.length);
        return t.length;
    }
    uint64_t k = 0;
    auto put = [&](uint32_t c) {
        if (out) out[k] = static_cast<unsigned char>(c >= 32 && c <= 255 ? c : ' ');
        k++;
    };
    if (wide(t)) {
        for (uint32_t i = 1; i < t.length; i++) put(t.units[i]);
    } else {
        const unsigned char* s = reinterpret_cast<const unsigned char*>(t.bytes);
        for (size_t i = 0; i < t.length;) put(next_code_point(s, t.length, &i));
    }
    return k;
}

// The id a frame is written under: TYER becomes TDRC in ID3v2.4 (0 = leave the frame out,
// when an explicit TDRC is there too).
uint32_t written_id(const Id3Frame& f, bool v24, bool has_tdrc) {
    if (v24 && f.frame_id == id3_frame_id("TYER")) return has_tdrc ? 0 : id3_frame_id("TDRC");
    return f.frame_id;
}

// Whole frame length, header included.
uint64_t frame_length(const Id3Frame& f) {
    const Id3String& d = f.description;
    const Id3String& x = f.text;
    switch (layout_of(f.frame_id)) {
        case Layout::Comment: {
            const int e = x.encoding;
            return 10 + 1 + 3 + string_bytes(d, e) + terminator_bytes(d, e) + string_bytes(x, e);
        }
        case Layout::Text: {
            const int e = x.encoding;
            const bool described = d.length > 0 || always_described(f.frame_id);
            return 10 + 1 + (described ? string_bytes(d, e) + terminator_bytes(d, e) : 0) + string_bytes(x, e);
        }
        case Layout::Url: {
            const int e = d.encoding;
            const bool described = d.length > 0 || always_described(f.frame_id);
            return 10 + (described ? 1 + string_bytes(d, e) + terminator_bytes(d, e) : 0) + url_latin1(x, nullptr);
        }
        case Layout::Ufid:  // owner (Latin-1) and its terminator, then the identifier's bytes
            return 10 + string_bytes(d, ID3_LATIN1) + 1 + string_bytes(x, ID3_LATIN1);
    }
    return 0;
}

// A carried picture's APIC frame: encoding, MIME and terminator, type, description and
// terminator, image.
uint64_t picture_length(const Id3Picture& p) {
    const int e = p.description.encoding;
    return 10 + 1 + std::strlen(p.mime) + 1 + 1 + string_bytes(p.description, e) + terminator_bytes(p.description, e) +
           p.size;
}

const char* mime_of(int art_type) {
    switch (art_type) {
        case 1: return "image/jpeg";
        case 2: return "image/png";
        case 3: return "image/gif";
        default: return nullptr;
    }
}

struct Writer {
    unsigned char* p;
    void byte(unsigned v) { *p++ = static_cast<unsigned char>(v); }
    void bytes(const void* s, size_t n) {
        if (n) std::memcpy(p, s, n);
        p += n;
    }
    void be32(uint32_t v) {
        byte(v >> 24);
        byte(v >> 16);
        byte(v >> 8);
        byte(v);
    }
    void syncsafe(uint32_t v) {
        byte((v >> 21) & 0x7F);
        byte((v >> 14) & 0x7F);
        byte((v >> 7) & 0x7F);
        byte(v & 0x7F);
    }
    // Stored text in a field of the given encoding, UTF-16 as little-endian (the BOM then reads
    // FF FE; an empty UTF-16 string is its BOM alone).
    void string(const Id3String& s, int field_encoding) {
        if (s.length == 0 && wide_in(s, field_encoding)) {
            byte(0xFF);
            byte(0xFE);
        } else if (wide(s)) {
            for (uint32_t i = 0; i < s.length; i++) {
                byte(s.units[i] & 0xFF);
                byte(s.units[i] >> 8);
            }
        } else {
            bytes(s.bytes, s.length);
        }
    }
    void terminator(const Id3String& s, int field_encoding) {
        byte(0);
        if (wide_in(s, field_encoding)) byte(0);
    }
    void frame_header(uint32_t id, uint64_t length, bool v24) {
        be32(id);
        const uint32_t size = static_cast<uint32_t>(length - 10);
        if (v24) syncsafe(size);
        else be32(size);
        byte(0);
        byte(0);
    }
};

void write_frame(Writer& w, const Id3Frame& f, uint32_t id, uint64_t length, bool v24) {
    const Id3String& d = f.description;
    const Id3String& x = f.text;
    w.frame_header(id, length, v24);
    switch (layout_of(f.frame_id)) {
        case Layout::Comment:
            w.byte(static_cast<unsigned>(x.encoding));
            w.bytes(f.frame_language, 3);
            w.string(d, x.encoding);
            w.terminator(d, x.encoding);
            w.string(x, x.encoding);
            break;
        case Layout::Text:
            w.byte(static_cast<unsigned>(x.encoding));
            if (d.length > 0 || always_described(f.frame_id)) {
                w.string(d, x.encoding);
                w.terminator(d, x.encoding);
            }
            w.string(x, x.encoding);
            break;
        case Layout::Url:
            if (d.length > 0 || always_described(f.frame_id)) {
                w.byte(static_cast<unsigned>(d.encoding));
                w.string(d, d.encoding);
                w.terminator(d, d.encoding);
            }
            w.p += url_latin1(x, w.p);
            break;
        case Layout::Ufid:
            w.string(d, ID3_LATIN1);
            w.byte(0);
            w.string(x, ID3_LATIN1);
            break;
    }
}

void write_picture(Writer& w, const Id3Picture& p, bool v24) {
    w.frame_header(id3_frame_id("APIC"), picture_length(p), v24);
    w.byte(static_cast<unsigned>(p.description.encoding));
    w.bytes(p.mime, std::strlen(p.mime));
    w.byte(0);
    w.byte(p.picture_type);
    w.string(p.description, p.description.encoding);
    w.terminator(p.description, p.description.encoding);
    w.bytes(p.data, p.size);
}

bool has_tdrc_frame(const Id3TagData* tag) {
    for (const Id3Frame* f = tag->frames; f; f = f->next)
        if (f->frame_id == id3_frame_id("TDRC")) return true;
    return false;
}

size_t field_length(const char* s) { return s ? std::strlen(s) : 0; }

void v1_field(unsigned char* out, const char* s, size_t width, unsigned char fill) {
    size_t n = field_length(s);
    if (n > width) n = width;
    if (n) std::memcpy(out, s, n);
    std::memset(out + n, fill, width - n);
}

// Moves finished tag bytes into the bit buffer in front of any pending frame header.
int place_in_stream(EncoderParams* h, const unsigned char* bytes, size_t n) {
    EncoderState* st = h->state;
    BitstreamState& bs = st->bs;
    if (n == 0 || n > static_cast<size_t>(INT_MAX) || !bs.out_buffer) return 0;
    // Tags go between whole bytes only: at stream start or after the flushed stream.
    if (bs.bits_free != 0) {
        report(h, "Error: the bitstream is not at a byte boundary; the ID3 tag is left out\n");
        return 0;
    }
    const int start = bs.byte_index + 1;
    if (append_filler_bytes(st, 0, static_cast<int>(n)) != 0) return 0;
    std::memcpy(bs.out_buffer + start, bytes, n);
    return static_cast<int>(n);
}

}  // namespace

uint64_t id3_v2_size(const Id3TagData* tag) {
    const bool v24 = (tag->tag_flags & ID3_UTF8) != 0;
    const bool has_tdrc = has_tdrc_frame(tag);
    uint64_t total = 10;
    for (const Id3Frame* f = tag->frames; f; f = f->next) {
        const uint64_t len = frame_length(*f);
        if (len > 10 && written_id(*f, v24, has_tdrc)) total += len;
    }
    const char* mime = tag->art_data ? mime_of(tag->art_type) : nullptr;
    if (mime) total += 14 + std::strlen(mime) + tag->art_size;
    for (const Id3Picture* p = tag->pictures; p; p = p->next) total += picture_length(*p);
    for (const Id3RawFrame* f = tag->raw_frames; f; f = f->next) total += 10 + uint64_t(f->size);
    if ((tag->tag_flags & ID3_PAD_V2) && tag->pad_size > 0) total += static_cast<uint64_t>(tag->pad_size);
    return total;
}

int id3_stream_v2(EncoderParams* h) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag || !(tag->tag_flags & ID3_HAS_CONTENT) || (tag->tag_flags & ID3_V1_ONLY)) return 0;
    const size_t n = id3_render_v2(h, nullptr, 0);
    if (n == 0) return 0;
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(n));
    if (!buffer) return 0;  // no room for the tag: the stream goes out without it
    const size_t m = id3_render_v2(h, buffer, n);
    const int placed = m == n ? place_in_stream(h, buffer, m) : 0;
    std::free(buffer);
    return placed;
}

int id3_stream_v1(EncoderParams* h) {
    if (!id3_tag_of(h)) return 0;
    unsigned char tag[128];
    if (id3_render_v1(h, tag, sizeof tag) != sizeof tag) return 0;
    return place_in_stream(h, tag, sizeof tag);
}

extern "C" {

size_t id3_render_v1(EncoderParams* h, unsigned char* buffer, size_t size) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag || (tag->tag_flags & ID3_V2_ONLY) || !(tag->tag_flags & ID3_HAS_CONTENT)) return 0;
    if (size < 128) return 128;
    if (!buffer) return 0;

    const unsigned char fill = (tag->tag_flags & ID3_SPACE_V1) ? ' ' : 0;
    unsigned char v1[128];
    std::memcpy(v1, "TAG", 3);
    v1_field(v1 + 3, tag->title, 30, fill);
    v1_field(v1 + 33, tag->artist, 30, fill);
    v1_field(v1 + 63, tag->album, 30, fill);
    char year[16] = "";
    if (tag->year > 0) std::snprintf(year, sizeof year, "%d", tag->year);
    v1_field(v1 + 93, year, 4, fill);
    if (tag->track > 0) {
        v1_field(v1 + 97, tag->comment, 28, fill);
        v1[125] = 0;
        v1[126] = static_cast<unsigned char>(tag->track);
    } else {
        v1_field(v1 + 97, tag->comment, 30, fill);
    }
    v1[127] = static_cast<unsigned char>(tag->genre);
    std::memcpy(buffer, v1, sizeof v1);
    return 128;
}

size_t id3_render_v2(EncoderParams* h, unsigned char* buffer, size_t size) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag || (tag->tag_flags & ID3_V1_ONLY)) return 0;
    const size_t comment_room = tag->track > 0 ? 28 : 30;
    const bool fits_v1 = field_length(tag->title) <= 30 && field_length(tag->artist) <= 30 &&
                         field_length(tag->album) <= 30 && field_length(tag->comment) <= comment_room;
    if (fits_v1 && !(tag->tag_flags & (ID3_ADD_V2 | ID3_V2_ONLY))) return 0;

    // Stream length in milliseconds, when the caller told the sample count.
    if (h->sample_count != 0xFFFFFFFFu && h->input_rate > 0) {
        double ms = static_cast<double>(h->sample_count) * 1000.0 / h->input_rate;
        if (!(ms >= 0.0)) ms = 0.0;
        if (ms > 4294967295.0) ms = 4294967295.0;
        char text[16];
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(static_cast<uint32_t>(ms)));
        id3_put_tag_text_frame(tag, id3_frame_id("TLEN"), text);
    }

    // The gapless figures in the form players read that ignore the Info frame's.
    uint32_t start_drop = 0, end_drop = 0;
    uint64_t length = 0;
    if (album_gapless_figures(h, &start_drop, &end_drop, &length)) {
        char text[160];
        int n = std::snprintf(text, sizeof text, " 00000000 %08X %08X %016llX", start_drop, end_drop,
                              static_cast<unsigned long long>(length));
        for (int i = 0; i < 8 && n > 0; i++) n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), " 00000000");
        id3_put_tag_comment(tag, "iTunSMPB", text);
    }

    const bool v24 = (tag->tag_flags & ID3_UTF8) != 0;
    const bool has_tdrc = has_tdrc_frame(tag);
    const uint64_t total = id3_v2_size(tag);
    const char* mime = tag->art_data ? mime_of(tag->art_type) : nullptr;
    if (total - 10 > ID3V2_MAX_BODY) {
        report(h, "Error: the ID3v2 tag would exceed %u bytes; it is left out\n",
               static_cast<unsigned>(ID3V2_MAX_BODY));
        return 0;
    }
    if (total > size) return static_cast<size_t>(total);
    if (!buffer) return 0;

    Writer w{ buffer };
    w.bytes("ID3", 3);
    w.byte(v24 ? 4 : 3);
    w.byte(0);
    w.byte(0);
    w.syncsafe(static_cast<uint32_t>(total - 10));
    for (const Id3Frame* f = tag->frames; f; f = f->next) {
        const uint64_t len = frame_length(*f);
        const uint32_t id = written_id(*f, v24, has_tdrc);
        if (len > 10 && id) write_frame(w, *f, id, len, v24);
    }
    if (mime) {
        const size_t mime_len = std::strlen(mime);
        w.frame_header(id3_frame_id("APIC"), 14 + mime_len + tag->art_size, v24);
        w.byte(0);
        w.bytes(mime, mime_len);
        w.byte(0);
        w.byte(3);  // picture type: front cover, the one players and taggers show
        w.byte(0);  // empty description
        w.bytes(tag->art_data, tag->art_size);
    }
    for (const Id3Picture* p = tag->pictures; p; p = p->next) write_picture(w, *p, v24);
    for (const Id3RawFrame* f = tag->raw_frames; f; f = f->next) {
        w.frame_header(f->frame_id, 10 + uint64_t(f->size), v24);
        w.bytes(f->body, f->size);
    }
    const size_t used = static_cast<size_t>(w.p - buffer);
    std::memset(buffer + used, 0, static_cast<size_t>(total) - used);
    return static_cast<size_t>(total);
}

}  // extern "C"
