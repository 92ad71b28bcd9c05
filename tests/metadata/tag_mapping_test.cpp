// The input's tags carried into ID3: every row of the mapping, read back by mutagen.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "metadata/id3_tag.h"
#include "metadata/tag_mapping.h"
#include "tests/metadata/id3_test_support.h"
#include "tests/metadata/mutagen_support.h"

namespace {

using namespace id3_test;

const std::string SETTINGS = std::string("VORN 64bits version ") + enc_get_long_version() + " (" +
                             enc_get_project_address() + ")";

struct Set {
    TagSet s{};
    Set(std::initializer_list<std::pair<const char*, const char*>> fields) {
        for (const auto& f : fields) EXPECT_EQ(tag_set_add_text(&s, f.first, f.second, std::strlen(f.second)), 0);
    }
    ~Set() { tag_set_release(&s); }
    Set(const Set&) = delete;
    Set& operator=(const Set&) = delete;
};

// A tag with the set carried into it, rendered whole: ID3v2 in front, ID3v1 behind.
Bytes carried_file(EncoderParams* h, const TagSet* set) {
    EXPECT_EQ(tag_mapping_apply(h, set), 0);
    return cat({ render_v2(h), render_v1(h) });
}

// Every row of the table: the same fields as ID3v2.3 and as ID3v2.4.
TEST(TagMapping, EveryRowInBothVersions) {
    if (python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
    const std::initializer_list<std::pair<const char*, const char*>> fields = {
        { "TITLE", "Title" },
        { "artist", "First" },  // names are matched without regard to case
        { "ARTIST", "Second" },
        { "ALBUM", "Album" },
        { "ALBUMARTIST", "Band" },
        { "COMPOSER", "Composer" },
        { "GENRE", "Rock" },
        { "DATE", "2004-05-17" },
        { "TRACKNUMBER", "5" },
        { "TRACKTOTAL", "12" },
        { "DISCNUMBER", "1" },
        { "TOTALDISCS", "2" },
        { "COMMENT", "Nice" },
        { "LYRICS", "La la" },
        { "REPLAYGAIN_TRACK_GAIN", "-6.48 dB" },
        { "REPLAYGAIN_TRACK_PEAK", "0.987654" },
        { "REPLAYGAIN_ALBUM_GAIN", "-7.01 dB" },
        { "REPLAYGAIN_ALBUM_PEAK", "1.000000" },
        { "MUSICBRAINZ_TRACKID", "c0ffee00-0000-4000-8000-000000000001" },
        { "MUSICBRAINZ_ALBUMID", "a1" },
        { "MUSICBRAINZ_ARTISTID", "a2" },
        { "MUSICBRAINZ_ALBUMARTISTID", "a3" },
        { "MUSICBRAINZ_RELEASEGROUPID", "a4" },
        { "MOOD", "Calm" },
    };
    Set set(fields);
    Handle v23, v24;
    id3_v2_utf8(v24);
    const std::vector<std::string> got = read_back({ carried_file(v23, &set.s), carried_file(v24, &set.s) }, "--lists");
    const std::string rest =
        "TXXX|{e}|REPLAYGAIN_TRACK_GAIN|-6.48 dB\nTXXX|{e}|REPLAYGAIN_TRACK_PEAK|0.987654\n"
        "TXXX|{e}|REPLAYGAIN_ALBUM_GAIN|-7.01 dB\nTXXX|{e}|REPLAYGAIN_ALBUM_PEAK|1.000000\n"
        "TXXX|{e}|MusicBrainz Album Id|a1\nTXXX|{e}|MusicBrainz Artist Id|a2\n"
        "TXXX|{e}|MusicBrainz Album Artist Id|a3\nTXXX|{e}|MusicBrainz Release Group Id|a4\nTXXX|{e}|MOOD|Calm\n"
        "v1|TIT2=Title|TPE1=First/Second|TALB=Album|TDRC=2004|COMM=Nice|TRCK=5|TCON=Rock\n";
    auto with = [](const std::string& s, const char* e) {
        std::string out;
        for (size_t i = 0; i < s.size(); i++) {
            if (s.compare(i, 3, "{e}") == 0) {
                out += e;
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    };
    EXPECT_EQ(got[0], "v2|3.0|0\nTSSE|0|" + SETTINGS +
                          "\nTIT2|0|Title\nTPE1|0|First/Second\nTALB|0|Album\nTPE2|0|Band\nTCOM|0|Composer\n"
                          "TCON|0|Rock\nTYER|0|2004\nTDAT|0|1705\nTRCK|0|5/12\nTPOS|0|1/2\nCOMM|0|eng||Nice\n"
                          "USLT|0|eng||La la\nUFID|http://musicbrainz.org|c0ffee00-0000-4000-8000-000000000001\n" +
                          with(rest, "0"));
    EXPECT_EQ(got[1], "v2|4.0|0\nTSSE|0|" + SETTINGS +
                          "\nTIT2|3|Title\nTPE1|3|First||Second\nTALB|3|Album\nTPE2|3|Band\nTCOM|3|Composer\n"
                          "TCON|3|Rock\nTDRC|3|2004-05-17\nTRCK|3|5/12\nTPOS|3|1/2\nCOMM|3|eng||Nice\n"
                          "USLT|3|eng||La la\nUFID|http://musicbrainz.org|c0ffee00-0000-4000-8000-000000000001\n" +
                          with(rest, "3"));
}

// The other spellings of the table and the cases a tagger's file shows: a number with its
// total already, a year alone, a description in place of a comment, several values of a user field.
TEST(TagMapping, OtherSpellingsAndShapes) {
    if (python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
    Set set({ { "YEAR", "1999" }, { "TRACKNUMBER", "3/9" }, { "TOTALTRACKS", "10" }, { "DISCNUMBER", "2" },
              { "DISCTOTAL", "3" }, { "DESCRIPTION", "About" }, { "GENRE", "Shoegaze" }, { "GENRE", "Dream Pop" },
              { "PERFORMER", "P1" }, { "PERFORMER", "P2" } });
    Handle v23, v24;
    id3_v2_utf8(v24);
    const std::vector<std::string> got = read_back({ carried_file(v23, &set.s), carried_file(v24, &set.s) }, "--lists");
    EXPECT_EQ(got[0], "v2|3.0|0\nTSSE|0|" + SETTINGS +
                          "\nTCON|0|Shoegaze/Dream Pop\nTYER|0|1999\nTRCK|0|3/9\nTPOS|0|2/3\nCOMM|0|eng||About\n"
                          "TXXX|0|PERFORMER|P1/P2\nv1|TDRC=1999|COMM=About|TRCK=3|TCON=Other\n");
    EXPECT_EQ(got[1], "v2|4.0|0\nTSSE|0|" + SETTINGS +
                          "\nTCON|3|Shoegaze||Dream Pop\nTDRC|3|1999\nTRCK|3|3/9\nTPOS|3|2/3\nCOMM|3|eng||About\n"
                          "TXXX|3|PERFORMER|P1||P2\nv1|TDRC=1999|COMM=About|TRCK=3|TCON=Other\n");
}

// Text beyond Latin-1 is UTF-16 in ID3v2.3 and UTF-8 in ID3v2.4; ID3v1 gets '?' for it. Two
// pictures keep their types, MIME types, descriptions and bytes.
TEST(TagMapping, UnicodeAndTwoPictures) {
    if (python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
    Set set({ { "TITLE", "\xCE\xA9mega" }, { "ARTIST", "Gr\xC3\xBC\xC3\x9F" "e" }, { "ALBUM", "\xE2\x98\x83 \xF0\x9F\x8E\xB5" } });
    const Bytes png = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 7 };
    const Bytes jpeg = { 0xFF, 0xD8, 0xFF, 0xE0, 1, 2 };
    ASSERT_EQ(tag_set_add_picture(&set.s, 3, "image/png", "front", png.data(), png.size()), 0);
    ASSERT_EQ(tag_set_add_picture(&set.s, 4, "image/jpeg", "R\xC3\xBC" "ckseite \xE2\x98\x83", jpeg.data(), jpeg.size()), 0);
    Handle v23, v24;
    id3_v2_utf8(v24);
    const std::vector<std::string> got = read_back({ carried_file(v23, &set.s), carried_file(v24, &set.s) });
    const std::string pictures_v23 =
        "APIC|0|image/png|3|front|9|89504e470d0a1a0a07\nAPIC|1|image/jpeg|4|Rückseite ☃|6|ffd8ffe00102\n";
    EXPECT_EQ(got[0], "v2|3.0|0\nTSSE|0|" + SETTINGS + "\nTIT2|1|Ωmega\nTPE1|0|Grüße\nTALB|1|☃ 🎵\n" + pictures_v23 +
                          "v1|TIT2=?mega|TPE1=Grüße|TALB=? ?\n");
    EXPECT_EQ(got[1], "v2|4.0|0\nTSSE|0|" + SETTINGS +
                          "\nTIT2|3|Ωmega\nTPE1|3|Grüße\nTALB|3|☃ 🎵\nAPIC|3|image/png|3|front|9|89504e470d0a1a0a07\n"
                          "APIC|3|image/jpeg|4|Rückseite ☃|6|ffd8ffe00102\nv1|TIT2=?mega|TPE1=Grüße|TALB=? ?\n");
}

// A tag option of the command line replaces that one field and keeps the rest; taking the carried
// tags out again leaves exactly the command line's tag, also when that is no ID3v2 tag at all.
TEST(TagMapping, CommandLineReplacesSingleFieldsAndClearRestores) {
    if (python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
    Set set({ { "TITLE", "Old" }, { "ARTIST", "Kept" }, { "DATE", "2001" }, { "COMMENT", "Carried" } });
    Handle h;
    id3_set_title(h, "New");
    id3_set_frame_ucs2(h, "TIT2", u"\xFEFFNew \x263A");
    id3_set_year(h, "2020");
    const Bytes before = cat({ render_v2(h), render_v1(h) });
    const std::vector<std::string> got = read_back({ carried_file(h, &set.s) });
    EXPECT_EQ(got[0], "v2|3.0|0\nTSSE|0|" + SETTINGS +
                          "\nTIT2|1|New ☺\nTYER|0|2020\nTPE1|0|Kept\nCOMM|0|eng||Carried\n"
                          "v1|TIT2=New|TPE1=Kept|TDRC=2020|COMM=Carried\n");
    tag_mapping_clear(h);
    EXPECT_EQ(cat({ render_v2(h), render_v1(h) }), before);

    Handle plain;  // nothing on the command line: no ID3v2 tag before, none after
    id3_set_title(plain, "Short");
    const Bytes v1_only = cat({ render_v2(plain), render_v1(plain) });
    ASSERT_EQ(v1_only.size(), 128u);
    EXPECT_EQ(tag_mapping_apply(plain, &set.s), 0);
    EXPECT_GT(render_v2(plain).size(), 0u);
    tag_mapping_clear(plain);
    EXPECT_EQ(cat({ render_v2(plain), render_v1(plain) }), v1_only);
}

// --id3v1-only keeps its meaning: the carried fields reach ID3v1 only.
TEST(TagMapping, VersionOneOnlyStaysVersionOne) {
    Set set({ { "TITLE", "A title longer than thirty characters" }, { "TRACKNUMBER", "7" } });
    Handle h;
    id3_only_v1(h);
    ASSERT_EQ(tag_mapping_apply(h, &set.s), 0);
    EXPECT_EQ(render_v2(h).size(), 0u);
    const Bytes v1 = render_v1(h);
    ASSERT_EQ(v1.size(), 128u);
    EXPECT_EQ(std::string(v1.begin() + 3, v1.begin() + 33), "A title longer than thirty cha");
    EXPECT_EQ(v1[126], 7);
}

// VORN's own ReplayGain replaces the carried track values and keeps the album ones; the tag can
// be rendered again into the size it had, padding what the final figures leave over.
TEST(TagMapping, ReplayGainReplacesCarriedTrackValues) {
    if (python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
    Set set({ { "REPLAYGAIN_TRACK_GAIN", "+1.00 dB" }, { "REPLAYGAIN_ALBUM_GAIN", "-2.00 dB" } });
    Handle h;
    ASSERT_EQ(tag_mapping_apply(h, &set.s), 0);
    ASSERT_EQ(tag_mapping_set_replaygain(h, -10.0, 1.0), 0);  // the placeholder: widest figures
    const Bytes first = render_v2(h);
    ASSERT_EQ(tag_mapping_set_replaygain(h, -6.4849, 0.9876544), 0);
    Bytes again(first.size());
    ASSERT_EQ(tag_mapping_render_v2_exact(h, again.data(), again.size()), first.size());
    const std::vector<std::string> got = read_back({ again });
    EXPECT_EQ(got[0], "v2|3.0|1\nTSSE|0|" + SETTINGS +
                          "\nTXXX|0|REPLAYGAIN_ALBUM_GAIN|-2.00 dB\nTXXX|0|REPLAYGAIN_TRACK_GAIN|-6.48 dB\n"
                          "TXXX|0|REPLAYGAIN_TRACK_PEAK|0.987654\n");
    ASSERT_EQ(tag_mapping_set_replaygain(h, -100.0, 1.0), 0);  // wider than the space kept
    EXPECT_EQ(tag_mapping_render_v2_exact(h, again.data(), again.size()), 0u);
}

std::string g_reported;
void collect_report(const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    g_reported += text;
}

// A picture that would take the tag past its 28-bit size is left out with a warning; the one
// that fits and the text stay. (Padding brings the tag near the limit without the memory.)
TEST(TagMapping, PictureBeyondTheSizeLimitIsLeftOut) {
    Handle h;
    g_reported.clear();
    enc_set_report_error(h, collect_report);
    id3_set_pad_size(h, ID3V2_MAX_BODY - 1200);
    Set set({ { "TITLE", "Kept" } });
    const Bytes small = { 0xFF, 0xD8, 1, 2, 3 };
    const Bytes large(4000, 0x89);
    ASSERT_EQ(tag_set_add_picture(&set.s, 4, "image/png", "too large", large.data(), large.size()), 0);
    ASSERT_EQ(tag_set_add_picture(&set.s, 3, "image/jpeg", "fits", small.data(), small.size()), 0);
    ASSERT_EQ(tag_mapping_apply(h, &set.s), 0);
    const Id3TagData* tag = id3_tag_of(h);
    ASSERT_NE(tag->pictures, nullptr);
    EXPECT_EQ(tag->pictures->picture_type, 3u);
    EXPECT_EQ(tag->pictures->next, nullptr);
    EXPECT_NE(g_reported.find("picture 1 (image/png, 4000 bytes) does not fit"), std::string::npos) << g_reported;
    EXPECT_EQ(std::string(tag->title ? tag->title : ""), "Kept");
}

}  // namespace
