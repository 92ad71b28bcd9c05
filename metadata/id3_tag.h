// The ID3 tag description carried by each encoder handle, and the library-internal parts of the
// tag code. The public setters and writers are declared in encoder/vorn.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "encoder/vorn.h"

struct EncoderState;

// tag_flags bits.
constexpr uint32_t ID3_HAS_CONTENT = 0x01;
constexpr uint32_t ID3_ADD_V2 = 0x02;
constexpr uint32_t ID3_V1_ONLY = 0x04;
constexpr uint32_t ID3_V2_ONLY = 0x08;
constexpr uint32_t ID3_SPACE_V1 = 0x10;
constexpr uint32_t ID3_PAD_V2 = 0x20;
constexpr uint32_t ID3_UTF8 = 0x40;

// Text encodings of stored strings and frames.
constexpr int ID3_LATIN1 = 0;
constexpr int ID3_UTF16 = 1;  // BOM first, stored in native order as U+FEFF
constexpr int ID3_UTF8_TEXT = 3;

// The tag's size field has 28 bits; everything behind the 10-byte header must fit in it.
constexpr uint64_t ID3V2_MAX_BODY = 0x0FFFFFFFu;

constexpr int ID3_GENRE_COUNT = 148;
constexpr int ID3_GENRE_NONE = 255;
constexpr int ID3_GENRE_OTHER = 12;

struct Id3String {
    char* bytes;       // encodings 0 and 3, NUL-terminated
    char16_t* units;   // encoding 1, NUL-terminated, units[0] is the BOM
    uint32_t length;   // code units, the BOM included; 0 = empty (no storage)
    int32_t encoding;
};

struct Id3Frame {
    Id3Frame* next;
    uint32_t frame_id;  // four ASCII characters, big-endian
    char frame_language[3];
    Id3String description;
    Id3String text;
    int32_t carried;  // put there from the input's tags (tag_mapping.cpp), removed with them
};

// A picture carried from the input: an APIC frame behind the command line's picture.
struct Id3Picture {
    Id3Picture* next;
    uint32_t picture_type;
    char* mime;
    Id3String description;
    unsigned char* data;
    uint32_t size;
};

// A frame of the input's ID3v2 tag carried as it is, its body already in the output's layout.
struct Id3RawFrame {
    Id3RawFrame* next;
    uint32_t frame_id;
    unsigned char* body;
    uint32_t size;
};

// carried_v1 bits: the ID3v1 fields that came from the input's tags.
constexpr uint32_t ID3_V1_TITLE = 0x01;
constexpr uint32_t ID3_V1_ARTIST = 0x02;
constexpr uint32_t ID3_V1_ALBUM = 0x04;
constexpr uint32_t ID3_V1_COMMENT = 0x08;
constexpr uint32_t ID3_V1_YEAR = 0x10;
constexpr uint32_t ID3_V1_TRACK = 0x20;
constexpr uint32_t ID3_V1_GENRE = 0x40;

struct Id3TagData {
    uint32_t tag_flags;
    int32_t year;  // 0 = none
    char* title;
    char* artist;
    char* album;
    char* comment;
    int32_t track;  // 1..255, 0 = none
    int32_t genre;  // 0..147, 255 = none
    unsigned char* art_data;
    uint32_t art_size;
    int32_t pad_size;
    int32_t art_type;  // 0 none, 1 JPEG, 2 PNG, 3 GIF
    char language[4];  // empty means "eng"
    Id3Frame* frames;
    Id3Frame* frames_tail;
    Id3Picture* pictures;  // carried pictures in input order
    Id3Picture* pictures_tail;
    Id3RawFrame* raw_frames;  // carried frames of the input's ID3v2 tag, in its order
    Id3RawFrame* raw_frames_tail;
    uint32_t carried_v1;
    uint32_t carry_saved_flags;  // tag_flags before the input's tags were put in
    int32_t carrying;  // the input's tags are in
    int32_t ready;  // id3_reset has run; a zeroed record is set up on first use
};

// Places the ID3v2 tag (stream start) or the ID3v1 tag (stream end) into the bit buffer; the
// number of bytes placed, 0 when there is no tag or it cannot be placed.
int id3_stream_v2(EncoderParams* handle);
int id3_stream_v1(EncoderParams* handle);

// Frees every string, picture and frame and zeroes the record; copes with a zeroed state.
void id3_release(EncoderState* st);
// Makes dst a deep copy of src (dst's old contents are freed). 0, or -254 when memory runs out
// (dst is then empty).
int id3_copy_tag(Id3TagData* dst, const Id3TagData* src);

// ---- genres (genres.cpp) ----
// Index 0..147, -1 for a number outside the table, -2 for an unknown name.
int id3_genre_lookup(const char* text);
// Table name of an index, null outside 0..147.
const char* id3_genre_name(int index);

// ---- inside the tag code (id3_tag.cpp), for the writers ----
// The tag of a live handle, set up on first use; null for a missing handle or state.
Id3TagData* id3_tag_of(EncoderParams* handle);
constexpr uint32_t id3_frame_id(const char (&id)[5]) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(id[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(id[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(id[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(id[3]));
}
// Sets a text frame from Latin-1 text in the tag's own encoding, leaving tag_flags as they were
// (frames the encoder adds by itself call for no tag). 0 or -254.
int id3_put_tag_text_frame(Id3TagData* tag, uint32_t frame_id, const char* text);
// Sets the COMM frame (language "eng") with exactly this single-byte description, leaving
// tag_flags as they were. 0 or -254.
int id3_put_tag_comment(Id3TagData* tag, const char* description, const char* text);

// ---- carried tags (for tag_mapping.cpp) ----
// Appends a frame marked as carried, never reusing one. Single-byte encodings (0, 3) take bytes,
// UTF-16 takes native units without BOM (one is put in front). 0 or -254.
int id3_add_carried_frame(Id3TagData* tag, uint32_t frame_id, int encoding, const void* description,
                          size_t description_units, const void* text, size_t text_units);
// Appends a carried picture; 0 or -254.
int id3_add_carried_picture(Id3TagData* tag, uint32_t picture_type, const char* mime, int encoding,
                            const void* description, size_t description_units, const void* data, size_t size);
// Appends a carried frame body, written under its id as it is; 0, -1 (too large) or -254.
int id3_add_carried_raw(Id3TagData* tag, uint32_t frame_id, const void* body, size_t size);
// Takes out (and frees) every frame for which drop says true, keeping the others in order.
void id3_remove_frames(Id3TagData* tag, bool (*drop)(const Id3Frame* f, void* context), void* context);
// Takes out every carried frame and picture (the ID3v1 fields are the caller's).
void id3_remove_carried(Id3TagData* tag);
// Bytes the ID3v2 tag would take as things stand (header and padding included), without TLEN.
uint64_t id3_v2_size(const Id3TagData* tag);
