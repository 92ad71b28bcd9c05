// The neutral tag record of the input readers.
#include "metadata/tag_set.h"

#include <cstdlib>
#include <cstring>

#include "metadata/utf8.h"

namespace {

// Far beyond any real tag; keeps every size in 32 bits.
constexpr size_t MAX_FIELD_BYTES = 0x0FFFFFFF;
// Bounds each array on its own. Capacities double from 8 and reach exactly this number, so the
// doubling in grow cannot overflow 32 bits.
constexpr uint32_t MAX_ENTRIES = 1u << 20;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The loop ends with the shorter name. The last comparison then holds only if both have ended, so
// a name does not match a longer one that starts with it.
bool same_name(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (upper(*a) != upper(*b)) return false;
    return *a == *b;
}

char* copy_text(const char* s) {
    const size_t n = std::strlen(s);
    char* p = static_cast<char*>(std::malloc(n + 1));
    if (p) std::memcpy(p, s, n + 1);
    return p;
}

// The value up to its first NUL, as UTF-8: kept when it is valid, else read as Latin-1.
char* utf8_value(const char* value, size_t n) {
    const void* nul = std::memchr(value, 0, n);
    if (nul) n = static_cast<size_t>(static_cast<const char*>(nul) - value);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, value, n);
    copy[n] = '\0';
    const unsigned char* s = reinterpret_cast<const unsigned char*>(copy);
    size_t i = 0;
    // Stops at the first bad sequence. One is enough to have the whole value read as Latin-1, not
    // just the part after it.
    while (i < n) {
        const size_t len = utf8_sequence_length(s + i);
        if (len == 0) break;
        i += len;
    }
    if (i == n) return copy;
    // A Latin-1 character takes at most two bytes in UTF-8, so twice the length and a NUL suffice.
    // E9 becomes C3 A9.
    char* out = static_cast<char*>(std::malloc(2 * n + 1));
    if (out) {
        size_t k = 0;
        for (i = 0; i < n; i++) {
            const unsigned char c = s[i];
            if (c < 0x80) {
                out[k++] = static_cast<char>(c);
            } else {
                out[k++] = static_cast<char>(0xC0 | (c >> 6));
                out[k++] = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        out[k] = '\0';
    }
    std::free(copy);
    return out;
}

// Makes room for one more entry and must be called before writing at index count. On failure the
// old array and its capacity stay valid, since both are replaced only after realloc has succeeded.
template <typename T>
bool grow(T** items, uint32_t count, uint32_t* capacity) {
    if (count < *capacity) return true;
    if (count >= MAX_ENTRIES) return false;
    const uint32_t want = *capacity ? *capacity * 2 : 8;
    T* grown = static_cast<T*>(std::realloc(*items, want * sizeof(T)));
    if (!grown) return false;
    *items = grown;
    *capacity = want;
    return true;
}

}  // namespace

// Returns -1 for unusable arguments and -254 when memory runs out. The set takes its own copies,
// and the count rises only when both exist, so a failed call adds no entry. An empty value is
// allowed, an empty name is not.
int tag_set_add_text(TagSet* set, const char* name, const char* value, size_t value_bytes) {
    if (!set || !name || !*name || (!value && value_bytes)) return -1;
    if (value_bytes > MAX_FIELD_BYTES) return -1;
    if (!grow(&set->texts, set->text_count, &set->text_capacity)) return -254;
    char* n = copy_text(name);
    char* v = n ? utf8_value(value ? value : "", value_bytes) : nullptr;
    if (!v) {
        std::free(n);
        return -254;
    }
    // Names are stored in upper case; the table in user_frames of the tag mapping compares them
    // exactly and depends on this.
    for (char* p = n; *p; p++) *p = upper(*p);
    set->texts[set->text_count++] = TagText{ n, v };
    return 0;
}

int tag_set_add_picture(TagSet* set, uint32_t type, const char* mime, const char* description, const void* data,
                        size_t size) {
    if (!set || !mime || (!data && size) || size > MAX_FIELD_BYTES) return -1;
    if (!grow(&set->pictures, set->picture_count, &set->picture_capacity)) return -254;
    const char* d = description ? description : "";
    // All three copies are attempted before any is checked. Since free accepts null, one branch
    // can release whichever succeeded.
    TagPicture p{ type, copy_text(mime), utf8_value(d, std::strlen(d)),
                  static_cast<unsigned char*>(std::malloc(size ? size : 1)), static_cast<uint32_t>(size) };
    if (!p.mime || !p.description || !p.data) {
        std::free(p.mime);
        std::free(p.description);
        std::free(p.data);
        return -254;
    }
    if (size) std::memcpy(p.data, data, size);
    set->pictures[set->picture_count++] = p;
    return 0;
}

int tag_set_add_frame(TagSet* set, uint32_t id, uint32_t version, const void* body, size_t size) {
    if (!set || (!body && size) || size > MAX_FIELD_BYTES) return -1;
    if (!grow(&set->frames, set->frame_count, &set->frame_capacity)) return -254;
    // An empty body still gets one byte, because malloc(0) may return null and would be taken for
    // lack of memory.
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(size ? size : 1));
    if (!copy) return -254;
    if (size) std::memcpy(copy, body, size);
    set->frames[set->frame_count++] = TagRawFrame{ id, version, copy, static_cast<uint32_t>(size) };
    return 0;
}

// A set has one raw tag, so a second call replaces the first. The old copy is freed only after the
// new one is made, which leaves it in place when memory runs out.
int tag_set_set_raw_id3v2(TagSet* set, const void* data, size_t size) {
    if (!set || !data || size == 0) return -1;
    unsigned char* copy = static_cast<unsigned char*>(std::malloc(size));
    if (!copy) return -254;
    std::memcpy(copy, data, size);
    std::free(set->raw_id3v2);
    set->raw_id3v2 = copy;
    set->raw_id3v2_size = size;
    return 0;
}

uint32_t tag_set_count(const TagSet* set, const char* name) {
    uint32_t n = 0;
    if (set && name)
        for (uint32_t i = 0; i < set->text_count; i++) n += same_name(set->texts[i].name, name);
    return n;
}

const char* tag_set_value(const TagSet* set, const char* name, uint32_t nth) {
    if (!set || !name) return nullptr;
    for (uint32_t i = 0; i < set->text_count; i++)
        if (same_name(set->texts[i].name, name) && nth-- == 0) return set->texts[i].value;
    return nullptr;
}

// A raw ID3v2 tag alone makes a set count as not empty, though tag_mapping_apply has nothing to
// map in it.
bool tag_set_empty(const TagSet* set) {
    return !set || (set->text_count == 0 && set->picture_count == 0 && set->raw_id3v2_size == 0 &&
                     set->frame_count == 0);
}

// Frees the contents but not the TagSet itself. Resetting it to its initial state leaves no stale
// pointers or counts behind, so a second release finds nothing to free.
void tag_set_release(TagSet* set) {
    if (!set) return;
    for (uint32_t i = 0; i < set->text_count; i++) {
        std::free(set->texts[i].name);
        std::free(set->texts[i].value);
    }
    for (uint32_t i = 0; i < set->picture_count; i++) {
        std::free(set->pictures[i].mime);
        std::free(set->pictures[i].description);
        std::free(set->pictures[i].data);
    }
    for (uint32_t i = 0; i < set->frame_count; i++) std::free(set->frames[i].body);
    std::free(set->texts);
    std::free(set->pictures);
    std::free(set->frames);
    std::free(set->raw_id3v2);
    *set = TagSet{};
}
