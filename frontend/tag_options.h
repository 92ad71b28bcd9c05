// Tag values of the command line into the encoder's ID3 tag, and the album-art file.
#pragma once
#include "encoder/vorn.h"

// Stores one tag value given as UTF-8. field: 't' title, 'a' artist, 'l' album, 'y' year,
// 'c' comment, 'n' track, 'g' genre, 'v' user frame "id=value". encoding: 1 Latin-1, 2 UTF-16,
// 3 UTF-8 for the ID3v2 tag; the ID3v1 fields always get the Latin-1 form. Returns the result
// of the setter that decides (see id3_set_* in encoder/vorn.h); -1 for an unknown field or
// encoding.
int set_tag_field(EncoderParams* handle, char field, int encoding, const char* value);

// Reads an image file into the tag. 0, or (message printed) 1 not found, 2 out of memory,
// 3 read error, 4 not a JPEG, PNG or GIF image.
int load_album_art(EncoderParams* handle, const char* file_name);
