// enc_copy_settings: a second encoder with the settings of a first one writes the same stream
// and the same tags, and shares nothing with it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "encoder/vorn.h"
#include "tests/support/encode.h"

namespace {

// Checks that copied settings give identical tags and an identical stream. One handle is
// configured and copied to a second, whose rendered tags must match before and after the first is
// altered. A third handle then copies the second, and both encode the same signal. The copies have
// to come before encoding, because encoding resolves a handle and a resolved one refuses new
// settings.
std::vector<unsigned char> tag_bytes(EncoderParams* h) {
    // The call without a buffer only asks for the size; the second one renders and trims to what
    // was written.
    std::vector<unsigned char> b(id3_render_v2(h, nullptr, 0));
    if (!b.empty()) b.resize(id3_render_v2(h, b.data(), b.size()));
    std::vector<unsigned char> v1(128);
    v1.resize(id3_render_v1(h, v1.data(), v1.size()));
    b.insert(b.end(), v1.begin(), v1.end());
    return b;
}

std::vector<unsigned char> encode(EncoderParams* h, const std::vector<int32_t>& l, const std::vector<int32_t>& r) {
    std::vector<unsigned char> out(1 << 20), all;
    if (enc_init_params(h) != 0) return all;
    for (size_t pos = 0; pos < l.size(); pos += 1152) {
        // The last piece may be short: 44100 samples make 38 full pieces and one of 324.
        const int n = static_cast<int>(std::min<size_t>(1152, l.size() - pos));
        const int k = enc_encode_buffer_int(h, l.data() + pos, r.data() + pos, n, out.data(), static_cast<int>(out.size()));
        // A failure drops everything gathered so far, so callers see an empty vector.
        if (k < 0) return {};
        all.insert(all.end(), out.begin(), out.begin() + k);
    }
    const int k = enc_encode_flush(h, out.data(), static_cast<int>(out.size()));
    if (k > 0) all.insert(all.end(), out.begin(), out.begin() + k);
    return all;
}

TEST(CopySettings, TheCopyEncodesAndTagsAlikeAndSharesNothing) {
    EncoderParams* src = enc_init();
    EncoderParams* dst = enc_init();
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    enc_set_vbr_mode(src, 4);
    enc_set_vbr_quality_float(src, 3.5f);
    enc_set_vbr_max_bitrate(src, 224);
    enc_set_lowpass_freq(src, 15000);
    enc_set_find_replay_gain(src, 1);
    enc_set_write_id3_auto(src, 0);
    id3_reset(src);
    id3_set_title(src, "Original title");
    id3_set_artist(src, "Artist");
    id3_set_genre(src, "Rock");
    const char16_t comment[] = u"\uFEFFcomment in UTF-16";
    id3_set_comment_ucs2(src, nullptr, comment);
    id3_set_field(src, "TXXX=key=value");
    const unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
    ASSERT_EQ(id3_set_picture(src, png, sizeof png), 0);

    ASSERT_EQ(enc_copy_settings(dst, src), 0);
    const std::vector<unsigned char> tags = tag_bytes(src);
    // The ID3v1 part adds at most 128 bytes, so a larger total proves that an ID3v2 tag was
    // rendered too.
    ASSERT_GT(tags.size(), 128u);
    EXPECT_EQ(tag_bytes(dst), tags);

    // Changing the original afterwards leaves the copy as it was.
    id3_set_title(src, "Changed");
    id3_set_picture(src, nullptr, 0);
    id3_reset(src);
    EXPECT_EQ(tag_bytes(dst), tags);

    std::vector<int32_t> l(44100), r(44100);
    for (size_t i = 0; i < l.size(); i++) {
        l[i] = vorn_test::pcm32(9000 * std::sin(i * 0.031));
        r[i] = vorn_test::pcm32(6000 * std::sin(i * 0.017));
    }
    EncoderParams* fresh = enc_init();
    // Must precede encode(dst), which resolves dst.
    ASSERT_EQ(enc_copy_settings(fresh, dst), 0);
    const std::vector<unsigned char> a = encode(dst, l, r);
    const std::vector<unsigned char> b = encode(fresh, l, r);
    // Two failed encodes would both be empty and compare equal.
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);

    EXPECT_EQ(enc_copy_settings(dst, fresh), -3) << "a resolved handle takes no settings";
    // Copying onto itself is refused even though src was never resolved.
    EXPECT_EQ(enc_copy_settings(src, src), -3);
    EXPECT_EQ(enc_copy_settings(nullptr, src), -3);
    EXPECT_EQ(enc_copy_settings(src, nullptr), -3);
    enc_close(fresh);
    enc_close(dst);
    enc_close(src);
}

}  // namespace
