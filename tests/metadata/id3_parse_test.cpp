// Reading an input's ID3v2 tag into the neutral set: the tag's shapes and flags, and hostile
// tags, which are read within their bounds only (the sanitizer build watches the reads).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metadata/id3_parse.h"
#include "tests/support/id3_fixtures.h"

using namespace vorn_test;
namespace id3 = vorn_test::id3;
using id3::cat;
using id3::latin1;
using id3::NUL1;

namespace {

// One parsed tag with its notes and result, releasing the set when it goes out of scope. The tests
// often pass a temporary tag that is gone once the constructor returns, so the field values they
// read later must not point into it.
struct Parsed {
    TagSet set{};
    Id3ParseNotes notes{};
    int result;  // after the set: it is filled as the result is computed
    explicit Parsed(const Bytes& tag) : result(id3v2_parse(tag.data(), tag.size(), &set, &notes)) {}
    ~Parsed() { tag_set_release(&set); }
    // An absent field becomes "(none)", since a std::string must not be built from a null pointer.
    // nth counts from 0 among the values of one name.
    std::string value(const char* name, uint32_t nth = 0) const {
        const char* v = tag_set_value(&set, name, nth);
        return v ? v : "(none)";
    }
};

// A text frame whose leading 0 byte marks the string as Latin-1. The version picks the layout of
// the frame header, and with it the meaning of the flag bits.
Bytes text(int version, const char* id, const std::string& s, uint16_t flags = 0) {
    return id3::frame(version, id, cat({ { 0 }, latin1(s) }), flags);
}

TEST(Id3Parse, FrameFlagsAndTagShapes) {
    struct Case {
        const char* what;
        Bytes tag;
        int result;
        const char* title;  // TITLE after reading
        // Expected counts: frames that could not be decoded, frames dropped because they describe
        // the old audio or tag, and frames kept whole because no field takes them.
        uint32_t unreadable, stale, raw;
    };
    // Good frames to follow the odd ones. Stepping over an odd frame correctly means that these
    // add nothing to the counts.
    const Bytes artist3 = text(3, "TPE1", "A"), artist4 = text(4, "TPE1", "A");
    // The 00 after FF is the inserted byte, and the frame size of 4 includes it. Removing it
    // leaves FF E0, the Latin-1 text whose UTF-8 form is C3 BF C3 A0.
    Bytes unsync24 = id3::tag({ 4 }, { id3::frame(4, "TIT2", { 0, 0xFF, 0x00, 0xE0 }) });  // "\xFF\xE0" unsynchronised
    // Byte 5 of the tag header holds the flags, and 0x80 declares unsynchronisation. It is set by
    // hand because the body above already has its extra zero.
    unsync24[5] |= 0x80;
    Bytes compressed22 = id3::tag({ 2 }, { id3::frame(2, "TT2", cat({ { 0 }, latin1("T") })) });
    // In version 2.2 the bit 0x40 means that the whole tag is compressed, so nothing in it can be
    // read and the result is -1. In version 2.3 the same bit announces an extended header, as used
    // further down.
    compressed22[5] |= 0x40;
    // Flag 0x01 promises a four-byte data length before the body, but the frame holds only two
    // bytes. It must count as unreadable and not borrow bytes from the frame behind it.
    Bytes short_length = { 'T', 'I', 'T', '2', 0, 0, 0, 2, 0, 0x01, 0, 'x' };  // data length cut short
    // Flag bits move between versions: compression is 0x0080 in v2.3, while encryption is 0x0004
    // in v2.4. The frames that run beyond the tag claim 0x0900, or 2304, bytes. Such a frame or a
    // garbage id ends the reading with result 0, keeps what came before and raises no count.
    const std::vector<Case> cases = {
        { "v2.3 plain", id3::tag({ 3 }, { text(3, "TIT2", "T"), artist3 }), 0, "T", 0, 0, 0 },
        { "v2.2", id3::tag({ 2 }, { id3::frame(2, "TT2", cat({ { 0 }, latin1("T") })) }), 0, "T", 0, 0, 0 },
        { "v2.2 compressed tag is refused", compressed22, -1, "(none)", 0, 0, 0 },
        { "v2.2 whole-tag unsynchronisation", id3::tag({ 2, true }, { id3::frame(2, "TT2", { 0, 0xFF, 0xE0 }) }), 0,
          "\xC3\xBF\xC3\xA0", 0, 0, 0 },
        { "v2.2 TLE and iTunSMPB describe the old audio",
          id3::tag({ 2 }, { id3::frame(2, "TLE", cat({ { 0 }, latin1("1000") })),
                            id3::frame(2, "COM", cat({ { 0 }, latin1("eng"), latin1("iTunSMPB"), NUL1, latin1(" 0") })) }),
          0, "(none)", 0, 2, 0 },
        { "v2.2 UTF-8 comment is no v2.2 encoding",
          id3::tag({ 2 }, { id3::frame(2, "COM", cat({ { 3 }, latin1("eng"), latin1("d"), NUL1, latin1("c") })) }), 0,
          "(none)", 1, 0, 0 },
        { "v2.2 frame beyond the tag ends the reading",
          id3::tag({ 2 }, { id3::frame(2, "TT2", cat({ { 0 }, latin1("T") })), { 'T', 'P', '1', 0, 9, 0, 0 } }), 0, "T", 0, 0, 0 },
        { "v2.3 compressed frame", id3::tag({ 3 }, { text(3, "TIT2", "T", 0x0080), artist3 }), 0, "(none)", 1, 0, 0 },
        { "v2.4 encrypted frame", id3::tag({ 4 }, { text(4, "TIT2", "T", 0x0004), artist4 }), 0, "(none)", 1, 0, 0 },
        { "v2.3 grouped frame", id3::tag({ 3 }, { id3::frame(3, "TIT2", { 7, 0, 'G', 'T' }, 0x0020) }), 0, "GT", 0, 0, 0 },
        { "v2.4 data length cut short", id3::tag({ 4 }, { short_length, artist4 }), 0, "(none)", 1, 0, 0 },
        { "v2.3 dropped when the audio changes", id3::tag({ 3 }, { text(3, "TIT2", "T", 0x4000) }), 0, "(none)", 0, 1, 0 },
        { "TLEN and iTunSMPB describe the old audio",
          id3::tag({ 3 }, { text(3, "TLEN", "1000"),
                            id3::frame(3, "COMM", cat({ { 0 }, latin1("eng"), latin1("iTunSMPB"), NUL1, latin1(" 0") })) }),
          0, "(none)", 0, 2, 0 },
        { "frame beyond the tag ends the reading", id3::tag({ 3 }, { text(3, "TIT2", "T"), { 'T', 'P', 'E', '1', 0, 0, 9, 0, 0, 0, 0 } }),
          0, "T", 0, 0, 0 },
        { "garbage id ends the reading", id3::tag({ 3 }, { text(3, "TIT2", "T"), { 't', 'x', '!', '1', 0, 0, 0, 1, 0, 0, 0 } }),
          0, "T", 0, 0, 0 },
        { "v2.3 unknown frame dropped when the tag changes", id3::tag({ 3 }, { id3::frame(3, "PRIV", { 'o', 0 }, 0x8000) }), 0,
          "(none)", 0, 1, 0 },
        { "v2.4 whole-tag unsynchronisation, undone per frame", unsync24, 0, "\xC3\xBF\xC3\xA0", 0, 0, 0 },
        { "unknown frames are raw", id3::tag({ 4 }, { text(4, "TBPM", "99"), id3::frame(4, "PRIV", { 'o', 0, 1 }) }), 0,
          "(none)", 0, 0, 2 },
    };
    for (const Case& c : cases) {
        // Adds the name of the case to any failure message from the checks below.
        SCOPED_TRACE(c.what);
        Parsed p(c.tag);
        EXPECT_EQ(p.result, c.result);
        EXPECT_EQ(p.value("TITLE"), c.title);
        EXPECT_EQ(p.notes.unreadable, c.unreadable);
        EXPECT_EQ(p.notes.stale, c.stale);
        EXPECT_EQ(p.set.frame_count, c.raw);
    }
    // A v2.4 grouped frame: the group byte 7 comes before the body.
    const Bytes grouped = { 'T', 'I', 'T', '2', 0, 0, 0, 4, 0, 0x40, 7, 0, 'G', 'T' };
    // The size of 4 covers the group byte, the encoding byte and "GT". Version 2.4 marks grouping
    // with 0x40, where the v2.3 case above uses 0x20.
    Parsed g(id3::tag({ 4 }, { grouped }));
    EXPECT_EQ(g.value("TITLE"), "GT");

    // Headers that claim more than there is.
    Bytes big = id3::tag({ 3 }, { text(3, "TIT2", "T") });
    // The tag size has seven bits per byte, so 0x7F here claims 127 * 128 = 16256 bytes more than
    // the few that exist.
    big[8] = 0x7F;
    EXPECT_EQ(Parsed(big).result, -1);
    // The tag size is true this time, but the extended header claims 0x7F00, or 32512, bytes, far
    // beyond the tag.
    Bytes ext = id3::tag({ 3 }, { { 0, 0, 0x7F, 0 }, text(3, "TIT2", "T") });
    ext[5] |= 0x40;
    EXPECT_EQ(Parsed(ext).result, -1);
}

// The fields the mapping knows come back under its names; several values stay several.
TEST(Id3Parse, FieldsUnderTheMappingsNames) {
    // The first byte of a text body names its encoding, and this tag uses all four: 0 Latin-1, 1
    // UTF-16 with a byte order mark, 2 UTF-16BE and 3 UTF-8. The NUL inside TPE1 separates two
    // values.
    const Bytes tag = id3::tag(
        { 4 }, { id3::frame(4, "TPE1", cat({ { 3 }, latin1("One"), NUL1, latin1("Two") })),
                 id3::frame(4, "TRCK", cat({ { 0 }, latin1("3/12") })), id3::frame(4, "TDRC", cat({ { 0 }, latin1("2001-02-03") })),
                 id3::frame(4, "TIT2", cat({ { 1 }, id3::utf16("Wide") })),
                 id3::frame(4, "TALB", cat({ { 2 }, { 0, 'B', 0x03, 0xA9 } })),  // UTF-16BE "BΩ"
                 id3::frame(4, "UFID", cat({ latin1("http://musicbrainz.org"), NUL1, latin1("id-1") })),
                 id3::frame(4, "USLT", cat({ { 0 }, latin1("eng"), NUL1, latin1("words") })) });
    Parsed p(tag);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.value("ARTIST", 0), "One");
    EXPECT_EQ(p.value("ARTIST", 1), "Two");
    EXPECT_EQ(p.value("TRACKNUMBER"), "3/12");
    EXPECT_EQ(p.value("DATE"), "2001-02-03");
    EXPECT_EQ(p.value("TITLE"), "Wide");
    // Values come back in UTF-8 whatever the encoding in the tag: the omega 03 A9 becomes CE A9.
    EXPECT_EQ(p.value("ALBUM"), "B\xCE\xA9");
    EXPECT_EQ(p.value("MUSICBRAINZ_TRACKID"), "id-1");
    EXPECT_EQ(p.value("LYRICS"), "words");

    // TDAT holds day then month, so 3112 joins the year as 12-31.
    Parsed y(id3::tag({ 3 }, { text(3, "TYER", "1999"), text(3, "TDAT", "3112") }));
    EXPECT_EQ(y.value("DATE"), "1999-12-31");
}

// ID3v2.2 frames come back as their ID3v2.3 kin: fields, pictures, and raw frames in the v2.3
// layout; frames without a later form are counted and named once each.
TEST(Id3Parse, Version22FramesAsTheirLaterKin) {
    const Bytes png = id3::picture_bytes();
    const auto t = [](const char* id, const std::string& s) { return id3::frame(2, id, cat({ { 0 }, latin1(s) })); };
    // Only the comment with an empty description becomes COMMENT; "Notiz" has one and stays a raw
    // frame. The last picture has a mixed-case format and no data at all, yet still counts as a
    // picture.
    const Bytes tag = id3::tag(
        { 2 }, { t("TT2", "Title"), id3::frame(2, "TP1", cat({ { 1 }, id3::utf16("Art") })), t("TAL", "Album"),
                 t("TP2", "Band"), t("TCM", "Comp"), t("TCO", "(8)Jazz"), t("TYE", "1999"), t("TDA", "3112"),
                 t("TRK", "2/9"), t("TPA", "1/2"), t("TBP", "120"),
                 id3::frame(2, "COM", cat({ { 0 }, latin1("eng"), NUL1, latin1("a comment") })),
                 id3::frame(2, "COM", cat({ { 0 }, latin1("deu"), latin1("Notiz"), NUL1, latin1("Text") })),
                 id3::frame(2, "ULT", cat({ { 0 }, latin1("eng"), NUL1, latin1("la la") })),
                 id3::frame(2, "TXX", cat({ { 0 }, latin1("mood"), NUL1, latin1("calm") })),
                 id3::frame(2, "PIC", cat({ { 0 }, latin1("PNG"), { 3 }, latin1("front"), NUL1, png })),
                 id3::frame(2, "PIC", cat({ { 1 }, latin1("JPG"), { 4 }, id3::utf16("b"), id3::NUL2, { 1, 2 } })),
                 id3::frame(2, "PIC", cat({ { 0 }, latin1("Gif"), { 0 }, NUL1 })), t("TBP", "99"), t("WAR", "x"),
                 id3::frame(2, "GEO", { 0 }) });
    Parsed p(tag);
    ASSERT_EQ(p.result, 0);
    EXPECT_EQ(p.notes.version, 2u);
    const struct {
        const char* field;
        const char* value;
    } fields[] = { { "TITLE", "Title" },    { "ARTIST", "Art" },        { "ALBUM", "Album" },    { "ALBUMARTIST", "Band" },
                   { "COMPOSER", "Comp" }, { "GENRE", "(8)Jazz" },     { "DATE", "1999-12-31" }, { "TRACKNUMBER", "2/9" },
                   { "DISCNUMBER", "1/2" }, { "COMMENT", "a comment" }, { "LYRICS", "la la" } };
    for (const auto& f : fields) EXPECT_EQ(p.value(f.field), f.value) << f.field;
    ASSERT_EQ(p.set.picture_count, 3u);
    EXPECT_STREQ(p.set.pictures[0].mime, "image/png");
    EXPECT_STREQ(p.set.pictures[0].description, "front");
    EXPECT_EQ(p.set.pictures[0].type, 3u);
    EXPECT_EQ(Bytes(p.set.pictures[0].data, p.set.pictures[0].data + p.set.pictures[0].size), png);
    EXPECT_STREQ(p.set.pictures[1].mime, "image/jpeg");
    EXPECT_STREQ(p.set.pictures[1].description, "b");
    // The UTF-16 "b" contains a zero byte itself, so only a pair of zeros may end the description.
    // Exactly the bytes 1 and 2 are then left as data.
    EXPECT_EQ(p.set.pictures[1].size, 2u);
    EXPECT_STREQ(p.set.pictures[2].mime, "image/gif");
    // The German comment and the TXX go on as ID3v2.3 frames, body unchanged.
    ASSERT_EQ(p.set.frame_count, 2u);
    // Frame ids are packed with the first letter in the top byte, and the three-letter COM has
    // become COMM.
    EXPECT_EQ(p.set.frames[0].id, uint32_t('C') << 24 | uint32_t('O') << 16 | uint32_t('M') << 8 | 'M');
    EXPECT_EQ(p.set.frames[1].id, uint32_t('T') << 24 | uint32_t('X') << 16 | uint32_t('X') << 8 | 'X');
    for (uint32_t i = 0; i < p.set.frame_count; i++) EXPECT_EQ(p.set.frames[i].version, 3u);
    EXPECT_EQ(Bytes(p.set.frames[1].body, p.set.frames[1].body + p.set.frames[1].size),
              cat({ { 0 }, latin1("mood"), NUL1, latin1("calm") }));
    // TBP occurs twice and counts twice, with WAR and GEO making four, but its name is listed
    // once.
    EXPECT_EQ(p.notes.dropped, 4u);
    EXPECT_STREQ(p.notes.dropped_ids, "TBP, WAR, GEO");

    // Many kinds of unmapped frame: the names fit the notes, the rest is "...".
    std::vector<Bytes> many;
    // 26 different ids, XYA to XYZ, none of which has a later form.
    for (char c = 'A'; c <= 'Z'; c++) many.push_back(id3::frame(2, (std::string("XY") + c).c_str(), { 0 }));
    Parsed m(id3::tag({ 2 }, many));
    EXPECT_EQ(m.notes.dropped, 26u);
    EXPECT_STREQ(m.notes.dropped_ids, "XYA, XYB, XYC, XYD, XYE, XYF, XYG, ...");
}

// Every cut and every damaged byte of rich tags is read within bounds, and never crashes.
TEST(Id3Parse, HostileTagsStayInBounds) {
    const Bytes png = id3::picture_bytes();
    // One frame for each kind of body: plain text, language with description, picture, user text
    // and raw data. Damage can then strike every one of these layouts.
    const std::vector<Bytes> frames3 = {
        text(3, "TIT2", "Title"), id3::frame(3, "COMM", cat({ { 1 }, latin1("eng"), id3::utf16("d"), id3::NUL2, id3::utf16("c") })),
        id3::frame(3, "APIC", cat({ { 0 }, latin1("image/png"), NUL1, { 3 }, NUL1, png })),
        id3::frame(3, "TXXX", cat({ { 1 }, id3::utf16("k"), id3::NUL2, id3::utf16("v") })), id3::frame(3, "PRIV", { 'o', 0, 1 }) };
    const std::vector<Bytes> frames22 = {
        id3::frame(2, "TT2", cat({ { 0 }, latin1("Title") })), id3::frame(2, "COM", cat({ { 1 }, latin1("eng"), id3::utf16("d"), id3::NUL2, id3::utf16("c") })),
        id3::frame(2, "PIC", cat({ { 1 }, latin1("PNG"), { 3 }, id3::utf16("p"), id3::NUL2, png })),
        id3::frame(2, "TXX", cat({ { 0 }, latin1("k"), NUL1, latin1("v") })), id3::frame(2, "TYE", cat({ { 0 }, latin1("1999") })),
        id3::frame(2, "WAR", latin1("x")) };
    // In the third tag the flags 0x0003 on TPE1 promise unsynchronisation and a data length,
    // though its body has only two bytes.
    std::vector<Bytes> tags = { id3::tag({ 3 }, frames3), id3::tag({ 3, true, false, 16 }, frames3),
                                id3::tag({ 4, false, true }, { text(4, "TIT2", "T"), text(4, "TPE1", "A", 0x0003) }),
                                id3::tag({ 2, true }, frames22) };
    // A tag of very many frames is read up to a bound, the rest counted.
    std::vector<Bytes> many(ID3V2_PARSE_MAX_FRAMES + 76, id3::frame(4, "PRIV", { 'o', 0, 1 }));
    Parsed m(id3::tag({ 4 }, many));
    EXPECT_EQ(m.set.frame_count, ID3V2_PARSE_MAX_FRAMES);
    EXPECT_EQ(m.notes.excess, 76u);

    for (const Bytes& tag : tags) {
        // Runs from the empty input up to and including the whole tag.
        for (size_t n = 0; n <= tag.size(); n++) {
            // The cut is copied into a buffer of its own. Passing the full tag with a smaller size
            // would let a read past the cut land in valid memory, unseen by the sanitizer.
            const Bytes cut(tag.begin(), tag.begin() + std::ptrdiff_t(n));
            Parsed p(cut);
            // Refusing the tag or reading part of it are both fine here; any other result fails.
            EXPECT_TRUE(p.result == 0 || p.result == -1);
        }
        // The four values clear a byte, fill it, give the largest seven-bit size digit and set the
        // lowest bit. They hit sizes, flags, ids, encodings and terminators in turn.
        for (size_t i = 0; i < tag.size(); i++)
            for (uint8_t v : { uint8_t(0x00), uint8_t(0xFF), uint8_t(0x7F), uint8_t(0x01) }) {
                // A fresh copy each time, so exactly one byte differs from the good tag.
                Bytes bad = tag;
                bad[i] = v;
                Parsed p(bad);
                EXPECT_TRUE(p.result == 0 || p.result == -1);
            }
    }
}

}  // namespace
