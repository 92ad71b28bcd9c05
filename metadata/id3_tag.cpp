// The tag description of a handle: the ID3v1 fields, the ID3v2 frame list and the switches that
// choose which tags are written.
#include "metadata/id3_tag.h"
#include "metadata/utf8.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoder/params.h"
#include "encoder/state.h"

namespace {

// FEFF as the first unit means the value is in native order, FFFE that the two bytes of its units
// are swapped. Stored strings carry the native form.
constexpr char16_t BOM = 0xFEFF;
constexpr char16_t BOM_SWAPPED = 0xFFFE;

// Largest picture whose APIC frame still fits the tag's 28-bit size (header, MIME and fields).
constexpr uint64_t MAX_PICTURE_BYTES = ID3V2_MAX_BODY - 24;
// Longest stored text: nothing longer can be written into a tag anyway.
constexpr size_t MAX_TEXT_UNITS = ID3V2_MAX_BODY;

bool valid_handle(const EncoderParams* h) { return h != nullptr && h->id_tag == ENCODER_ID_TAG && h->state; }

// ---- stored strings ----

void free_string(Id3String* s) {
    std::free(s->bytes);
    std::free(s->units);
    *s = Id3String{};
}

// A copy of n bytes; empty strings need no storage. False when memory runs out.
bool make_single(Id3String* out, const char* s, size_t n, int encoding) {
    *out = Id3String{};
    // Set before the empty-string return, because the writer takes a frame's encoding byte from a
    // stored string even when that string is empty.
    out->encoding = encoding;
    if (n == 0) return true;
    if (n > MAX_TEXT_UNITS) return false;
    char* p = static_cast<char*>(std::malloc(n + 1));
    if (!p) return false;
    std::memcpy(p, s, n);
    // This zero is not counted in length; copy_string relies on it and copies length + 1 bytes.
    p[n] = '\0';
    out->bytes = p;
    out->length = static_cast<uint32_t>(n);
    return true;
}

// A copy of n UTF-16 units behind a fresh BOM (the units themselves carry none).
bool make_wide(Id3String* out, const char16_t* s, size_t n) {
    *out = Id3String{};
    out->encoding = ID3_UTF16;
    // n + 1 counts the BOM, and malloc adds one more unit for the closing zero. For "ab" n is 2,
    // so four units are allocated and length becomes 3. With n = 0 the string is a lone BOM of
    // length 1.
    if (n + 1 > MAX_TEXT_UNITS) return false;
    char16_t* p = static_cast<char16_t*>(std::malloc((n + 2) * sizeof(char16_t)));
    if (!p) return false;
    p[0] = BOM;
    if (n) std::memcpy(p + 1, s, n * sizeof(char16_t));
    p[n + 1] = 0;
    out->units = p;
    out->length = static_cast<uint32_t>(n + 1);
    return true;
}

// Latin-1 text as UTF-8, for the frames of the simple setters in UTF-8 mode.
char* latin1_to_utf8(const char* s, size_t* length) {
    size_t n = 0;
    for (const char* p = s; *p; p++) n += static_cast<unsigned char>(*p) < 0x80 ? 1 : 2;
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (!out) return nullptr;
    size_t k = 0;
    for (const char* p = s; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x80) {
            out[k++] = static_cast<char>(c);
        } else {
            // The eight bits are split as 2 + 6: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 =
            // 0xA9.
            out[k++] = static_cast<char>(0xC0 | (c >> 6));
            out[k++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out[k] = '\0';
    *length = k;
    return out;
}

// Well-formed UTF-8 throughout.
bool valid_utf8(const char* text) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        const size_t len = utf8_sequence_length(s);
        if (len == 0) return false;
        s += len;
    }
    return true;
}

size_t wide_length(const char16_t* s) {
    size_t n = 0;
    while (s[n]) n++;
    return n;
}

// The units after the BOM in native order (a swapped BOM means the sender's order was the other
// one). Null when memory runs out.
char16_t* native_units(const char16_t* value, size_t* count) {
    // The value must begin with a BOM, which is why the callers test has_bom first: an empty value
    // has length 0 and the subtraction would wrap round.
    const size_t n = wide_length(value) - 1;
    char16_t* out = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    const bool swap = value[0] == BOM_SWAPPED;
    for (size_t i = 0; i < n; i++) {
        const char16_t u = value[i + 1];
        // A swapped unit 0x4100 becomes (0x00 << 8) | 0x41 = 0x0041, the letter A.
        out[i] = swap ? static_cast<char16_t>(((u & 0xFF) << 8) | (u >> 8)) : u;
    }
    out[n] = 0;
    *count = n;
    return out;
}

bool has_bom(const char16_t* s) { return s[0] == BOM || s[0] == BOM_SWAPPED; }

// ---- frame list ----

bool is_multi_instance(uint32_t id) {
    // For these ids the setters keep several frames, told apart by language and description. With
    // an id missing here, setting it again replaces the first frame found, so a change to the list
    // changes what happens to a second value.
    static const uint32_t ids[] = {
        id3_frame_id("AENC"), id3_frame_id("APIC"), id3_frame_id("COMM"), id3_frame_id("ENCR"),
        id3_frame_id("GEOB"), id3_frame_id("GRID"), id3_frame_id("LINK"), id3_frame_id("PCNT"),
        id3_frame_id("PRIV"), id3_frame_id("SYLT"), id3_frame_id("TXXX"), id3_frame_id("WXXX"),
    };
    for (uint32_t m : ids)
        if (m == id) return true;
    return false;
}

// Folds a language byte for comparing: a to z become capitals, and control bytes, zero among them,
// become spaces. So "eng" equals "ENG", and a two-letter code closed by a zero equals one closed
// by a space.
int language_char(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32) return ' ';
    return u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u;
}

bool same_language(const char* a, const char* b) {
    for (int i = 0; i < 3; i++)
        if (language_char(a[i]) != language_char(b[i])) return false;
    return true;
}

// An empty stored description takes any; otherwise the new one must start with it, in the same
// kind of encoding (UTF-16 or single-byte).
bool description_matches(const Id3String& stored, const Id3String& d) {
    // A stored "mood" takes a new "mood2", whose first four bytes agree, while a stored "mood2"
    // does not take the shorter "mood".
    if (stored.length == 0) return true;
    const bool stored_wide = stored.encoding == ID3_UTF16;
    // The length test comes before the compares: an empty d has no storage, and memcmp would
    // otherwise be given a null pointer.
    if (stored_wide != (d.encoding == ID3_UTF16) || d.length < stored.length) return false;
    if (stored_wide) return std::memcmp(stored.units, d.units, stored.length * sizeof(char16_t)) == 0;
    return std::memcmp(stored.bytes, d.bytes, stored.length) == 0;
}

void tag_language(const Id3TagData* tag, char out[3]) {
    if (tag->language[0] == '\0') {
        std::memcpy(out, "eng", 3);
    } else {
        for (int i = 0; i < 3; i++) out[i] = tag->language[i];
    }
}

// Searches in list order, so where several frames could take the description the earliest wins.
// Language and description count just for the ids of is_multi_instance; another frame is found by
// its id alone.
Id3Frame* find_frame(Id3TagData* tag, uint32_t id, const char* language, const Id3String& d) {
    const bool multi = is_multi_instance(id);
    for (Id3Frame* f = tag->frames; f; f = f->next) {
        if (f->frame_id != id) continue;
        if (!multi) return f;
        if (same_language(f->frame_language, language) && description_matches(f->description, d)) return f;
    }
    return nullptr;
}

// A zeroed frame put at the end of the list; null when out of memory (d and x are freed then).
Id3Frame* append_frame(Id3TagData* tag, Id3String* d, Id3String* x) {
    // The frame is already linked when it is returned, with id, language and strings still zero.
    // The caller must fill it in and store d and x itself.
    Id3Frame* f = static_cast<Id3Frame*>(std::calloc(1, sizeof(Id3Frame)));
    if (!f) {
        free_string(d);
        free_string(x);
        return nullptr;
    }
    if (tag->frames_tail) tag->frames_tail->next = f;
    else tag->frames = f;
    tag->frames_tail = f;
    return f;
}

// Takes ownership of d and x. A reused frame gets the new strings; a new one goes to the end.
int put_frame(Id3TagData* tag, uint32_t id, Id3String d, Id3String x) {
    char language[3];
    tag_language(tag, language);
    // A reused frame keeps its place in the list. On -254 append_frame has already freed d and x,
    // so a caller must not free them again.
    Id3Frame* f = find_frame(tag, id, language, d);
    if (!f) {
        f = append_frame(tag, &d, &x);
        if (!f) return -254;
    } else {
        free_string(&f->description);
        free_string(&f->text);
    }
    f->frame_id = id;
    std::memcpy(f->frame_language, language, 3);
    // A frame is written with one encoding byte for both strings, so an empty description has to
    // follow the text's encoding.
    d.encoding = x.encoding;
    f->description = d;
    f->text = x;
    // This calls for an ID3v2 tag. Callers that want the frame stored without that save tag_flags
    // beforehand and put them back.
    tag->tag_flags |= ID3_HAS_CONTENT | ID3_ADD_V2;
    if (x.encoding == ID3_UTF8_TEXT) tag->tag_flags |= ID3_UTF8;
    return 0;
}

// Description and text from single-byte pieces.
int put_single(Id3TagData* tag, uint32_t id, const char* d, size_t dn, const char* x, size_t xn, int encoding) {
    Id3String ds, xs;
    if (!make_single(&ds, d, dn, encoding)) return -254;
    if (!make_single(&xs, x, xn, encoding)) {
        free_string(&ds);
        return -254;
    }
    return put_frame(tag, id, ds, xs);
}

// Latin-1 description and text in the tag's own encoding: UTF-8 in UTF-8 mode, else Latin-1.
int put_latin1(Id3TagData* tag, uint32_t id, const char* d, const char* x) {
    if (!(tag->tag_flags & ID3_UTF8)) return put_single(tag, id, d, std::strlen(d), x, std::strlen(x), ID3_LATIN1);
    size_t dn = 0, xn = 0;
    char* du = latin1_to_utf8(d, &dn);
    char* xu = du ? latin1_to_utf8(x, &xn) : nullptr;
    const int r = xu ? put_single(tag, id, du, dn, xu, xn, ID3_UTF8_TEXT) : -254;
    std::free(du);
    std::free(xu);
    return r;
}

// ---- genres ----

// Genre of a single-byte text: the table name for a known genre (the ID3v1 byte says it all),
// else the text itself and genre Other, which calls for an ID3v2 tag.
int put_genre(Id3TagData* tag, const char* text, bool text_is_utf8) {
    if (!*text) return 0;  // no genre given
    const int g = id3_genre_lookup(text);
    if (g == -1) return -1;
    const uint32_t id = id3_frame_id("TCON");
    // put_frame sets ID3_ADD_V2, which a table genre does not need, so the flags from before the
    // call are kept for that case.
    const uint32_t saved = tag->tag_flags;
    const char* value = g >= 0 ? id3_genre_name(g) : text;
    const int r = text_is_utf8 ? put_single(tag, id, "", 0, value, std::strlen(value), ID3_UTF8_TEXT)
                               : put_latin1(tag, id, "", value);
    if (r != 0) return r;
    if (g >= 0) {
        tag->tag_flags = saved | ID3_HAS_CONTENT;
        tag->genre = g;
    } else {
        tag->tag_flags |= ID3_HAS_CONTENT | ID3_ADD_V2;
        tag->genre = ID3_GENRE_OTHER;
    }
    return 0;
}

// ---- frame setters by id ----

// Exactly four characters from 0-9 and A-Z.
bool parse_frame_id(const char* text, uint32_t* id) {
    if (!text) return false;
    // The id is packed with its first character in the top byte: "TIT2" gives 0x54495432. A
    // shorter text fails at its zero, so text[4] is read after four good characters and not
    // before.
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
        v = (v << 8) | static_cast<unsigned char>(c);
    }
    if (text[4] != '\0') return false;
    *id = v;
    return true;
}

// How a setter's value is shared out over a frame's two strings: Split is description=text, Text
// and Description fill one string and leave the other empty, and Genre is for TCON, whose value
// may name a table genre.
enum class ValueRole { Split, Genre, Text, Description, Unsupported };

// The named ids must be tested before the first letter: TXXX, WXXX, TCON and WFED begin with T or
// W and would otherwise count as plain text. What is left over, such as APIC, cannot be set from a
// string and ends in -255.
ValueRole role_of(uint32_t id) {
    if (id == id3_frame_id("TXXX") || id == id3_frame_id("WXXX") || id == id3_frame_id("COMM"))
        return ValueRole::Split;
    if (id == id3_frame_id("TCON")) return ValueRole::Genre;
    if (id == id3_frame_id("PCST")) return ValueRole::Text;
    if (id == id3_frame_id("USER") || id == id3_frame_id("WFED")) return ValueRole::Description;
    const char first = static_cast<char>(id >> 24);
    if (first == 'T' || first == 'W') return ValueRole::Text;
    return ValueRole::Unsupported;
}

int set_frame_single(Id3TagData* tag, uint32_t id, const char* value, int encoding) {
    const size_t n = std::strlen(value);
    switch (role_of(id)) {
        case ValueRole::Split: {
            const char* eq = std::strchr(value, '=');
            if (!eq) return -7;
            // Cut at the first equals sign: "mood=a=b" has n = 8 and dn = 4, which gives the
            // description "mood" and the three-character text "a=b".
            const size_t dn = static_cast<size_t>(eq - value);
            return put_single(tag, id, value, dn, eq + 1, n - dn - 1, encoding);
        }
        case ValueRole::Genre:
            return put_genre(tag, value, encoding == ID3_UTF8_TEXT);
        case ValueRole::Text:
            return put_single(tag, id, "", 0, value, n, encoding);
        case ValueRole::Description:
            return put_single(tag, id, value, n, "", 0, encoding);
        case ValueRole::Unsupported:
            break;
    }
    return -255;
}

// units: the value after its BOM, in native order, n units.
int set_frame_wide(Id3TagData* tag, uint32_t id, const char16_t* units, size_t n) {
    Id3String d, x;
    switch (role_of(id)) {
        case ValueRole::Split: {
            size_t eq = 0;
            while (eq < n && units[eq] != u'=') eq++;
            if (eq == n) return -7;
            // Each part gets its own BOM; an empty description stays empty.
            if (eq == 0) d = Id3String{ nullptr, nullptr, 0, ID3_UTF16 };
            else if (!make_wide(&d, units, eq)) return -254;
            if (!make_wide(&x, units + eq + 1, n - eq - 1)) {
                free_string(&d);
                return -254;
            }
            return put_frame(tag, id, d, x);
        }
        case ValueRole::Genre: {
            // Genres are looked up as single-byte text, so a value of small units is narrowed and
            // takes the same path as Latin-1. One unit above 254 makes it free text, stored as
            // UTF-16 with the genre Other.
            bool narrow = true;
            for (size_t i = 0; i < n; i++)
                if (units[i] > 254) narrow = false;
            if (narrow) {
                char* latin = static_cast<char*>(std::malloc(n + 1));
                if (!latin) return -254;
                for (size_t i = 0; i < n; i++) latin[i] = static_cast<char>(units[i]);
                latin[n] = '\0';
                const int r = put_genre(tag, latin, false);
                std::free(latin);
                return r;
            }
            d = Id3String{ nullptr, nullptr, 0, ID3_UTF16 };
            if (!make_wide(&x, units, n)) return -254;
            const int r = put_frame(tag, id, d, x);
            if (r == 0) tag->genre = ID3_GENRE_OTHER;
            return r;
        }
        case ValueRole::Text:
            d = Id3String{ nullptr, nullptr, 0, ID3_UTF16 };
            if (!make_wide(&x, units, n)) return -254;
            return put_frame(tag, id, d, x);
        case ValueRole::Description:
            if (!make_wide(&d, units, n)) return -254;
            x = Id3String{ nullptr, nullptr, 0, ID3_UTF16 };
            return put_frame(tag, id, d, x);
        case ValueRole::Unsupported:
            break;
    }
    return -255;
}

int set_frame_from_utf16(Id3TagData* tag, uint32_t id, const char16_t* value) {
    size_t n = 0;
    char16_t* units = native_units(value, &n);
    if (!units) return -254;
    const int r = set_frame_wide(tag, id, units, n);
    std::free(units);
    return r;
}

// ---- simple setters ----

// ID3v1 text field plus its frame; the frame alone does not call for an ID3v2 tag.
int set_v1_text(EncoderParams* h, char* Id3TagData::*field, uint32_t id, const char* text) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag || !text || !*text) return 0;
    const size_t n = std::strlen(text);
    // The copy is made before the frame is touched, and the old field is freed after the frame is
    // stored, so a failure returns with the old field still in place.
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return -254;
    std::memcpy(copy, text, n + 1);
    const uint32_t saved = tag->tag_flags;
    const int r = put_latin1(tag, id, "", text);
    if (r != 0) {
        std::free(copy);
        return r;
    }
    std::free(tag->*field);
    tag->*field = copy;
    // Undoes the ID3_ADD_V2 of put_frame. Unless another call has asked for ID3v2, the writer then
    // makes that tag just when a text is too long for its ID3v1 field.
    tag->tag_flags = saved | ID3_HAS_CONTENT;
    return 0;
}

// strtol held to the int range.
int parse_int(const char* text) {
    // Reading stops after the number: "5/12" gives 5, and a text without a number gives 0. Where
    // long is wider than int, a plain cast could turn 4294967297 into 1.
    long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) v = INT_MAX;
    if (v < INT_MIN) v = INT_MIN;
    return static_cast<int>(v);
}

// Also takes a half-built picture: calloc left its missing parts null, and free ignores null.
void free_picture(Id3Picture* p) {
    std::free(p->mime);
    free_string(&p->description);
    std::free(p->data);
    std::free(p);
}

// A stored string of n units: bytes for the single-byte encodings, units behind a BOM for UTF-16.
bool make_string(Id3String* out, int encoding, const void* s, size_t n) {
    // n counts units, not bytes. An empty UTF-16 string is stored without a BOM, which the writer
    // adds; make_wide would give it length 1, and description_matches would no longer see it as
    // empty.
    if (encoding == ID3_UTF16) {
        if (n == 0) {
            *out = Id3String{ nullptr, nullptr, 0, ID3_UTF16 };
            return true;
        }
        return make_wide(out, static_cast<const char16_t*>(s), n);
    }
    return make_single(out, static_cast<const char*>(s), n, encoding);
}

void free_raw_frames(Id3TagData* tag) {
    for (Id3RawFrame* f = tag->raw_frames; f;) {
        Id3RawFrame* next = f->next;
        std::free(f->body);
        std::free(f);
        f = next;
    }
    tag->raw_frames = tag->raw_frames_tail = nullptr;
}

void release_tag(Id3TagData* tag) {
    free_raw_frames(tag);
    for (Id3Picture* p = tag->pictures; p;) {
        Id3Picture* next = p->next;
        free_picture(p);
        p = next;
    }
    std::free(tag->title);
    std::free(tag->artist);
    std::free(tag->album);
    std::free(tag->comment);
    std::free(tag->art_data);
    for (Id3Frame* f = tag->frames; f;) {
        Id3Frame* next = f->next;
        free_string(&f->description);
        free_string(&f->text);
        std::free(f);
        f = next;
    }
    *tag = Id3TagData{};
}

// A fresh tag: nothing set, no genre, default padding, and the encoder-settings frame (which by
// itself calls for no ID3v2 tag).
void reset_tag(Id3TagData* tag) {
    // Releasing wipes the whole struct, so the defaults have to be set after it. The padding
    // counts only once ID3_PAD_V2 is set, since id3_v2_size tests that flag.
    release_tag(tag);
    tag->genre = ID3_GENRE_NONE;
    tag->pad_size = 128;
    tag->ready = 1;
    char settings[256];
    const char* word = enc_get_build_word();
    if (word && *word)
        std::snprintf(settings, sizeof settings, "VORN %s version %s (%s)", word, enc_get_long_version(),
                      enc_get_project_address());
    else
        std::snprintf(settings, sizeof settings, "VORN version %s (%s)", enc_get_long_version(),
                      enc_get_project_address());
    // Stored without changing the flags. While ID3_HAS_CONTENT is missing the stream writers put
    // out nothing, so this frame alone does not produce a tag.
    id3_put_tag_text_frame(tag, id3_frame_id("TSSE"), settings);
}

// A deep copy of a stored string. False when memory runs out (out is then empty).
bool copy_string(Id3String* out, const Id3String& in) {
    *out = in;
    // The assignment copied the source's pointers too; they are cleared at once, so that a failure
    // here cannot lead to the source's blocks being freed through the copy.
    out->bytes = nullptr;
    out->units = nullptr;
    if (in.bytes != nullptr) {
        out->bytes = static_cast<char*>(std::malloc(size_t(in.length) + 1));
        if (out->bytes == nullptr) return false;
        std::memcpy(out->bytes, in.bytes, size_t(in.length) + 1);
    }
    if (in.units != nullptr) {
        out->units = static_cast<char16_t*>(std::malloc((size_t(in.length) + 1) * sizeof(char16_t)));
        if (out->units == nullptr) return false;
        std::memcpy(out->units, in.units, (size_t(in.length) + 1) * sizeof(char16_t));
    }
    return true;
}

bool copy_text(char** out, const char* in) {
    *out = nullptr;
    if (in == nullptr) return true;
    const size_t n = std::strlen(in) + 1;
    *out = static_cast<char*>(std::malloc(n));
    if (*out == nullptr) return false;
    std::memcpy(*out, in, n);
    return true;
}

// malloc(0) may return null, which would look like a lack of memory, so an empty block asks for
// one byte. A null source is a success and stays null.
bool copy_bytes(unsigned char** out, const unsigned char* in, size_t n) {
    *out = nullptr;
    if (in == nullptr) return true;
    *out = static_cast<unsigned char*>(std::malloc(n > 0 ? n : 1));
    if (*out == nullptr) return false;
    if (n > 0) std::memcpy(*out, in, n);
    return true;
}

}  // namespace

int id3_copy_tag(Id3TagData* dst, const Id3TagData* src) {
    // dst is freed before src is read, so the two must be different tags.
    release_tag(dst);
    *dst = *src;
    // Nothing of the source is shared: every block is copied (or left empty if memory runs out).
    dst->title = dst->artist = dst->album = dst->comment = nullptr;
    // The pointers and list ends are cleared before the first copy can fail; release_tag below
    // would otherwise free memory that src still owns.
    dst->art_data = nullptr;
    dst->frames = dst->frames_tail = nullptr;
    dst->pictures = dst->pictures_tail = nullptr;
    dst->raw_frames = dst->raw_frames_tail = nullptr;
    bool ok = copy_text(&dst->title, src->title) && copy_text(&dst->artist, src->artist) &&
              copy_text(&dst->album, src->album) && copy_text(&dst->comment, src->comment) &&
              copy_bytes(&dst->art_data, src->art_data, src->art_size);
    for (const Id3Frame* f = src->frames; ok && f != nullptr; f = f->next) {
        auto* c = static_cast<Id3Frame*>(std::calloc(1, sizeof(Id3Frame)));
        if (c == nullptr) {
            ok = false;
            break;
        }
        *c = *f;
        c->next = nullptr;
        c->description = Id3String{};
        c->text = Id3String{};
        // The node is linked while its strings are still empty, so if copying them fails
        // release_tag finds it in the list and frees it.
        if (dst->frames_tail) dst->frames_tail->next = c;
        else dst->frames = c;
        dst->frames_tail = c;
        ok = copy_string(&c->description, f->description) && copy_string(&c->text, f->text);
    }
    for (const Id3Picture* p = src->pictures; ok && p != nullptr; p = p->next) {
        auto* c = static_cast<Id3Picture*>(std::calloc(1, sizeof(Id3Picture)));
        if (c == nullptr) {
            ok = false;
            break;
        }
        *c = *p;
        c->next = nullptr;
        c->mime = nullptr;
        c->description = Id3String{};
        c->data = nullptr;
        if (dst->pictures_tail) dst->pictures_tail->next = c;
        else dst->pictures = c;
        dst->pictures_tail = c;
        ok = copy_text(&c->mime, p->mime) && copy_string(&c->description, p->description) &&
             copy_bytes(&c->data, p->data, p->size);
    }
    for (const Id3RawFrame* f = src->raw_frames; ok && f != nullptr; f = f->next)
        ok = id3_add_carried_raw(dst, f->frame_id, f->body, f->size) == 0;
    if (ok) return 0;
    release_tag(dst);
    return -254;
}

// The way in for setters and writers: checks the handle and sets the tag up on first use, so no
// separate start call is needed. A bad handle gives null, which the setters turn into a return of
// 0 without doing anything.
Id3TagData* id3_tag_of(EncoderParams* h) {
    if (!valid_handle(h)) return nullptr;
    Id3TagData* tag = &h->state->id3;
    if (!tag->ready) reset_tag(tag);
    return tag;
}

int id3_put_tag_text_frame(Id3TagData* tag, uint32_t frame_id, const char* text) {
    // TSSE and TLEN go through here and must not by themselves call for an ID3v2 tag. Putting the
    // flags back loses no ID3_UTF8, since put_latin1 stores UTF-8 only when that flag is set
    // already.
    const uint32_t saved = tag->tag_flags;
    const int r = put_latin1(tag, frame_id, "", text);
    tag->tag_flags = saved;
    return r;
}

int id3_put_tag_comment(Id3TagData* tag, const char* description, const char* text) {
    // Matched by its exact description: the setters' rule would take over a comment without one.
    const int encoding = (tag->tag_flags & ID3_UTF8) ? ID3_UTF8_TEXT : ID3_LATIN1;
    const size_t dn = std::strlen(description);
    Id3Frame* f = tag->frames;
    // The language is fixed to "eng" whatever the tag's own is. id3_stream_v2 renders twice, to
    // measure and to write, and the second pass must find the first one's comment and replace it,
    // not add another.
    for (; f; f = f->next)
        if (f->frame_id == id3_frame_id("COMM") && same_language(f->frame_language, "eng") &&
            f->description.encoding != ID3_UTF16 && f->description.length == dn &&
            (dn == 0 || std::memcmp(f->description.bytes, description, dn) == 0))
            break;
    Id3String d, x;
    // Both strings are built before the old ones are freed, so running out of memory leaves the
    // stored comment as it was.
    if (!make_single(&d, description, dn, encoding)) return -254;
    if (!make_single(&x, text, std::strlen(text), encoding)) {
        free_string(&d);
        return -254;
    }
    if (!f) {
        f = append_frame(tag, &d, &x);
        if (!f) return -254;
        f->frame_id = id3_frame_id("COMM");
        std::memcpy(f->frame_language, "eng", 3);
    } else {
        free_string(&f->description);
        free_string(&f->text);
    }
    f->description = d;
    f->text = x;
    return 0;
}

int id3_add_carried_frame(Id3TagData* tag, uint32_t frame_id, int encoding, const void* description,
                          size_t description_units, const void* text, size_t text_units) {
    // Appends without a search, so carried frames with the same id and description stay side by
    // side, where put_frame would replace one by the other. The counts are bytes for the
    // single-byte encodings and 16-bit units without BOM for UTF-16.
    Id3String d, x;
    if (!make_string(&d, encoding, description, description_units)) return -254;
    if (!make_string(&x, encoding, text, text_units)) {
        free_string(&d);
        return -254;
    }
    Id3Frame* f = append_frame(tag, &d, &x);
    if (!f) return -254;
    f->frame_id = frame_id;
    tag_language(tag, f->frame_language);
    f->description = d;
    f->text = x;
    f->carried = 1;
    tag->tag_flags |= ID3_HAS_CONTENT | ID3_ADD_V2;
    if (encoding == ID3_UTF8_TEXT) tag->tag_flags |= ID3_UTF8;
    return 0;
}

int id3_add_carried_picture(Id3TagData* tag, uint32_t picture_type, const char* mime, int encoding,
                            const void* description, size_t description_units, const void* data, size_t size) {
    if (size > MAX_PICTURE_BYTES) return -1;
    Id3Picture* p = static_cast<Id3Picture*>(std::calloc(1, sizeof(Id3Picture)));
    if (!p) return -254;
    const size_t mime_len = std::strlen(mime);
    p->mime = static_cast<char*>(std::malloc(mime_len + 1));
    p->data = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    // Whichever step fails, free_picture clears up, and the tag has not been changed yet.
    if (!p->mime || !p->data || !make_string(&p->description, encoding, description, description_units)) {
        free_picture(p);
        return -254;
    }
    std::memcpy(p->mime, mime, mime_len + 1);
    if (size) std::memcpy(p->data, data, size);
    p->size = static_cast<uint32_t>(size);
    p->picture_type = picture_type;
    if (tag->pictures_tail) tag->pictures_tail->next = p;
    else tag->pictures = p;
    tag->pictures_tail = p;
    tag->tag_flags |= ID3_HAS_CONTENT | ID3_ADD_V2;
    return 0;
}

// The body is written behind a new header without conversion, so it must already have the layout
// of the tag version that goes out.
int id3_add_carried_raw(Id3TagData* tag, uint32_t frame_id, const void* body, size_t size) {
    if (size > MAX_PICTURE_BYTES) return -1;
    Id3RawFrame* f = static_cast<Id3RawFrame*>(std::calloc(1, sizeof(Id3RawFrame)));
    if (!f) return -254;
    f->body = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (!f->body) {
        std::free(f);
        return -254;
    }
    if (size) std::memcpy(f->body, body, size);
    f->frame_id = frame_id;
    f->size = static_cast<uint32_t>(size);
    if (tag->raw_frames_tail) tag->raw_frames_tail->next = f;
    else tag->raw_frames = f;
    tag->raw_frames_tail = f;
    tag->tag_flags |= ID3_HAS_CONTENT | ID3_ADD_V2;
    return 0;
}

void id3_remove_frames(Id3TagData* tag, bool (*drop)(const Id3Frame* f, void* context), void* context) {
    // The kept frames are relinked in their old order. drop sees a frame that is still whole and
    // must not change the list itself. With no frame kept both ends are null, which append_frame
    // takes as an empty list.
    Id3Frame* kept = nullptr;
    Id3Frame* tail = nullptr;
    for (Id3Frame* f = tag->frames; f;) {
        Id3Frame* next = f->next;
        if (drop(f, context)) {
            free_string(&f->description);
            free_string(&f->text);
            std::free(f);
        } else {
            f->next = nullptr;
            if (tail) tail->next = f;
            else kept = f;
            tail = f;
        }
        f = next;
    }
    tag->frames = kept;
    tag->frames_tail = tail;
}

// Frames without the carried mark and the picture in art_data stay, and so do the flags: a tag
// that called for ID3v2 because of its carried parts still does afterwards.
void id3_remove_carried(Id3TagData* tag) {
    free_raw_frames(tag);
    id3_remove_frames(tag, [](const Id3Frame* f, void*) { return f->carried != 0; }, nullptr);
    for (Id3Picture* p = tag->pictures; p;) {
        Id3Picture* next = p->next;
        free_picture(p);
        p = next;
    }
    tag->pictures = tag->pictures_tail = nullptr;
}

void id3_release(EncoderState* st) {
    if (st) release_tag(&st->id3);
}

extern "C" {

void id3_reset(EncoderParams* h) {
    if (valid_handle(h)) reset_tag(&h->state->id3);
}

void id3_force_v2(EncoderParams* h) {
    if (Id3TagData* tag = id3_tag_of(h)) tag->tag_flags = (tag->tag_flags & ~ID3_V1_ONLY) | ID3_ADD_V2;
}

// ID3_UTF8 makes the writer choose ID3v2.4 and the simple setters store UTF-8. Frames stored
// earlier are not converted and keep their own encoding.
void id3_v2_utf8(EncoderParams* h) {
    if (Id3TagData* tag = id3_tag_of(h)) tag->tag_flags = (tag->tag_flags & ~ID3_V1_ONLY) | ID3_ADD_V2 | ID3_UTF8;
}

// Clears both flags that ask for ID3v2, so an earlier id3_force_v2 or id3_only_v2 no longer
// counts.
void id3_only_v1(EncoderParams* h) {
    if (Id3TagData* tag = id3_tag_of(h))
        tag->tag_flags = (tag->tag_flags & ~(ID3_ADD_V2 | ID3_V2_ONLY)) | ID3_V1_ONLY;
}

// ID3_ADD_V2 is not needed as well: the writer takes either flag as a call for the tag.
void id3_only_v2(EncoderParams* h) {
    if (Id3TagData* tag = id3_tag_of(h)) tag->tag_flags = (tag->tag_flags & ~ID3_V1_ONLY) | ID3_V2_ONLY;
}

// Space filling makes sense only with an ID3v1 tag, so ID3_V2_ONLY is dropped. It shows in fields
// shorter than their width, which are otherwise filled with zeros.
void id3_pad_v1_spaces(EncoderParams* h) {
    if (Id3TagData* tag = id3_tag_of(h)) tag->tag_flags = (tag->tag_flags & ~ID3_V2_ONLY) | ID3_SPACE_V1;
}

void id3_pad_v2_default(EncoderParams* h) { id3_set_pad_size(h, 128); }

void id3_set_pad_size(EncoderParams* h, size_t n) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag) return;
    // A negative count handed through the unsigned parameter means no padding; the tag's size
    // field bounds the rest.
    if (n > SIZE_MAX / 2) n = 0;
    if (n > ID3V2_MAX_BODY) n = ID3V2_MAX_BODY;
    tag->tag_flags = (tag->tag_flags & ~ID3_V1_ONLY) | ID3_ADD_V2 | ID3_PAD_V2;
    tag->pad_size = static_cast<int32_t>(n);
}

int id3_set_title(EncoderParams* h, const char* text) {
    return set_v1_text(h, &Id3TagData::title, id3_frame_id("TIT2"), text);
}

int id3_set_artist(EncoderParams* h, const char* text) {
    return set_v1_text(h, &Id3TagData::artist, id3_frame_id("TPE1"), text);
}

int id3_set_album(EncoderParams* h, const char* text) {
    return set_v1_text(h, &Id3TagData::album, id3_frame_id("TALB"), text);
}

int id3_set_comment(EncoderParams* h, const char* text) {
    return set_v1_text(h, &Id3TagData::comment, id3_frame_id("COMM"), text);
}

int id3_set_comment_ucs2(EncoderParams* h, const char16_t* description, const char16_t* text) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag || !text) return tag ? -1 : 0;
    // The BOM decides before anything else is read: the text may not be UTF-16 at all.
    if (!has_bom(text) || (description && !has_bom(description))) return -3;
    size_t dn = 0, xn = 0;
    char16_t* du = description ? native_units(description, &dn) : nullptr;
    char16_t* xu = native_units(text, &xn);
    int r = -254;
    Id3String d, x;
    if (xu && (du || !description)) {
        // dn is 0 both for a null description and for one that is a BOM alone; the description is
        // then stored empty, without a BOM.
        if (dn == 0) {
            d = Id3String{ nullptr, nullptr, 0, ID3_UTF16 };
            if (make_wide(&x, xu, xn)) r = put_frame(tag, id3_frame_id("COMM"), d, x);
        } else if (make_wide(&d, du, dn)) {
            // put_frame takes d and x over whatever it returns, so d is freed here just when x
            // could not be made.
            if (make_wide(&x, xu, xn)) r = put_frame(tag, id3_frame_id("COMM"), d, x);
            else free_string(&d);
        }
    }
    std::free(du);
    std::free(xu);
    return r;
}

int id3_set_year(EncoderParams* h, const char* text) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag || !text || !*text) return 0;
    // The frame keeps the text as given while ID3v1 gets at most four digits: "12345" is stored
    // whole in TYER, and year becomes 9999. A text without a positive number changes the frame but
    // neither year nor ID3_HAS_CONTENT.
    const uint32_t saved = tag->tag_flags;
    const int r = put_latin1(tag, id3_frame_id("TYER"), "", text);
    if (r != 0) return r;
    tag->tag_flags = saved;
    int y = parse_int(text);
    if (y > 9999) y = 9999;
    if (y > 0) {
        tag->year = y;
        tag->tag_flags |= ID3_HAS_CONTENT;
    }
    return 0;
}

int id3_set_track(EncoderParams* h, const char* text) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag || !text || !*text) return 0;
    const uint32_t saved = tag->tag_flags;
    const int r = put_latin1(tag, id3_frame_id("TRCK"), "", text);
    if (r != 0) return r;
    tag->tag_flags = saved;
    int result = 0;
    const int n = parse_int(text);
    // The number must fit the single byte of ID3v1.1, where 0 means no track. "300" therefore goes
    // into TRCK alone and calls for an ID3v2 tag; the -1 tells this and does not mean that nothing
    // was stored.
    if (n >= 1 && n <= 255) {
        tag->track = n;
        tag->tag_flags |= ID3_HAS_CONTENT;
    } else {
        tag->tag_flags |= ID3_HAS_CONTENT | ID3_ADD_V2;
        result = -1;
    }
    // A total ("5/12") has no place in ID3v1.
    if (std::strchr(text, '/')) tag->tag_flags |= ID3_HAS_CONTENT | ID3_ADD_V2;
    return result;
}

int id3_set_genre(EncoderParams* h, const char* text) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag || !text || !*text) return 0;
    return put_genre(tag, text, false);
}

int id3_set_picture(EncoderParams* h, const void* data, size_t size) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag) return 0;
    if (!data) {
        std::free(tag->art_data);
        tag->art_data = nullptr;
        tag->art_size = 0;
        tag->art_type = 0;
        return 0;
    }
    const unsigned char* b = static_cast<const unsigned char*>(data);
    // The type comes from the first bytes: FF D8 is JPEG, 89 and the letters PNG are PNG, GIF8
    // covers GIF87a and GIF89a. The test for short input stands before the four-byte compares.
    // Refused data leaves the old picture in place.
    int type;
    if (size > 2 && b[0] == 0xFF && b[1] == 0xD8) type = 1;
    else if (size < 5) return -1;
    else if (b[0] == 0x89 && std::memcmp(b + 1, "PNG", 3) == 0) type = 2;
    else if (std::memcmp(b, "GIF8", 4) == 0) type = 3;
    else return -1;
    // The 24 bytes taken off in MAX_PICTURE_BYTES are the frame header (10), the encoding, picture
    // type and two terminators (4) and "image/jpeg" (10).
    if (size > MAX_PICTURE_BYTES) return -1;

    std::free(tag->art_data);
    tag->art_data = static_cast<unsigned char*>(std::malloc(size));
    if (!tag->art_data) {
        tag->art_size = 0;
        tag->art_type = 0;
        return -254;
    }
    std::memcpy(tag->art_data, b, size);
    tag->art_size = static_cast<uint32_t>(size);
    tag->art_type = type;
    tag->tag_flags = (tag->tag_flags & ~ID3_V1_ONLY) | ID3_HAS_CONTENT | ID3_ADD_V2;
    return 0;
}

int id3_set_frame(EncoderParams* h, const char* id, const char* value) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag) return 0;
    uint32_t fid;
    if (!value || !parse_frame_id(id, &fid)) return -1;
    return set_frame_single(tag, fid, value, ID3_LATIN1);
}

int id3_set_frame_utf8(EncoderParams* h, const char* id, const char* value) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag) return 0;
    uint32_t fid;
    // Malformed UTF-8 would make the whole tag unreadable, so it is refused.
    if (!value || !parse_frame_id(id, &fid) || !valid_utf8(value)) return -1;
    return set_frame_single(tag, fid, value, ID3_UTF8_TEXT);
}

int id3_set_frame_ucs2(EncoderParams* h, const char* id, const char16_t* value) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag) return 0;
    if (!value) return -1;
    // Tested before the value is walked: without a BOM the text may not be UTF-16, and the search
    // for a 16-bit zero could run past its end.
    if (!has_bom(value)) return -3;
    uint32_t fid;
    if (!parse_frame_id(id, &fid)) return -1;
    return set_frame_from_utf16(tag, fid, value);
}

int id3_set_field(EncoderParams* h, const char* text) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag) return 0;
    // The length test comes before text[4] is read. "TIT2=" passes with length 5 and hands on an
    // empty value.
    if (!text || std::strlen(text) <= 4 || text[4] != '=') return -1;
    const char id[5] = { text[0], text[1], text[2], text[3], '\0' };
    return id3_set_frame(h, id, text + 5);
}

int id3_set_field_ucs2(EncoderParams* h, const char16_t* text) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag) return 0;
    if (!text) return -1;
    if (!has_bom(text)) return -3;
    size_t n = 0;
    char16_t* units = native_units(text, &n);
    if (!units) return -254;
    int r = -1;
    // units has lost its BOM, so the id is at 0 to 3, the equals sign at 4 and the value from 5
    // on, with n - 5 units, which may be none.
    if (n > 4 && units[4] == u'=') {
        char id[5] = {};
        bool ascii = true;
        for (int i = 0; i < 4; i++) {
            // The cast below keeps the low byte alone: U+0154 would turn into 0x54, the letter T,
            // and pass as part of an id.
            if (units[i] > 0x7F) ascii = false;
            id[i] = static_cast<char>(units[i]);
        }
        uint32_t fid;
        if (ascii && parse_frame_id(id, &fid)) r = set_frame_wide(tag, fid, units + 5, n - 5);
    }
    std::free(units);
    return r;
}

}  // extern "C"
