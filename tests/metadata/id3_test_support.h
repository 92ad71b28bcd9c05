// Tag rendering and a small ID3v2 reader for the tag tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "encoder/vorn.h"

namespace id3_test {

using Bytes = std::vector<unsigned char>;

// A fresh encoder handle with a fresh tag.
struct Handle {
    EncoderParams* h = enc_init();
    Handle() { id3_reset(h); }
    ~Handle() { enc_close(h); }
    // The destructor closes the encoder, so a copy would close the same one twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Lets a Handle be passed directly wherever the library expects the raw pointer.
    operator EncoderParams*() const { return h; }
};

// Asks for the size first, then renders into a buffer of exactly that size. The AA fill makes
// bytes the writer skipped stand out from zero padding. No tag gives an empty result.
inline Bytes render_v2(EncoderParams* h) {
    const size_t n = id3_render_v2(h, nullptr, 0);
    Bytes b(n, 0xAA);
    if (n) {
        EXPECT_EQ(id3_render_v2(h, b.data(), b.size()), n);
    }
    return b;
}

// The result is either a complete 128-byte tag or empty, never a partial one.
inline Bytes render_v1(EncoderParams* h) {
    Bytes b(128);
    const size_t n = id3_render_v1(h, b.data(), b.size());
    b.resize(n == 128 ? 128 : 0);
    return b;
}

inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// UTF-16LE with the FF FE mark, as the tags hold it.
inline Bytes utf16le(const std::u16string& s, bool bom = true) {
    Bytes b;
    if (bom) b = { 0xFF, 0xFE };
    for (char16_t c : s) {
        b.push_back(static_cast<unsigned char>(c & 0xFF));
        b.push_back(static_cast<unsigned char>(c >> 8));
    }
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Frame {
    std::string id;
    Bytes body;
};

struct Tag {
    bool ok = false;
    int version = 0;
    size_t padding = 0;
    std::vector<Frame> frames;

    // Here nth counts from zero and goes down only on frames whose id matches. The pointer leads
    // into this Tag's own frames, so it must not outlive the Tag.
    const Frame* find(const std::string& id, int nth = 0) const {
        for (const Frame& f : frames)
            if (f.id == id && nth-- == 0) return &f;
        return nullptr;
    }
    int count(const std::string& id) const {
        int n = 0;
        for (const Frame& f : frames) n += f.id == id;
        return n;
    }
};

// Reads four bytes of seven bits each. A set high bit clears ok, but nothing here sets it to true,
// so one flag can gather the outcome of several reads.
inline uint32_t syncsafe_at(const Bytes& b, size_t i, bool* ok) {
    uint32_t v = 0;
    for (int k = 0; k < 4; k++) {
        if (b[i + k] & 0x80) *ok = false;
        v = (v << 7) | b[i + k];
    }
    return v;
}

// Reads header, frames and padding; ok only when every size adds up and the padding is zero.
inline Tag parse(const Bytes& b) {
    Tag t;
    if (b.size() < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3' || b[4] != 0 || b[5] != 0) return t;
    bool ok = true;
    t.version = b[3];
    // The declared size leaves out the ten header bytes.
    if (syncsafe_at(b, 6, &ok) != b.size() - 10 || !ok) return t;
    size_t i = 10;
    // A zero where a frame id should begin marks the start of the padding.
    while (i + 10 <= b.size() && b[i] != 0) {
        Frame f;
        f.id.assign(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i) + 4);
        const uint32_t size = t.version == 4 ? syncsafe_at(b, i + 4, &ok)
                                             : (uint32_t(b[i + 4]) << 24 | uint32_t(b[i + 5]) << 16 |
                                                uint32_t(b[i + 6]) << 8 | b[i + 7]);
        // Frames with flags set, or reaching past the end, are rejected. Frames read so far stay
        // in the result, so callers must look at ok.
        if (!ok || b[i + 8] || b[i + 9] || i + 10 + size > b.size()) return t;
        f.body.assign(b.begin() + static_cast<long>(i) + 10, b.begin() + static_cast<long>(i + 10 + size));
        t.frames.push_back(f);
        i += 10 + size;
    }
    t.padding = b.size() - i;
    for (; i < b.size(); i++)
        if (b[i] != 0) return t;
    t.ok = true;
    return t;
}

// Body of a text frame with one Latin-1 text.
inline Bytes latin1_text(const std::string& s) { return cat({ Bytes{ 0 }, bytes_of(s) }); }

}  // namespace id3_test
