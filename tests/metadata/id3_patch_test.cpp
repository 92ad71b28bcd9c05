/*
 * Checks that one user text of a finished ID3v2 tag can be rewritten inside its own buffer, in
 * versions 2.3 and 2.4 alike. A tag with two TXXX frames, a title and four padding bytes is
 * rendered, and copies of it are patched. Each result is flattened to text lines and compared with
 * an edited copy of the original lines, so a stray change in a neighbouring frame or in the
 * padding shows up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoder/vorn.h"
#include "metadata/id3_patch.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes render(bool utf8, int padding) {
    EncoderParams* h = enc_init();
    id3_reset(h);
    if (utf8) id3_v2_utf8(h);
    id3_set_frame(h, "TXXX", "REPLAYGAIN_ALBUM_GAIN=-99.99 dB");
    id3_set_frame(h, "TXXX", "OTHER=kept");
    id3_set_title(h, "A title that is too long for version one");
    id3_set_pad_size(h, static_cast<size_t>(padding));
    Bytes tag(id3_render_v2(h, nullptr, 0));
    id3_render_v2(h, tag.data(), tag.size());
    enc_close(h);
    return tag;
}

// The frames of a tag as id=body lines, read by the sizes the frames declare.
std::string frames(const Bytes& t) {
    // Frame sizes are plain big-endian numbers in 2.3 but carry seven bits per byte in 2.4; the
    // tag size in the header is seven-bit in both.
    const bool v24 = t[3] == 4;
    std::string out;
    size_t pos = 10;
    const size_t end = 10 + ((size_t{t[6]} << 21) | (size_t{t[7]} << 14) | (size_t{t[8]} << 7) | t[9]);
    while (pos + 10 <= end && t[pos] != 0) {
        const size_t n = v24 ? (size_t{t[pos + 4]} << 21) | (size_t{t[pos + 5]} << 14) | (size_t{t[pos + 6]} << 7) | t[pos + 7]
                             : (size_t{t[pos + 4]} << 24) | (size_t{t[pos + 5]} << 16) | (size_t{t[pos + 6]} << 8) | t[pos + 7];
        // Offset 11 skips the ten header bytes and the text encoding byte, so a frame needs a body
        // of at least one byte here.
        std::string body(t.begin() + static_cast<long>(pos + 11), t.begin() + static_cast<long>(pos + 10 + n));
        for (char& c : body)
            if (c == 0) c = '|';
        out += std::string(t.begin() + static_cast<long>(pos), t.begin() + static_cast<long>(pos + 4)) + "=" + body + "\n";
        pos += 10 + n;
    }
    for (size_t i = pos; i < end; i++)
        if (t[i] != 0) out += "junk in the padding\n";
    return out;
}

TEST(Id3Patch, UserTextChangesInPlaceKeepingTheTagSize) {
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "2.4" : "2.3");
        const Bytes original = render(utf8, 4);
        const std::string before = frames(original);
        ASSERT_NE(before.find("TXXX=REPLAYGAIN_ALBUM_GAIN|-99.99 dB\n"), std::string::npos) << before;

        Bytes shorter = original;
        ASSERT_EQ(id3_patch_user_text(shorter.data(), shorter.size(), "REPLAYGAIN_ALBUM_GAIN", "-6.48 dB"), 0);
        std::string want = before;
        want.replace(want.find("-99.99 dB"), 9, "-6.48 dB");
        EXPECT_EQ(frames(shorter), want);
        EXPECT_EQ(shorter.size(), original.size());

        // Longer texts take the padding, as far as it goes.
        Bytes longer = shorter;
        ASSERT_EQ(id3_patch_user_text(longer.data(), longer.size(), "REPLAYGAIN_ALBUM_GAIN", "-16.48 dB"), 0);
        EXPECT_NE(frames(longer).find("TXXX=REPLAYGAIN_ALBUM_GAIN|-16.48 dB\nTXXX=OTHER|kept\n"), std::string::npos);
        Bytes full = original;
        // The new text has 19 characters against 9, and four padding bytes cannot hold the ten
        // extra, so the call must fail and leave the buffer as it was.
        EXPECT_EQ(id3_patch_user_text(full.data(), full.size(), "REPLAYGAIN_ALBUM_GAIN", "-99.99 dB, and more"), -1);
        EXPECT_EQ(full, original);

        Bytes removed = original;
        ASSERT_EQ(id3_patch_user_text(removed.data(), removed.size(), "REPLAYGAIN_ALBUM_GAIN", nullptr), 0);
        want = before;
        // 37 is the length of the whole line, its newline included.
        want.erase(want.find("TXXX=REPLAYGAIN_ALBUM_GAIN|-99.99 dB\n"), 37);
        EXPECT_EQ(frames(removed), want);

        // A name that is not in the tag is an error; the patch does not add a frame.
        EXPECT_EQ(id3_patch_user_text(full.data(), full.size(), "REPLAYGAIN_ALBUM_PEAK", "1.0"), -1);
        EXPECT_EQ(id3_patch_user_text(full.data(), full.size(), "REPLAYGAIN_ALBUM", "1.0"), -1);  // whole names only
        EXPECT_EQ(full, original);
    }
}

}  // namespace
