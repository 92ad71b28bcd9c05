// ID3v2 tags built byte by byte from the tag layout (versions 2.2 to 2.4), for the tests and
// the fuzz seeds: frames in every text encoding, pictures, unsynchronisation, padding, footers.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/wav_writer.h"

namespace vorn_test::id3 {

inline void put_syncsafe(Bytes& b, uint32_t v) {
    for (int shift = 21; shift >= 0; shift -= 7) b.push_back(uint8_t((v >> shift) & 0x7F));
}

// Text without its terminator: Latin-1 / UTF-8 bytes as given; UTF-16 from ASCII, little-endian
// after a byte-order mark.
inline Bytes latin1(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes utf16(const std::string& ascii) {
    Bytes b = {0xFF, 0xFE};
    for (char c : ascii) {
        b.push_back(uint8_t(c));
        b.push_back(0);
    }
    return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) append(b, p);
    return b;
}
inline const Bytes NUL1 = {0};
inline const Bytes NUL2 = {0, 0};

// One frame: v2.2 has three-letter ids and 24-bit sizes; v2.3 plain 32-bit sizes; v2.4 syncsafe.
inline Bytes frame(int version, const char* id, const Bytes& payload, uint16_t flags = 0) {
    Bytes b;
    for (int i = 0; i < (version == 2 ? 3 : 4); ++i) b.push_back(uint8_t(id[i]));
    const auto n = uint32_t(payload.size());
    if (version == 2) put_be(b, n, 3);
    else if (version == 3) put_be(b, n, 4);
    else put_syncsafe(b, n);
    if (version != 2) put_be(b, flags, 2);
    append(b, payload);
    return b;
}

// The unsynchronisation scheme: a zero byte after every 0xFF that a sync word or a zero follows,
// and after a 0xFF at the very end.
inline Bytes unsynchronise(const Bytes& in) {
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] >= 0xE0 || in[i + 1] == 0)) out.push_back(0);
    }
    return out;
}

struct TagShape {
    int version = 3;
    bool unsynchronised = false;
    bool footer = false;  // v2.4 only
    size_t padding = 0;
};

inline Bytes tag(const TagShape& shape, const std::vector<Bytes>& frames) {
    Bytes body;
    for (const Bytes& f : frames) append(body, f);
    if (shape.unsynchronised) body = unsynchronise(body);
    body.resize(body.size() + shape.padding, 0);
    const uint8_t flags = uint8_t((shape.unsynchronised ? 0x80 : 0) | (shape.footer ? 0x10 : 0));
    Bytes b = {'I', 'D', '3', uint8_t(shape.version), 0, flags};
    put_syncsafe(b, uint32_t(body.size()));
    append(b, body);
    if (shape.footer) {
        Bytes foot = {'3', 'D', 'I', uint8_t(shape.version), 0, flags};
        put_syncsafe(foot, uint32_t(body.size()));
        append(b, foot);
    }
    return b;
}

// A few bytes that look like the start of a PNG file, with sync-like 0xFF runs inside.
inline Bytes picture_bytes() {
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (int i = 0; i < 64; ++i) b.push_back(uint8_t(i % 5 == 0 ? 0xFF : (i * 53) & 0xFF));
    b.push_back(0xFF);
    b.push_back(0xE3);
    b.push_back(0xFF);
    return b;
}

}  // namespace vorn_test::id3
