/*
 * Edits one TXXX frame in place inside a finished ID3v2.3 or 2.4 tag, without changing the tag's
 * total size. A walk over the frame headers finds the matching frame and the start of the padding.
 * The checks all come before the first byte moves, so a -1 leaves the tag untouched. Then later
 * frames slide, the padding grows or shrinks by the difference, and the frame is rewritten with
 * its old encoding byte.
 */
#include "metadata/id3_patch.h"

#include <cstdint>
#include <cstring>

namespace {

// Syncsafe sizes hold seven bits a byte: 00 00 02 01 reads as 257, but as 513 in plain big-endian.
uint32_t read_size(const unsigned char* p, bool syncsafe) {
    if (syncsafe) return (uint32_t{p[0]} << 21) | (uint32_t{p[1]} << 14) | (uint32_t{p[2]} << 7) | p[3];
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void write_size(unsigned char* p, uint32_t v, bool syncsafe) {
    for (int i = 0; i < 4; i++) {
        const int shift = (3 - i) * (syncsafe ? 7 : 8);
        p[i] = static_cast<unsigned char>((v >> shift) & (syncsafe ? 0x7F : 0xFF));
    }
}

}  // namespace

int id3_patch_user_text(unsigned char* tag, size_t size, const char* description, const char* text) {
    if (tag == nullptr || size < 10 || std::memcmp(tag, "ID3", 3) != 0 || (tag[3] != 3 && tag[3] != 4)) return -1;
    const bool v24 = tag[3] == 4;
    const size_t end = 10 + static_cast<size_t>(read_size(tag + 6, true));
    if (end > size) return -1;

    // The frames, up to the padding.
    size_t pos = 10, found = 0, found_len = 0;
    while (pos + 10 <= end && tag[pos] != 0) {
        const size_t len = 10 + static_cast<size_t>(read_size(tag + pos + 4, v24));
        if (len > end - pos) return -1;
        const unsigned char* body = tag + pos + 10;
        const size_t dn = std::strlen(description);
        // Twelve is the header, the encoding byte and the description's terminator, so the
        // compares stay inside the frame. No frame starts at 0, so found can serve as the mark for
        // none.
        if (found == 0 && std::memcmp(tag + pos, "TXXX", 4) == 0 && len >= 12 + dn && (body[0] == 0 || body[0] == 3) &&
            std::memcmp(body + 1, description, dn) == 0 && body[1 + dn] == 0) {
            found = pos;
            found_len = len;
        }
        pos += len;
    }
    if (found == 0) return -1;
    const size_t frames_end = pos;

    const size_t dn = std::strlen(description), tn = text ? std::strlen(text) : 0;
    const size_t new_len = text ? 10 + 1 + dn + 1 + tn : 0;
    const size_t tail = frames_end - (found + found_len);
    if (new_len > found_len && new_len - found_len > end - frames_end) return -1;
    // Only zeros may be padding that a longer text takes.
    if (new_len > found_len)
        for (size_t i = frames_end; i < frames_end + (new_len - found_len); i++)
            if (tag[i] != 0) return -1;

    std::memmove(tag + found + new_len, tag + found + found_len, tail);
    if (new_len < found_len) std::memset(tag + found + new_len + tail, 0, found_len - new_len);
    if (!text) return 0;
    unsigned char* f = tag + found;
    write_size(f + 4, static_cast<uint32_t>(new_len - 10), v24);
    unsigned char* body = f + 10;
    std::memcpy(body + 1, description, dn);
    body[1 + dn] = 0;
    std::memcpy(body + 2 + dn, text, tn);
    return 0;
}
