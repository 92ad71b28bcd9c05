// Changes to an ID3v2 tag already written, keeping its size: for figures known only after the
// tag went out (the album's, once its last file is encoded).
#pragma once
#include <cstddef>

// Replaces the text of the TXXX frame (Latin-1 or UTF-8) with this description in the tag's
// bytes; later frames move and the tag's padding takes up the difference. 0, or -1 when the tag
// holds no such frame or its padding has no room for a longer text. A null text takes the frame out.
int id3_patch_user_text(unsigned char* tag, size_t size, const char* description, const char* text);
