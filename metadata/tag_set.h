// The tags an input file carries, in the one neutral form every reader delivers and the ID3
// mapping (tag_mapping.h) reads: named text fields, pictures, and a raw ID3v2 tag to carry byte
// for byte. Field names are those of Vorbis comments (TITLE, ARTIST, TRACKNUMBER, ...); a name
// given several times carries several values, in order.
#pragma once
#include <cstddef>
#include <cstdint>

struct TagText {
    char* name;   // ASCII, upper case
    char* value;  // UTF-8, NUL-terminated
};

struct TagPicture {
    uint32_t type;      // picture type as ID3 and FLAC number it (3 = front cover)
    char* mime;         // "image/jpeg", ...
    char* description;  // UTF-8
    unsigned char* data;
    uint32_t size;
};

// A frame of an input's ID3v2 tag that has no field of its own here (PRIV, WOAR, TBPM, ...):
// its body as the frame holds it once unsynchronisation and the frame's header additions are
// undone, to be carried into the output's tag where its layout is valid there.
struct TagRawFrame {
    uint32_t id;      // four ASCII characters, big-endian
    uint32_t version; // ID3v2 major version of the tag it came from (3 or 4)
    unsigned char* body;
    uint32_t size;
};

struct TagSet {
    TagText* texts;
    uint32_t text_count;
    uint32_t text_capacity;
    TagPicture* pictures;
    uint32_t picture_count;
    uint32_t picture_capacity;
    unsigned char* raw_id3v2;  // a whole ID3v2 tag, header included; carried unchanged
    size_t raw_id3v2_size;
    TagRawFrame* frames;
    uint32_t frame_count;
    uint32_t frame_capacity;
};

// All return 0, -1 for a bad argument or -254 when memory runs out (the set is unchanged then).
// A value is taken as UTF-8 where it is valid and as Latin-1 otherwise; it ends at a NUL byte.
int tag_set_add_text(TagSet* set, const char* name, const char* value, size_t value_bytes);
int tag_set_add_picture(TagSet* set, uint32_t type, const char* mime, const char* description, const void* data,
                        size_t size);
int tag_set_add_frame(TagSet* set, uint32_t id, uint32_t version, const void* body, size_t size);
int tag_set_set_raw_id3v2(TagSet* set, const void* data, size_t size);
// Values of a name (compared without regard to case).
uint32_t tag_set_count(const TagSet* set, const char* name);
const char* tag_set_value(const TagSet* set, const char* name, uint32_t nth);
bool tag_set_empty(const TagSet* set);
// Frees everything and leaves an empty set.
void tag_set_release(TagSet* set);
