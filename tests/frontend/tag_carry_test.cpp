// Re-encoding MPEG input carries its ID3v2 tag over byte for byte, whatever the tag holds, from
// a file and from a pipe; the stream behind it keeps its length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/frontend/program_run.h"
#include "tests/support/id3_fixtures.h"

using namespace vorn_test;
namespace id3 = vorn_test::id3;
using id3::cat;
using id3::latin1;
using id3::NUL1;
using id3::NUL2;
using id3::utf16;

namespace {

constexpr int INPUT_SAMPLES = 11025;

struct TagCase {
    const char* what;
    Bytes tag;
};

std::vector<TagCase> tag_cases() {
    const Bytes png = id3::picture_bytes();
    return {
        {"COMM in Latin-1", id3::tag({3}, {id3::frame(3, "COMM", cat({{0}, latin1("eng"), NUL1, latin1("my comment")}))})},
        {"COMM in UTF-16 with an empty description",
         id3::tag({3}, {id3::frame(3, "COMM", cat({{1}, latin1("eng"), utf16(""), NUL2, utf16("my comment")}))})},
        {"USLT in UTF-16",
         id3::tag({3}, {id3::frame(3, "USLT", cat({{1}, latin1("eng"), utf16("verse"), NUL2, utf16("la la\nla")}))})},
        {"TXXX in UTF-8 (v2.4)",
         id3::tag({4}, {id3::frame(4, "TXXX", cat({{3}, latin1("key"), NUL1, latin1("v\xC3\xA4lue")}))})},
        {"TXXX in UTF-16",
         id3::tag({3}, {id3::frame(3, "TXXX", cat({{1}, utf16("key"), NUL2, utf16("value")})),
                        id3::frame(3, "TIT2", cat({{1}, utf16("title"), NUL2}))})},
        {"APIC", id3::tag({3}, {id3::frame(3, "APIC", cat({{0}, latin1("image/png"), NUL1, {3}, NUL1, png}))})},
        {"unsynchronised",
         id3::tag({3, true}, {id3::frame(3, "APIC", cat({{0}, latin1("image/png"), NUL1, {3}, NUL1, png})),
                              id3::frame(3, "COMM", cat({{1}, latin1("eng"), utf16(""), NUL2, utf16("x")}))})},
        {"v2.4 with a footer",
         id3::tag({4, false, true}, {id3::frame(4, "TIT2", cat({{3}, latin1("title")})),
                                     id3::frame(4, "COMM", cat({{0}, latin1("eng"), NUL1, latin1("c")}))})},
        {"padding", id3::tag({3, false, false, 1500}, {id3::frame(3, "TALB", cat({{0}, latin1("album")}))})},
        {"v2.2", id3::tag({2}, {id3::frame(2, "COM", cat({{0}, latin1("eng"), NUL1, latin1("old comment")}))})},
    };
}

class TagCarry : public ProgramTest {
protected:
    // A short stream without tags, from a tone, as the program writes it.
    Bytes plain_stream() {
        std::vector<int16_t> pcm;
        for (int i = 0; i < INPUT_SAMPLES; ++i) {
            const auto v = int16_t(9000 * std::sin(i * 0.06));
            pcm.push_back(v);
            pcm.push_back(int16_t(-v));
        }
        write_file(path("tone.wav"), wave16(pcm, 2, 44100));
        ProgramResult r = run("VORN -S tone.wav plain.mp3");
        EXPECT_EQ(r.status, 0) << r.err;
        return bytes("plain.mp3");
    }

    // The output starts with the tag exactly, and the stream behind it decodes to the input's length.
    void expect_carried(const std::string& name, const Bytes& tag) {
        const Bytes out = bytes(name);
        ASSERT_GE(out.size(), tag.size());
        EXPECT_TRUE(std::equal(tag.begin(), tag.end(), out.begin())) << "the carried tag differs";
        const Decoded d = decode_mp3_bytes(out, true);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.errors, 0);
        EXPECT_EQ(d.frames_per_channel(), size_t(INPUT_SAMPLES));
    }
};

TEST_F(TagCarry, InputTagIsCarriedByteForByte) {
    const Bytes plain = plain_stream();
    ASSERT_FALSE(plain.empty());
    ASSERT_NE(plain[0], 'I') << "the plain stream must not have a tag of its own";
    for (const TagCase& c : tag_cases()) {
        SCOPED_TRACE(c.what);
        write_file(path("in.mp3"), cat({c.tag, plain}));
        ProgramResult r = run("VORN -S -b 128 in.mp3 out.mp3");
        ASSERT_EQ(r.status, 0) << r.err;
        expect_carried("out.mp3", c.tag);
        // A pipe cannot be read twice: the tag is taken as it passes.
        r = run("cat in.mp3 | VORN -S -b 128 --mp3input - piped.mp3");
        ASSERT_EQ(r.status, 0) << r.err;
        expect_carried("piped.mp3", c.tag);
    }
}

// An option that makes a tag of its own replaces its field and keeps the input's others; bytes
// that are not a valid ID3v2 header are never carried.
TEST_F(TagCarry, OnlyCompleteTagsAreCarriedAndOptionsReplaceTheirFields) {
    const Bytes plain = plain_stream();
    const Bytes tag = tag_cases()[0].tag;
    write_file(path("in.mp3"), cat({tag, plain}));
    ProgramResult r = run("VORN -S --tt replaced in.mp3 out.mp3");
    ASSERT_EQ(r.status, 0) << r.err;
    Bytes out = bytes("out.mp3");
    ASSERT_GT(out.size(), 10u);
    EXPECT_NE(std::search(out.begin(), out.end(), tag.begin() + 10, tag.end()), out.end()) << "the comment is lost";
    const Bytes title = latin1("replaced");
    EXPECT_NE(std::search(out.begin(), out.end(), title.begin(), title.end()), out.end());

    // A size with the top bit set in a byte is not syncsafe: the bytes are no tag header.
    Bytes bad = tag;
    bad[8] |= 0x80;
    write_file(path("bad.mp3"), cat({bad, plain}));
    r = run("VORN -S bad.mp3 out2.mp3");
    ASSERT_EQ(r.status, 0) << r.err;
    out = bytes("out2.mp3");
    ASSERT_GT(out.size(), 3u);
    EXPECT_FALSE(out[0] == 'I' && out[1] == 'D' && out[2] == '3');
}

}  // namespace
