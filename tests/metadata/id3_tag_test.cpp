// The tag description and its writers, read back byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoder/state.h"
#include "tests/metadata/id3_test_support.h"
#include "tests/support/decode.h"
#include "tests/support/encode.h"

namespace {

using namespace id3_test;

// The encoder-settings text: build word, version and project address.
const std::string SETTINGS = std::string("VORN 64bits version ") + enc_get_long_version() + " (" +
                             enc_get_project_address() + ")";

// Cuts the field at its first zero byte. A field filled to its full width has none, so find gives
// npos and the whole field comes back.
std::string v1_field(const Bytes& v1, size_t at, size_t width) {
    std::string s(v1.begin() + static_cast<long>(at), v1.begin() + static_cast<long>(at + width));
    return s.substr(0, s.find('\0'));
}

// Neither version is rendered for an untouched tag. Forcing ID3v2 yields a 2.3 tag whose single
// frame is the settings text, and that text does not count as content for ID3v1.
TEST(Id3Tag, FreshTagWritesNoTagUntilAskedAndThenTheEncoderSettings) {
    Handle h;
    EXPECT_EQ(id3_render_v1(h, nullptr, 0), 0u);
    EXPECT_EQ(id3_render_v2(h, nullptr, 0), 0u);

    id3_force_v2(h);
    const Tag t = parse(render_v2(h));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.version, 3);
    ASSERT_EQ(t.frames.size(), 1u);
    EXPECT_EQ(t.frames[0].id, "TSSE");
    EXPECT_EQ(t.frames[0].body, latin1_text(SETTINGS));
    EXPECT_EQ(id3_render_v1(h, nullptr, 0), 0u) << "no content, no ID3v1 tag";
}

// Setters report success on a null handle and the renderers report size 0, so a caller without a
// handle gets no error from them.
TEST(Id3Tag, MissingHandleOrZeroedStateIsHarmless) {
    EXPECT_EQ(id3_set_title(nullptr, "x"), 0);
    EXPECT_EQ(id3_set_frame(nullptr, "TIT2", "x"), 0);
    EXPECT_EQ(id3_render_v2(nullptr, nullptr, 0), 0u);
    id3_reset(nullptr);
    id3_force_v2(nullptr);
    // The zeroed memory stands for a state whose tag was never set up; releasing it must cope with
    // all members being zero. The block itself stays with the caller, hence the free below.
    auto* st = static_cast<EncoderState*>(std::calloc(1, sizeof(EncoderState)));
    id3_release(st);
    id3_release(nullptr);
    std::free(st);

    // Setters on a handle that never saw id3_reset still start from "no genre".
    EncoderParams* h = enc_init();
    id3_set_title(h, "T");
    const Bytes v1 = render_v1(h);
    ASSERT_EQ(v1.size(), 128u);
    // The genre is the last byte of the tag, and 255 means none. A plain zero there would be a
    // valid genre number.
    EXPECT_EQ(v1[127], 255);
    enc_close(h);
}

// Builds the expected 128 bytes by hand: 3 for the mark, 30 each for title, artist and album, 4
// for the year, 28 for the comment, then a zero, the track and the genre.
TEST(Id3Tag, Version1LayoutWithTrackAndPadding) {
    for (bool spaces : { false, true }) {
        Handle h;
        if (spaces) id3_pad_v1_spaces(h);
        id3_set_title(h, "Title");
        id3_set_artist(h, "Artist");
        id3_set_album(h, "Album");
        id3_set_year(h, "1999");
        id3_set_comment(h, "Comment");
        EXPECT_EQ(id3_set_track(h, "7"), 0);
        EXPECT_EQ(id3_set_genre(h, "Rock"), 0);
        const Bytes v1 = render_v1(h);
        ASSERT_EQ(v1.size(), 128u);
        const unsigned char fill = spaces ? ' ' : 0;
        std::string expect = "TAG";
        // Each text must be no longer than its width, since w - s.size() is unsigned and would
        // wrap to a huge count.
        auto field = [&](const std::string& s, size_t w) { expect += s + std::string(w - s.size(), char(fill)); };
        field("Title", 30);
        field("Artist", 30);
        field("Album", 30);
        field("1999", 4);
        field("Comment", 28);
        // The zero at offset 125 tells readers that byte 126 is a track number and not comment
        // text. It stays zero even when the fields are padded with spaces.
        expect += std::string(1, '\0') + char(7) + char(17);
        EXPECT_EQ(std::string(v1.begin(), v1.end()), expect) << "spaces " << spaces;
        EXPECT_EQ(id3_render_v2(h, nullptr, 0), 0u) << "everything fits ID3v1";
    }
}

// A track number takes two bytes from the 30-byte comment field, so a 29-character comment fits
// alone but not beside a track. Whatever ID3v1 has to cut must call for an ID3v2 tag holding the
// full text.
TEST(Id3Tag, LongFieldsCallForVersion2AndKeepTheirWholeText) {
    struct Case {
        const char* what;
        std::string title, comment, track;
        bool v2;
    };
    const std::string t30(30, 'a'), t31 = t30 + "b";
    const Case cases[] = {
        { "30-character title", t30, "", "", false },
        { "31-character title", t31, "", "", true },
        { "30-character comment", "", std::string(30, 'c'), "", false },
        { "29-character comment beside a track", "", std::string(29, 'c'), "3", true },
        { "28-character comment beside a track", "", std::string(28, 'c'), "3", false },
    };
    for (const Case& c : cases) {
        Handle h;
        id3_set_title(h, c.title.c_str());
        id3_set_comment(h, c.comment.c_str());
        id3_set_track(h, c.track.c_str());
        const Bytes v1 = render_v1(h);
        ASSERT_EQ(v1.size(), 128u) << c.what;
        // The ID3v1 title is cut to its first 30 characters even when the ID3v2 tag carries all of
        // it.
        EXPECT_EQ(v1_field(v1, 3, 30), c.title.substr(0, 30)) << c.what;
        const Tag t = parse(render_v2(h));
        // An empty rendering never parses as ok, so this one flag tells whether an ID3v2 tag was
        // written at all.
        EXPECT_EQ(t.ok, c.v2) << c.what;
        if (c.v2 && !c.title.empty()) {
            ASSERT_NE(t.find("TIT2"), nullptr);
            EXPECT_EQ(t.find("TIT2")->body, latin1_text(c.title));
        }
    }

    Handle h;  // a 100 KB title in UTF-8 mode: syncsafe sizes far above 7 bits
    id3_v2_utf8(h);
    const std::string big(100000, 'x');
    EXPECT_EQ(id3_set_frame_utf8(h, "TIT2", big.c_str()), 0);
    const Tag t = parse(render_v2(h));
    ASSERT_TRUE(t.ok);
    // One encoding byte plus 100000 characters. In seven-bit groups 100001 is 6 * 16384 + 13 * 128
    // + 33, so the size bytes are 0, 6, 13 and 33.
    EXPECT_EQ(t.find("TIT2")->body.size(), 100001u);
}

// ID3v1 takes track numbers 1 to 255 in one byte. Other text returns -1 but is still kept for the
// TRCK frame, so here an error does not mean that nothing was stored. A total as in 5/12 has no
// room in ID3v1 and calls for ID3v2 as well.
TEST(Id3Tag, TrackNumbers) {
    struct Case {
        const char* text;
        int result;
        int v1_track;  // 0: the comment keeps 30 bytes
        bool v2;
    };
    const Case cases[] = {
        { "5/12", 0, 5, true }, { "7", 0, 7, false }, { "255", 0, 255, false }, { "0", -1, 0, true },
        { "256", -1, 0, true }, { "x", -1, 0, true }, { "99999999999999999999", -1, 0, true },
    };
    for (const Case& c : cases) {
        Handle h;
        EXPECT_EQ(id3_set_track(h, c.text), c.result) << c.text;
        const Bytes v1 = render_v1(h);
        ASSERT_EQ(v1.size(), 128u) << c.text;
        // Byte 126 counts as a track only behind a zero at 125; otherwise both bytes belong to the
        // comment.
        EXPECT_EQ(v1[125] == 0 ? v1[126] : 0, c.v1_track) << c.text;
        const Tag t = parse(render_v2(h));
        EXPECT_EQ(t.ok, c.v2) << c.text;
        if (c.v2) {
            ASSERT_NE(t.find("TRCK"), nullptr) << c.text;
            EXPECT_EQ(t.find("TRCK")->body, latin1_text(c.text));
        }
    }
}

// Names match without regard to case, and looser spellings such as "Alt. Rock" or "hiphop" find
// their entry too. An unknown name is stored as number 12 in ID3v1 with its own text in ID3v2,
// while a number outside the table is refused and leaves the tag without content.
TEST(Id3Tag, GenresByNumberNameAndLooseName) {
    struct Case {
        const char* text;
        int result;
        int genre;        // ID3v1 byte; 255 when nothing is stored
        const char* tcon;  // null: no ID3v2 tag is called for
    };
    const Case cases[] = {
        { "Rock", 0, 17, nullptr },         { "rock", 0, 17, nullptr },
        { "17", 0, 17, nullptr },           { "Alt. Rock", 0, 40, nullptr },
        { "hiphop", 0, 7, nullptr },        { "Negerpunk", 0, 133, nullptr },
        { "Shoegaze", 0, 12, "Shoegaze" },  { "200", -1, 255, nullptr },
        { "999", -1, 255, nullptr },        { "-1", -1, 255, nullptr },
        { "", 0, 255, nullptr },
    };
    for (const Case& c : cases) {
        Handle h;
        EXPECT_EQ(id3_set_genre(h, c.text), c.result) << c.text;
        const Bytes v1 = render_v1(h);
        // Refused and empty genres leave nothing to write, so the missing ID3v1 tag is read as 255
        // too.
        EXPECT_EQ(v1.empty() ? 255 : v1[127], c.genre) << c.text;
        const Tag t = parse(render_v2(h));
        EXPECT_EQ(t.ok, c.tcon != nullptr) << c.text;
        if (c.tcon) {
            EXPECT_EQ(t.find("TCON")->body, latin1_text(c.tcon));
        }
    }
    Handle h;  // a known genre writes its table name
    id3_set_genre(h, "alt. rock");
    // A genre from the table fits ID3v1 and would not call for an ID3v2 tag by itself, so it is
    // forced here to see the TCON text.
    id3_force_v2(h);
    EXPECT_EQ(parse(render_v2(h)).find("TCON")->body, latin1_text("Alternative Rock"));
}

// ID3v1 has four characters for the year: larger numbers are held at 9999, and zero or text
// without a number leaves the field empty. The ID3v2 frame keeps the text as it was given.
TEST(Id3Tag, YearIsHeldToFourDigitsForVersion1Only) {
    struct Case {
        const char* text;
        const char* v1;
    };
    for (const Case& c : { Case{ "12345", "9999" }, Case{ "1999", "1999" }, Case{ "0", "" },
                           Case{ "abc", "" }, Case{ "99999999999999999999", "9999" } }) {
        Handle h;
        id3_set_title(h, "t");
        EXPECT_EQ(id3_set_year(h, c.text), 0);
        // The year starts at 93, after the 3-byte mark and three fields of 30 bytes.
        EXPECT_EQ(v1_field(render_v1(h), 93, 4), c.v1) << c.text;
        // A short title and a four-digit year fit ID3v1, so without forcing there would be no TYER
        // frame to look at.
        id3_force_v2(h);
        EXPECT_EQ(parse(render_v2(h)).find("TYER")->body, latin1_text(c.text));
    }
}

// The results tell the failures apart: -1 for a malformed frame id, a null value or a refused
// genre number, -255 for a well-formed id that is not supported, and -7 when a frame that needs
// description=text has no equals sign.
TEST(Id3Tag, FrameSetterResults) {
    struct Case {
        const char* id;
        const char* value;
        int result;
    };
    const Case cases[] = {
        { "TIT2", "x", 0 },        { "WOAR", "http://a", 0 }, { "PCST", "1", 0 },    { "USER", "terms", 0 },
        { "WFED", "http://f", 0 }, { "TXXX", "a=b", 0 },      { "TXXX", "ab", -7 },  { "WXXX", "ab", -7 },
        { "COMM", "ab", -7 },      { "ABCD", "x", -255 },     { "TIT", "x", -1 },    { "TIT2X", "x", -1 },
        { "tit2", "x", -1 },       { "T!T2", "x", -1 },       { "", "x", -1 },       { "TCON", "999", -1 },
        { "TIT2", nullptr, -1 },   { "TCON", "", 0 },
    };
    for (const Case& c : cases) {
        Handle h;
        EXPECT_EQ(id3_set_frame(h, c.id, c.value), c.result) << c.id << " " << (c.value ? c.value : "null");
        // An empty genre succeeds but stores nothing, so it is checked together with the failures.
        if (c.result != 0 || std::string(c.id) == "TCON") {
            EXPECT_EQ(id3_render_v2(h, nullptr, 0), 0u) << c.id << ": nothing stored";
        }
    }
    Handle h;
    EXPECT_EQ(id3_set_field(h, "TXXX=name=value"), 0);
    // Without any equals sign the id cannot be split from its value, which gives -1; the -7 below
    // comes from the second sign that TXXX needs inside its value.
    EXPECT_EQ(id3_set_field(h, "TXXX"), -1);
    EXPECT_EQ(id3_set_field(h, "TXX=x"), -1);
    EXPECT_EQ(id3_set_field(h, "TXXX=novalue"), -7);
    // The length 11 is spelled out because the text contains zero bytes: encoding, 4 for the name,
    // its terminator and 5 for the value. The refused call just above left this frame untouched.
    EXPECT_EQ(parse(render_v2(h)).find("TXXX")->body, bytes_of(std::string("\0name\0value", 11)));
}

// Frames such as COMM may occur several times, so setting one either replaces a match or appends a
// new frame. These blocks pin down what counts as a match.
TEST(Id3Tag, MultiInstanceFramesAreMatchedByLanguageAndDescription) {
    const auto comments = [](EncoderParams* h) {
        std::vector<Bytes> out;
        const Tag t = parse(render_v2(h));
        for (const Frame& f : t.frames)
            if (f.id == "COMM") out.push_back(f.body);
        return out;
    };
    const auto comm = [](const std::string& d, const std::string& x) {
        return cat({ Bytes{ 0, 'e', 'n', 'g' }, bytes_of(d), Bytes{ 0 }, bytes_of(x) });
    };
    {
        Handle h;
        id3_set_frame(h, "COMM", "d=one");
        id3_set_frame(h, "COMM", "d=two");
        EXPECT_EQ(comments(h), std::vector<Bytes>{ comm("d", "two") }) << "same description replaces";
        id3_set_frame(h, "COMM", "e=three");
        EXPECT_EQ(comments(h), (std::vector<Bytes>{ comm("d", "two"), comm("e", "three") }));
        // A UTF-16 description is another kind: it never reuses a single-byte one.
        std::u16string v = u"\xFEFF" u"d=four";
        // The literal above is in two pieces because a hex escape takes every hex digit that
        // follows, and the d of the description would become part of the mark.
        EXPECT_EQ(id3_set_frame_ucs2(h, "COMM", v.c_str()), 0);
        EXPECT_EQ(comments(h).size(), 3u);
    }
    {
        Handle h;  // the plain comment has an empty description, which any new comment reuses
        id3_set_comment(h, "first");
        id3_set_comment(h, "second");
        id3_set_frame(h, "COMM", "x=third");
        id3_force_v2(h);
        // Three calls leave one frame: the second comment replaced the first, then "x=third" took
        // over the frame with the empty description and gave it its own.
        EXPECT_EQ(comments(h), std::vector<Bytes>{ comm("x", "third") });
    }
    {
        Handle h;  // single-instance frames are replaced whole, encoding included
        std::u16string v = u"\xFEFF" u"wide";
        id3_set_frame_ucs2(h, "TIT2", v.c_str());
        id3_set_frame(h, "TIT2", "narrow");
        const Tag t = parse(render_v2(h));
        // The UTF-16 title must not survive beside the Latin-1 one, or readers would find two
        // titles.
        EXPECT_EQ(t.count("TIT2"), 1);
        EXPECT_EQ(t.find("TIT2")->body, latin1_text("narrow"));
    }
}

TEST(Id3Tag, Utf16TextInEitherByteOrderIsWrittenLittleEndian) {
    Handle h;
    // A leading 0xFFFE is the byte-order mark seen with its bytes swapped, so each following unit
    // needs swapping too: 0x6100 becomes 0x0061, the letter a.
    const char16_t swapped[] = { 0xFFFE, 0x6100, 0x3D00, 0xA903, 0 };  // "a=Ω" big-endian
    const char16_t native[] = { 0xFEFF, u'T', u'i', u't', 0 };
    const char16_t no_bom[] = { u'T', 0 };
    EXPECT_EQ(id3_set_frame_ucs2(h, "TXXX", swapped), 0);
    EXPECT_EQ(id3_set_frame_ucs2(h, "TIT2", native), 0);
    // Without a mark the byte order is unknown, so every UTF-16 setter returns -3 and stores
    // nothing.
    EXPECT_EQ(id3_set_frame_ucs2(h, "TPE1", no_bom), -3);
    EXPECT_EQ(id3_set_comment_ucs2(h, nullptr, no_bom), -3);
    EXPECT_EQ(id3_set_field_ucs2(h, no_bom), -3);
    // The field setter takes the mark in front of the frame id, not in front of the value.
    const char16_t field[] = { 0xFEFF, u'T', u'A', u'L', u'B', u'=', u'A', u'l', 0 };
    EXPECT_EQ(id3_set_field_ucs2(h, field), 0);
    const char16_t comment[] = { 0xFEFF, u'c', 0 };
    EXPECT_EQ(id3_set_comment_ucs2(h, nullptr, comment), 0);

    const Tag t = parse(render_v2(h));
    ASSERT_TRUE(t.ok);
    // The input had one mark for the whole text, but after the split at the equals sign the
    // description and the value each get their own. Their separator is two zero bytes, one UTF-16
    // unit.
    EXPECT_EQ(t.find("TXXX")->body, cat({ Bytes{ 1 }, utf16le(u"a"), Bytes{ 0, 0 }, utf16le(u"Ω") }));
    EXPECT_EQ(t.find("TIT2")->body, cat({ Bytes{ 1 }, utf16le(u"Tit") }));
    EXPECT_EQ(t.find("TALB")->body, cat({ Bytes{ 1 }, utf16le(u"Al") }));
    // The empty description carries a byte-order mark like every UTF-16 string.
    EXPECT_EQ(t.find("COMM")->body, cat({ Bytes{ 1, 'e', 'n', 'g', 0xFF, 0xFE, 0, 0 }, utf16le(u"c") }));
    EXPECT_EQ(t.find("TPE1"), nullptr);
}

// Every UTF-16 string carries a byte-order mark, also an empty description or text: readers
// that meet a bare terminator guess the byte order and may garble the rest.
TEST(Id3Tag, EmptyUtf16StringsCarryTheirByteOrderMark) {
    const Bytes eng = { 'e', 'n', 'g' };
    const Bytes empty = { 0xFF, 0xFE };
    const Bytes end = { 0, 0 };
    struct Case {
        const char* what;
        const char* id;
        std::u16string value;  // after the BOM, as the ucs2 setter takes it
        Bytes body;
    };
    // An empty string shows up as the bare mark FF FE. In the WXXX case only the description is
    // UTF-16; the address after it stays in single bytes without a mark.
    const Case cases[] = {
        { "COMM, empty description", "COMM", u"=x", cat({ Bytes{ 1 }, eng, empty, end, utf16le(u"x") }) },
        { "COMM, empty text", "COMM", u"d=", cat({ Bytes{ 1 }, eng, utf16le(u"d"), end, empty }) },
        { "TXXX, empty description", "TXXX", u"=v", cat({ Bytes{ 1 }, empty, end, utf16le(u"v") }) },
        { "TXXX, empty value", "TXXX", u"k=", cat({ Bytes{ 1 }, utf16le(u"k"), end, empty }) },
        { "WXXX, empty description", "WXXX", u"=http://a", cat({ Bytes{ 1 }, empty, end, bytes_of("http://a") }) },
    };
    for (const Case& c : cases) {
        Handle h;
        const std::u16string value = u"\uFEFF" + c.value;
        ASSERT_EQ(id3_set_frame_ucs2(h, c.id, value.c_str()), 0) << c.what;
        const Tag t = parse(render_v2(h));
        ASSERT_TRUE(t.ok) << c.what;
        ASSERT_NE(t.find(c.id), nullptr) << c.what;
        EXPECT_EQ(t.find(c.id)->body, c.body) << c.what;
    }

    // The comment setter with no description at all.
    Handle h;
    const char16_t text[] = { 0xFEFF, u'c', 0 };
    // A null description must give the same frame layout as an empty one.
    ASSERT_EQ(id3_set_comment_ucs2(h, nullptr, text), 0);
    const Tag t = parse(render_v2(h));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.find("COMM")->body, cat({ Bytes{ 1 }, eng, empty, end, utf16le(u"c") }));
}

TEST(Id3Tag, Utf8ModeWritesVersion24WithSyncsafeFrameSizes) {
    Handle h;
    id3_v2_utf8(h);
    const std::string title(200, 't');  // frame size 201 needs two syncsafe bytes
    id3_set_title(h, "Caf\xE9");        // Latin-1 in, UTF-8 out
    // Replaces the title set just before, so the frame checked below holds the 200 characters, and
    // 201 is written as 0, 0, 1, 73 because 128 + 73 = 201.
    id3_set_frame_utf8(h, "TIT2", title.c_str());
    id3_set_artist(h, "Caf\xE9");
    id3_set_year(h, "2024");
    // C3 opens a two-byte sequence, but the bracket after it is no continuation byte, so the text
    // is refused and no TALB frame appears.
    EXPECT_EQ(id3_set_frame_utf8(h, "TALB", "bad \xC3("), -1) << "malformed UTF-8";
    const Bytes b = render_v2(h);
    EXPECT_EQ(b[3], 4);
    const Tag t = parse(b);
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.find("TIT2")->body, cat({ Bytes{ 3 }, bytes_of(title) }));
    EXPECT_EQ(t.find("TPE1")->body, cat({ Bytes{ 3 }, bytes_of("Caf\xC3\xA9") }));
    // Version 2.4 carries the year in TDRC, which takes the place of the TYER frame of 2.3.
    EXPECT_EQ(t.find("TDRC")->body, cat({ Bytes{ 3 }, bytes_of("2024") }));
    EXPECT_EQ(t.find("TYER"), nullptr);
    EXPECT_EQ(t.find("TALB"), nullptr);

    Handle plain;  // storing a UTF-8 frame switches to 2.4 by itself
    id3_set_frame_utf8(plain, "TIT2", "x");
    EXPECT_EQ(render_v2(plain)[3], 4);
}

// URL frames hold one byte per character, whichever setter the text came through. Only WXXX begins
// with an encoding byte and a description; the others hold the bare address.
TEST(Id3Tag, UrlFramesAreLatin1) {
    Handle h;
    id3_set_frame(h, "WXXX", "=http://a");
    id3_set_frame(h, "WOAR", "http://b");
    const char16_t url[] = { 0xFEFF, u'h', u'\x01', u'Ω', u'é', 0 };
    id3_set_frame_ucs2(h, "WOAF", url);
    id3_set_frame_utf8(h, "WPUB", "x\xCE\xA9y");
    const Tag t = parse(render_v2(h));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.find("WXXX")->body, bytes_of(std::string("\0\0http://a", 10))) << "empty description kept";
    EXPECT_EQ(t.find("WOAR")->body, bytes_of("http://b"));
    // The control character and the Omega, which Latin-1 lacks, each become one space, while é
    // fits as E9.
    EXPECT_EQ(t.find("WOAF")->body, bytes_of("h  \xE9"));
    // The two UTF-8 bytes CE A9 are a single character, so they leave one space and not two.
    EXPECT_EQ(t.find("WPUB")->body, bytes_of("x y"));
}

TEST(Id3Tag, PictureTypes) {
    struct Case {
        const char* what;
        Bytes data;
        int result;
        const char* mime;
    };
    // The type is recognised from the leading bytes alone. The short JPEG and PNG entries stop one
    // byte below the accepted length.
    const Case cases[] = {
        { "JPEG of 3 bytes", { 0xFF, 0xD8, 0xFF }, 0, "image/jpeg" },
        { "JPEG of 2 bytes", { 0xFF, 0xD8 }, -1, nullptr },
        { "PNG of 5 bytes", { 0x89, 'P', 'N', 'G', 0x0D }, 0, "image/png" },
        { "PNG of 4 bytes", { 0x89, 'P', 'N', 'G' }, -1, nullptr },
        { "GIF", { 'G', 'I', 'F', '8', '9', 'a' }, 0, "image/gif" },
        { "BMP", { 'B', 'M', 0, 0, 0, 0 }, -1, nullptr },
        { "empty", {}, -1, nullptr },
    };
    for (const Case& c : cases) {
        Handle h;
        id3_only_v1(h);
        // Null data would mean removing the picture, which succeeds. An empty vector may return a
        // null pointer, so the empty case passes a real address with size 0 to reach the refusal.
        static const unsigned char dummy = 0;
        EXPECT_EQ(id3_set_picture(h, c.data.empty() ? &dummy : c.data.data(), c.data.size()), c.result) << c.what;
        const Tag t = parse(render_v2(h));
        EXPECT_EQ(t.ok, c.mime != nullptr) << c.what << ": a picture lifts --id3v1-only";
        if (!c.mime) continue;
        ASSERT_EQ(t.frames.size(), 2u);
        const Frame& apic = t.frames[1];
        EXPECT_EQ(apic.id, "APIC");
        // After the encoding byte and the MIME text come its terminator, the picture type 3 and
        // the terminator of an empty description; the image bytes follow unchanged.
        EXPECT_EQ(apic.body, cat({ Bytes{ 0 }, bytes_of(c.mime), Bytes{ 0, 3, 0 }, c.data })) << c.what;  // front cover
    }

    Handle h;  // a refused picture keeps the old one; null data removes it
    const Bytes png = { 0x89, 'P', 'N', 'G', 1, 2, 3 };
    id3_set_picture(h, png.data(), png.size());
    const unsigned char bmp[] = { 'B', 'M', 1, 2, 3, 4 };
    EXPECT_EQ(id3_set_picture(h, bmp, sizeof bmp), -1);
    // The last byte of the PNG above is 3 and that of the refused BMP is 4, so this tells which
    // picture is stored.
    EXPECT_EQ(parse(render_v2(h)).find("APIC")->body.back(), 3);
    EXPECT_EQ(id3_set_picture(h, nullptr, 0), 0);
    EXPECT_EQ(parse(render_v2(h)).find("APIC"), nullptr);
}

TEST(Id3Tag, PaddingAndWriterContract) {
    Handle h;
    // Asking for padding is enough to call for an ID3v2 tag, even without any content.
    id3_set_pad_size(h, 500);
    Tag t = parse(render_v2(h));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.padding, 500u);
    id3_set_pad_size(h, static_cast<size_t>(-1));  // a negative count
    EXPECT_EQ(parse(render_v2(h)).padding, 0u);
    id3_pad_v2_default(h);
    EXPECT_EQ(parse(render_v2(h)).padding, 128u);

    // Too small a buffer: the size needed, nothing written. A null buffer: 0.
    const size_t n = id3_render_v2(h, nullptr, 0);
    // One byte short and filled with a pattern, so a partial write would be seen.
    Bytes small(n - 1, 0xAA);
    EXPECT_EQ(id3_render_v2(h, small.data(), small.size()), n);
    EXPECT_EQ(small, Bytes(n - 1, 0xAA));
    // A null buffer asks for the size only together with size 0; with any other size the call
    // returns 0.
    EXPECT_EQ(id3_render_v2(h, nullptr, n), 0u);
    id3_set_title(h, "t");
    unsigned char v1[127] = {};
    EXPECT_EQ(id3_render_v1(h, v1, sizeof v1), 128u);
    EXPECT_EQ(v1[0], 0);

    // Past the 28-bit size field there is no valid tag to write.
    id3_set_pad_size(h, size_t(1) << 28);
    EXPECT_EQ(id3_render_v2(h, nullptr, 0), 0u);

    // The title set above would normally give an ID3v1 tag, so the zero comes from the
    // restriction.
    id3_only_v2(h);
    EXPECT_EQ(id3_render_v1(h, nullptr, 0), 0u);
    id3_only_v1(h);
    EXPECT_EQ(id3_render_v2(h, nullptr, 0), 0u);
}

TEST(Id3Tag, StreamLengthFrame) {
    Handle h;
    enc_set_input_rate(h, 44100);
    enc_set_sample_count(h, 88200);
    id3_force_v2(h);
    const Tag t = parse(render_v2(h));
    ASSERT_NE(t.find("TLEN"), nullptr);
    // 88200 samples at 44100 per second last two seconds, written as milliseconds.
    EXPECT_EQ(t.find("TLEN")->body, latin1_text("2000"));
    EXPECT_EQ(id3_render_v1(h, nullptr, 0), 0u) << "the length alone is no content";
}

TEST(Id3Tag, GenreListing) {
    std::vector<std::pair<int, std::string>> seen;
    id3_list_genres(
        [](int n, const char* name, void* user) {
            static_cast<std::vector<std::pair<int, std::string>>*>(user)->emplace_back(n, name);
        },
        &seen);
    ASSERT_EQ(seen.size(), 148u);
    // Order is judged on lowercase letters and digits only, so spaces and punctuation in a name do
    // not affect its place.
    const auto key = [](const std::string& s) {
        std::string k;
        for (char c : s)
            if (std::isalnum(static_cast<unsigned char>(c))) k += static_cast<char>(std::tolower(c));
        return k;
    };
    std::vector<bool> listed(148);
    for (size_t i = 0; i < seen.size(); i++) {
        // The checked access throws for a number outside 0 to 147.
        listed.at(static_cast<size_t>(seen[i].first)) = true;
        if (i) {
            EXPECT_LE(key(seen[i - 1].second), key(seen[i].second)) << seen[i].second;
        }
    }
    // With exactly 148 calls and all 148 flags set, no number can be missing or listed twice.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), true), 148);
    EXPECT_EQ(seen.front(), (std::pair<int, std::string>{ 123, "A Cappella" }));
    EXPECT_EQ(seen.back(), (std::pair<int, std::string>{ 28, "Vocal" }));
}

}  // namespace

namespace {

using namespace id3_test;

// With write_id3_auto the library itself puts the ID3v2 tag before the first frame and the ID3v1
// tag after the last one; the audio in between still decodes.
TEST(Id3Stream, LibraryPlacesBothTagsAroundTheAudio) {
    const Bytes art = [] {
        Bytes b = { 0xFF, 0xD8, 0xFF, 0xE0 };
        b.resize(200000, 0x5A);  // bigger than one output chunk of the intake
        return b;
    }();
    // Shared by the reference handle and the encoder run, so both describe the same tag and can be
    // compared byte for byte.
    const auto configure = [&](EncoderParams* h) {
        id3_reset(h);
        id3_set_title(h, "A title that is too long for version one");
        id3_set_genre(h, "Rock");
        id3_set_picture(h, art.data(), art.size());
    };
    Handle reference;
    configure(reference);
    ASSERT_EQ(enc_init_params(reference), 0);  // resolved, so it renders the same gapless figures
    const Bytes v2 = render_v2(reference);
    const Bytes v1 = render_v1(reference);
    ASSERT_GT(v2.size(), art.size());
    ASSERT_EQ(v1.size(), 128u);

    const std::vector<int32_t> silence(1152 * 20, 0);
    const vorn_test::Encoded e = vorn_test::encode_pcm(configure, silence, silence);
    ASSERT_EQ(e.init_result, 0);
    ASSERT_EQ(e.error, 0);
    // Also keeps the comparisons below within the stream, since std::equal does not check the
    // length of its second range.
    ASSERT_GT(e.bytes.size(), v2.size() + v1.size());
    EXPECT_TRUE(std::equal(v2.begin(), v2.end(), e.bytes.begin())) << "ID3v2 tag first";
    EXPECT_TRUE(std::equal(v1.begin(), v1.end(), e.bytes.end() - 128)) << "ID3v1 tag last";
    EXPECT_EQ(e.bytes[v2.size()], 0xFF) << "a frame follows the tag";

    const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(e.bytes, false);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.errors, 0);
    EXPECT_GE(d.frames_per_channel(), silence.size());

    // --id3v1-only keeps the ID3v2 tag out of the stream.
    const vorn_test::Encoded only_v1 = vorn_test::encode_pcm(
        [](EncoderParams* h) {
            id3_reset(h);
            id3_set_title(h, "A title that is too long for version one");
            id3_only_v1(h);
        },
        silence, silence);
    ASSERT_EQ(only_v1.error, 0);
    // The long title would call for an ID3v2 tag, whose first byte is the letter I; FF means that
    // the stream opens with audio.
    EXPECT_EQ(only_v1.bytes[0], 0xFF);
    EXPECT_EQ(std::string(only_v1.bytes.end() - 128, only_v1.bytes.end() - 125), "TAG");
}

}  // namespace
