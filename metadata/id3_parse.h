// An input's ID3v2.2 / 2.3 / 2.4 tag read into the neutral TagSet, so that the command line can
// replace single fields and the rest is carried: the frames the tag mapping knows become named
// fields and pictures, every other frame a raw frame (an ID3v2.2 frame only where its body has
// the ID3v2.3 layout; the others have no later form and are left out). Hostile tags are read
// within their bounds only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "metadata/tag_set.h"

struct Id3ParseNotes {
    uint32_t version;          // major version of the tag read (2, 3 or 4)
    uint32_t unreadable;       // compressed or encrypted frames, left out
    uint32_t stale;            // frames that describe the old audio (TLEN, iTunSMPB, ...), left out
    uint32_t excess;           // frames beyond ID3V2_PARSE_MAX_FRAMES, left out
    uint32_t dropped;          // ID3v2.2 frames without a later form, left out
    char dropped_ids[40];      // their distinct ids, ", " between, "..." when more did not fit
};

// Far more frames than any tagger writes; keeps the merging of a hostile tag's frames quick.
constexpr uint32_t ID3V2_PARSE_MAX_FRAMES = 1024;

// 0 when the tag was read into out (frames that cannot be read are counted in notes and left
// out), -1 when it is no ID3v2.2 / 2.3 / 2.4 tag (a compressed ID3v2.2 tag among them), -254
// when memory ran out (out may then hold part of the tag).
int id3v2_parse(const unsigned char* tag, size_t size, TagSet* out, Id3ParseNotes* notes);

// A text frame body (encoding byte first) as UTF-8 values, split at its terminators; for TXXX
// the description comes first and goes apart. False for a malformed body. May throw bad_alloc.
bool id3v2_decode_text(const unsigned char* body, size_t size, bool described, std::string* description,
                       std::vector<std::string>* values);
