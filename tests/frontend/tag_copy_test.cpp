// The input's tags reach the MP3 through the program: FLAC Vorbis comments and pictures, WAVE
// and AIFF tag chunks, the tag options that replace or drop them, and --replaygain-tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/frontend/program_run.h"
#include "tests/metadata/mutagen_support.h"
#include "tests/support/flac_writer.h"
#include "tests/support/id3_fixtures.h"

using namespace vorn_test;

namespace {

constexpr int FRAMES = 22050;

std::vector<int32_t> tone(unsigned channels, double level = 0.3) {
    std::vector<int32_t> v;
    for (int i = 0; i < FRAMES; i++)
        for (unsigned c = 0; c < channels; c++)
            v.push_back(int32_t(std::lround(level * 32767.0 * std::sin(0.05 * i + c))));
    return v;
}

// mutagen's reading of a file, one line per frame ("" when mutagen is missing).
std::string tags_of(const Bytes& file) {
    return id3_test::read_back({ file }, "--lists")[0];
}

bool has_line(const std::string& dump, const std::string& line) {
    return ("\n" + dump).find("\n" + line + "\n") != std::string::npos;
}

// Bytes of the ID3v2 tag at the start, 0 when there is none.
size_t id3v2_size(const Bytes& b) {
    if (b.size() < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3') return 0;
    return 10 + (size_t(b[6]) << 21 | size_t(b[7]) << 14 | size_t(b[8]) << 7 | b[9]);
}

class TagCopy : public ProgramTest {
protected:
    void SetUp() override {
        if (id3_test::python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
    }
    std::string dump(const std::string& args, const std::string& out) {
        const ProgramResult r = run("VORN -S " + args);
        EXPECT_EQ(r.status, 0) << r.err;
        return tags_of(bytes(out));
    }
};

// A tagged FLAC file: its comments and pictures come through, the tag options replace single
// fields, and --no-tag-copy and --id3v1-only keep their meaning.
TEST_F(TagCopy, FlacTagsAndTheOptionsThatChangeThem) {
    FlacFixture fx;
    fx.samples = tone(2);
    fx.comments = { { "TITLE", "\xCE\xA9mega" },       { "ARTIST", "One" },    { "ARTIST", "Two" },
                    { "ALBUM", "Album" },              { "DATE", "2010-03-04" }, { "TRACKNUMBER", "4" },
                    { "TRACKTOTAL", "11" },            { "COMMENT", "Nice" },
                    { "MUSICBRAINZ_TRACKID", "0d1e" } };
    const Bytes png = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 9, 9 };
    const Bytes jpeg = { 0xFF, 0xD8, 0xFF, 0xE0, 3 };
    fx.pictures = { { 3, "image/png", "Front", png }, { 4, "image/jpeg", "Back", jpeg } };
    write_file(path("in.flac"), flac_file(fx));

    const std::string carried = dump("in.flac a.mp3", "a.mp3");
    for (const char* line : { "v2|3.0|0", "TIT2|1|Ωmega", "TPE1|0|One/Two", "TALB|0|Album", "TYER|0|2010", "TDAT|0|0403",
                              "TRCK|0|4/11", "COMM|0|eng||Nice", "UFID|http://musicbrainz.org|0d1e",
                              "APIC|0|image/png|3|Front|10|89504e470d0a1a0a0909",
                              "APIC|0|image/jpeg|4|Back|5|ffd8ffe003",
                              "v1|TIT2=?mega|TPE1=One/Two|TALB=Album|TDRC=2010|COMM=Nice|TRCK=4" })
        EXPECT_TRUE(has_line(carried, line)) << line << "\n" << carried;

    const std::string v24 = dump("--id3v2-utf8 in.flac b.mp3", "b.mp3");
    for (const char* line : { "v2|4.0|0", "TIT2|3|Ωmega", "TPE1|3|One||Two", "TDRC|3|2010-03-04" })
        EXPECT_TRUE(has_line(v24, line)) << line << "\n" << v24;

    const std::string replaced = dump("--tt New --tn 7 in.flac c.mp3", "c.mp3");
    for (const char* line : { "TIT2|1|New", "TRCK|1|7", "TPE1|0|One/Two", "TALB|0|Album", "APIC|0|image/jpeg|4|Back|5|ffd8ffe003" })
        EXPECT_TRUE(has_line(replaced, line)) << line << "\n" << replaced;
    EXPECT_FALSE(has_line(replaced, "TIT2|1|Ωmega")) << replaced;

    EXPECT_EQ(dump("--no-tag-copy in.flac d.mp3", "d.mp3"), "\n");
    const std::string only_artist = dump("--no-tag-copy --ta Solo in.flac e.mp3", "e.mp3");
    EXPECT_TRUE(has_line(only_artist, "TPE1|1|Solo")) << only_artist;
    EXPECT_EQ(only_artist.find("TIT2"), std::string::npos) << only_artist;
    EXPECT_EQ(only_artist.find("APIC"), std::string::npos) << only_artist;

    EXPECT_EQ(dump("--id3v1-only in.flac f.mp3", "f.mp3"), "v1|TIT2=?mega|TPE1=One/Two|TALB=Album|TDRC=2010|COMM=Nice|TRCK=4\n");
    const std::string v2_only = dump("--id3v2-only in.flac g.mp3", "g.mp3");
    EXPECT_TRUE(has_line(v2_only, "TIT2|1|Ωmega")) << v2_only;
    EXPECT_EQ(v2_only.find("v1|"), std::string::npos) << v2_only;
}

// A gapless sequence runs every file on one encoder: each output has its own file's tags and
// nothing of the file before it.
TEST_F(TagCopy, EachFileOfASequenceHasItsOwnTags) {
    FlacFixture first, second;
    first.samples = second.samples = tone(2);
    first.comments = { { "TITLE", "First" }, { "ARTIST", "Only here" }, { "MOOD", "x" } };
    second.comments = { { "TITLE", "Second" } };
    first.pictures = { { 3, "image/png", "", { 0x89, 'P', 'N', 'G', 1 } } };
    write_file(path("one.flac"), flac_file(first));
    write_file(path("two.flac"), flac_file(second));
    const ProgramResult r = run("VORN -S --ta Given --nogap one.flac two.flac");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string a = tags_of(bytes("one.mp3")), b = tags_of(bytes("two.mp3"));
    EXPECT_TRUE(has_line(a, "TIT2|0|First")) << a;
    EXPECT_TRUE(has_line(a, "TPE1|1|Given")) << a;
    EXPECT_TRUE(has_line(a, "TXXX|0|MOOD|x")) << a;
    EXPECT_NE(a.find("APIC"), std::string::npos) << a;
    EXPECT_TRUE(has_line(b, "TIT2|0|Second")) << b;
    EXPECT_TRUE(has_line(b, "TPE1|1|Given")) << b;
    for (const char* gone : { "First", "Only here", "MOOD", "APIC" })
        EXPECT_EQ(b.find(gone), std::string::npos) << gone << "\n" << b;
}

// WAVE LIST/INFO (after the audio, and before it on a pipe) and the AIFF text chunks; text that
// is not UTF-8 is read as Latin-1.
TEST_F(TagCopy, WaveAndAiffTextChunks) {
    const std::vector<int32_t> pcm = tone(2);
    WaveFormat wf;
    auto info = [](const char* id, const std::string& text) {
        Bytes t(text.begin(), text.end());
        t.push_back(0);
        return chunk(id, t);
    };
    Bytes list = { 'I', 'N', 'F', 'O' };
    for (const Bytes& c : { info("INAM", "Title"), info("IART", "Caf\xE9"), info("IPRD", "Album"),
                            info("ICRD", "1999"), info("ITRK", "3"), info("IGNR", "Jazz"),
                            info("ICMT", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x98\x83"), info("ISFT", "Some program") })
        append(list, c);
    const Bytes fmt = chunk("fmt ", wave_fmt_payload(wf)), data = chunk("data", pcm_bytes(pcm, 2));
    write_file(path("after.wav"), riff_wave({ fmt, data, chunk("LIST", list) }));
    write_file(path("before.wav"), riff_wave({ fmt, chunk("LIST", list), data }));
    const std::string wave_lines[] = { "TIT2|0|Title", "TPE1|0|Café", "TALB|0|Album", "TYER|0|1999", "TRCK|0|3",
                                       "TCON|0|Jazz", "COMM|1|eng||Grüße ☃",
                                       "v1|TIT2=Title|TPE1=Café|TALB=Album|TDRC=1999|COMM=Grüße ?|TRCK=3|TCON=Jazz" };
    for (const char* args : { "after.wav a.mp3", "before.wav b.mp3", "- c.mp3 < before.wav" }) {
        SCOPED_TRACE(args);
        const std::string out = std::string(args).substr(std::string(args).find(' ') + 1, 5);
        const std::string d = dump(args, out);
        for (const std::string& line : wave_lines) EXPECT_TRUE(has_line(d, line)) << line << "\n" << d;
        EXPECT_EQ(d.find("Some program"), std::string::npos) << d;
    }

    AiffFormat af;
    Bytes be;
    for (int32_t s : pcm) put_be(be, uint32_t(s), 2);
    auto text = [](const char* id, const std::string& t) { return chunk(id, Bytes(t.begin(), t.end()), true); };
    Bytes aiff = aiff_file(af, be);
    // Text chunks behind the sound data, inside the FORM.
    for (const Bytes& c : { text("NAME", "Name"), text("AUTH", "Author"), text("ANNO", "First note"),
                            text("ANNO", "Second"), text("(c) ", "2001 Someone") })
        append(aiff, c);
    const uint32_t form = uint32_t(aiff.size() - 8);
    for (int k = 0; k < 4; k++) aiff[4 + k] = uint8_t(form >> (24 - 8 * k));
    write_file(path("in.aif"), aiff);
    const std::string d = dump("in.aif d.mp3", "d.mp3");
    for (const char* line : { "TIT2|0|Name", "TPE1|0|Author", "COMM|0|eng||First note/Second", "TCOP|0|2001 Someone" })
        EXPECT_TRUE(has_line(d, line)) << line << "\n" << d;
}

// An ID3v2 tag in a WAVE "id3 " or AIFF "ID3 " chunk is the output's tag, byte for byte.
TEST_F(TagCopy, Id3ChunksAreCarriedByteForByte) {
    namespace id3 = vorn_test::id3;
    const Bytes tag = id3::tag({ 3 }, { id3::frame(3, "TIT2", id3::cat({ { 1 }, id3::utf16("chunk title") })),
                                        id3::frame(3, "COMM", id3::cat({ { 0 }, id3::latin1("eng"), id3::NUL1,
                                                                         id3::latin1("note") })) });
    const std::vector<int32_t> pcm = tone(2);
    WaveFormat wf;
    write_file(path("in.wav"), riff_wave({ chunk("fmt ", wave_fmt_payload(wf)), chunk("data", pcm_bytes(pcm, 2)),
                                           chunk("id3 ", tag) }));
    AiffFormat af;
    Bytes be;
    for (int32_t s : pcm) put_be(be, uint32_t(s), 2);
    Bytes aiff = aiff_file(af, be);
    append(aiff, chunk("ID3 ", tag, true));
    const uint32_t form = uint32_t(aiff.size() - 8);
    for (int k = 0; k < 4; k++) aiff[4 + k] = uint8_t(form >> (24 - 8 * k));
    write_file(path("in.aif"), aiff);
    for (const char* input : { "in.wav", "in.aif" }) {
        SCOPED_TRACE(input);
        const ProgramResult r = run(std::string("VORN -S ") + input + " out.mp3");
        ASSERT_EQ(r.status, 0) << r.err;
        const Bytes out = bytes("out.mp3");
        ASSERT_GE(out.size(), tag.size());
        EXPECT_TRUE(std::equal(tag.begin(), tag.end(), out.begin()));
        const Decoded d = decode_mp3_bytes(out);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.frames_per_channel(), size_t(FRAMES));
        ASSERT_EQ(run(std::string("VORN -S --no-tag-copy ") + input + " none.mp3").status, 0);
        EXPECT_EQ(id3v2_size(bytes("none.mp3")), 0u);
    }
}

// --replaygain-tags: VORN's figures replace the carried track values, the album values stay, and
// the audio behind the tag is the same as without the option.
TEST_F(TagCopy, ReplayGainTags) {
    FlacFixture fx;
    fx.samples = tone(2);
    fx.samples[1001] = 16384;  // the input's peak: exactly half of full scale
    fx.comments = { { "REPLAYGAIN_TRACK_GAIN", "+9.99 dB" }, { "REPLAYGAIN_TRACK_PEAK", "0.1" },
                    { "REPLAYGAIN_ALBUM_GAIN", "-1.50 dB" } };
    write_file(path("in.flac"), flac_file(fx));
    const ProgramResult r = run("VORN --replaygain-tags in.flac rg.mp3");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string d = tags_of(bytes("rg.mp3"));
    // The peak of what the MP3 holds, as the gain: the 128 kbps preset scales the input by 0.95.
    EXPECT_TRUE(has_line(d, "TXXX|0|REPLAYGAIN_TRACK_PEAK|0.475000")) << d;
    EXPECT_TRUE(has_line(d, "TXXX|0|REPLAYGAIN_ALBUM_GAIN|-1.50 dB")) << d;
    EXPECT_EQ(d.find("+9.99"), std::string::npos) << d;
    const size_t at = d.find("TXXX|0|REPLAYGAIN_TRACK_GAIN|");
    ASSERT_NE(at, std::string::npos) << d;
    const std::string gain = d.substr(at + 29, d.find('\n', at) - at - 29);
    ASSERT_GE(gain.size(), 7u);
    EXPECT_EQ(gain.substr(gain.size() - 3), " dB");
    EXPECT_EQ(gain[gain.size() - 6], '.');
    // The console's figure is the same gain to one decimal.
    const double g = std::stod(gain);
    char shown[32];
    std::snprintf(shown, sizeof shown, "ReplayGain: %s%.1fdB", g > 0 ? "+" : "", g);
    EXPECT_NE(r.err.find(shown), std::string::npos) << r.err;

    ASSERT_EQ(run("VORN -S in.flac plain.mp3").status, 0);
    const Bytes with = bytes("rg.mp3"), without = bytes("plain.mp3");
    const size_t a = id3v2_size(with), b = id3v2_size(without);
    ASSERT_GT(a, 0u);
    EXPECT_TRUE(Bytes(with.begin() + long(a), with.end()) == Bytes(without.begin() + long(b), without.end()));
    const Decoded dec = decode_mp3_bytes(with);
    EXPECT_TRUE(dec.ok);
    EXPECT_EQ(dec.frames_per_channel(), size_t(FRAMES));

    // A pipe cannot take the rewritten tag: a warning, and no placeholder figures are left.
    const ProgramResult piped = run("VORN -S --replaygain-tags in.flac - | cat > piped.mp3");
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.err.find("ReplayGain tags"), std::string::npos) << piped.err;
    EXPECT_EQ(tags_of(bytes("piped.mp3")).find("-99.99"), std::string::npos);
}

}  // namespace

namespace {

namespace id3 = vorn_test::id3;

// An MPEG input: a plain stream of FRAMES samples with the given tags around it.
class MpegTagCarry : public TagCopy {
protected:
    Bytes plain;
    void SetUp() override {
        TagCopy::SetUp();
        if (IsSkipped()) return;
        write_file(path("tone.wav"), wave16_from(tone(2)));
        ASSERT_EQ(run("VORN -S --no-tag-copy tone.wav plain.mp3").status, 0);
        plain = bytes("plain.mp3");
        ASSERT_EQ(id3v2_size(plain), 0u);
    }
    static Bytes wave16_from(const std::vector<int32_t>& v) {
        std::vector<int16_t> s(v.begin(), v.end());
        return wave16(s, 2, 44100);
    }
    // The field from the first line of mutagen's dump that starts with prefix ("" when none).
    static std::string line_with(const std::string& dump, const std::string& prefix) {
        const size_t at = ("\n" + dump).find("\n" + prefix);
        return at == std::string::npos ? "" : dump.substr(at, dump.find('\n', at) - at);
    }
    static Bytes v1_tag(const std::string& title, const std::string& artist, const std::string& album,
                        const std::string& year, const std::string& comment, int track, int genre) {
        Bytes t = id3::latin1("TAG");
        auto put = [&t](const std::string& s, size_t n) {
            for (size_t i = 0; i < n; i++) t.push_back(i < s.size() ? uint8_t(s[i]) : 0);
        };
        put(title, 30), put(artist, 30), put(album, 30), put(year, 4), put(comment, 28);
        t.push_back(0);
        t.push_back(uint8_t(track));
        t.push_back(uint8_t(genre));
        return t;
    }
};

// Frames that describe the old stream (TLEN, the gapless figures) are not carried even without
// a tag option: the tag is read, and VORN's own iTunSMPB describes the new stream.
TEST_F(MpegTagCarry, FramesOfTheOldStreamAreDroppedWithoutOptions) {
    const std::string old_smpb = " 00000000 00000451 000000E3 00000000000204CC 00000000 00000000 00000000 00000000"
                                 " 00000000 00000000 00000000 00000000";
    const Bytes tag = id3::tag({ 3 }, { id3::frame(3, "TIT2", id3::cat({ { 0 }, id3::latin1("kept title") })),
                                        id3::frame(3, "TLEN", id3::cat({ { 0 }, id3::latin1("2999") })),
                                        id3::frame(3, "COMM", id3::cat({ { 0 }, id3::latin1("eng"), id3::latin1("iTunSMPB"),
                                                                         id3::NUL1, id3::latin1(old_smpb) })) });
    write_file(path("in.mp3"), id3::cat({ tag, plain }));
    // -b 96 resamples to 32 kHz: every figure of the old stream is wrong for the new one.
    const std::string d = dump("-b 96 in.mp3 out.mp3", "out.mp3");
    EXPECT_TRUE(has_line(d, "TIT2|0|kept title")) << d;
    EXPECT_EQ(d.find("2999"), std::string::npos) << d;
    EXPECT_EQ(d.find(old_smpb), std::string::npos) << d;
    // The player's way: the untrimmed decode less P and Q is the new stream's length L.
    const std::string smpb = line_with(d, "COMM|0|eng|iTunSMPB|");
    ASSERT_FALSE(smpb.empty()) << d;
    unsigned zero = 1, p = 0, q = 0;
    unsigned long long l = 0;
    ASSERT_EQ(std::sscanf(smpb.c_str() + 20, " %8x %8x %8x %16llx", &zero, &p, &q, &l), 4) << smpb;
    const Bytes out = bytes("out.mp3");
    const Decoded raw = decode_mp3_bytes(out, false), trimmed = decode_mp3_bytes(out, true);
    EXPECT_EQ(raw.rate, 32000);
    EXPECT_EQ(raw.frames_per_channel(), p + l + q);
    EXPECT_EQ(trimmed.frames_per_channel(), l);
}

// --id3v1-only writes no ID3v2 tag, and its version 1 tag holds the carried fields; --id3v2-only
// carries the ID3v2 tag's fields and writes no version 1 tag. Alike for MPEG and WAVE input.
TEST_F(MpegTagCarry, OnlyOptionsKeepTheirMeaningWithCarriedTags) {
    const Bytes tag =
        id3::tag({ 3 }, { id3::frame(3, "TIT2", id3::cat({ { 0 }, id3::latin1("t\xE9tle") })),
                          id3::frame(3, "TPE1", id3::cat({ { 0 }, id3::latin1("the artist") })),
                          id3::frame(3, "TALB", id3::cat({ { 0 }, id3::latin1("the album") })),
                          id3::frame(3, "TYER", id3::cat({ { 0 }, id3::latin1("1987") })),
                          id3::frame(3, "TRCK", id3::cat({ { 0 }, id3::latin1("4/9") })),
                          id3::frame(3, "TCON", id3::cat({ { 0 }, id3::latin1("Jazz") })),
                          id3::frame(3, "COMM", id3::cat({ { 0 }, id3::latin1("eng"), id3::NUL1, id3::latin1("a note") })),
                          id3::frame(3, "TXXX", id3::cat({ { 0 }, id3::latin1("key"), id3::NUL1, id3::latin1("v") })) });
    write_file(path("in.mp3"), id3::cat({ tag, plain }));
    write_file(path("in.wav"), riff_wave({ chunk("fmt ", wave_fmt_payload(WaveFormat{})),
                                           chunk("data", pcm_bytes(tone(2), 2)), chunk("id3 ", tag) }));
    for (const char* input : { "in.mp3", "in.wav" }) {
        SCOPED_TRACE(input);
        std::string d = dump(std::string("--id3v1-only ") + input + " v1.mp3", "v1.mp3");
        EXPECT_EQ(id3v2_size(bytes("v1.mp3")), 0u);
        EXPECT_TRUE(has_line(d, "v1|TIT2=t\xC3\xA9tle|TPE1=the artist|TALB=the album|TDRC=1987|COMM=a note|TRCK=4|TCON=Jazz"))
            << d;
        // A field of the command line replaces its own only.
        d = dump(std::string("--id3v1-only --tt hello ") + input + " v1t.mp3", "v1t.mp3");
        EXPECT_EQ(id3v2_size(bytes("v1t.mp3")), 0u);
        EXPECT_NE(d.find("v1|TIT2=hello|TPE1=the artist|"), std::string::npos) << d;

        d = dump(std::string("--id3v2-only ") + input + " v2.mp3", "v2.mp3");
        const Bytes out = bytes("v2.mp3");
        EXPECT_TRUE(has_line(d, "TIT2|0|t\xC3\xA9tle")) << d;
        EXPECT_TRUE(has_line(d, "TXXX|0|key|v")) << d;
        EXPECT_EQ(d.find("v1|"), std::string::npos) << d;
        const Decoded dec = decode_mp3_bytes(out);
        EXPECT_TRUE(dec.ok);
        EXPECT_EQ(dec.frames_per_channel(), size_t(FRAMES));
    }
}

// An MPEG file's ID3v1 tag is carried: its fields reach both output tags, beneath the ID3v2
// tag's where the file has both, and its 128 bytes are never decoded as audio.
TEST_F(MpegTagCarry, Id3v1TagOfMpegInputIsCarried) {
    const Bytes v1 = v1_tag("Only v1", "v1 artist", "v1 album", "1999", "v1 comment", 7, 17);
    write_file(path("v1.mp3"), id3::cat({ plain, v1 }));
    std::string d = dump("-b 192 v1.mp3 out.mp3", "out.mp3");
    for (const char* line : { "TIT2|0|Only v1", "TPE1|0|v1 artist", "TALB|0|v1 album", "TRCK|0|7", "TCON|0|Rock",
                              "COMM|0|eng||v1 comment" })
        EXPECT_TRUE(has_line(d, line)) << line << "\n" << d;
    EXPECT_NE(d.find("1999"), std::string::npos) << d;
    EXPECT_TRUE(has_line(d, "v1|TIT2=Only v1|TPE1=v1 artist|TALB=v1 album|TDRC=1999|COMM=v1 comment|TRCK=7|TCON=Rock"))
        << d;
    Decoded dec = decode_mp3_bytes(bytes("out.mp3"));
    EXPECT_TRUE(dec.ok);
    EXPECT_EQ(dec.errors, 0);
    EXPECT_EQ(dec.frames_per_channel(), size_t(FRAMES));

    // Both tags: the ID3v2 tag wins field by field, the v1 tag fills in the rest.
    const Bytes v2 = id3::tag({ 3 }, { id3::frame(3, "TIT2", id3::cat({ { 0 }, id3::latin1("v2 title") })) });
    write_file(path("both.mp3"), id3::cat({ v2, plain, v1 }));
    d = dump("both.mp3 both_out.mp3", "both_out.mp3");
    EXPECT_TRUE(has_line(d, "TIT2|0|v2 title")) << d;
    EXPECT_TRUE(has_line(d, "TPE1|0|v1 artist")) << d;
    EXPECT_NE(d.find("v1|TIT2=v2 title|TPE1=v1 artist|"), std::string::npos) << d;
    dec = decode_mp3_bytes(bytes("both_out.mp3"));
    EXPECT_EQ(dec.frames_per_channel(), size_t(FRAMES));
    // --id3v2-only still means no version 1 tag; --no-tag-copy none at all.
    d = dump("--id3v2-only v1.mp3 v2only.mp3", "v2only.mp3");
    EXPECT_TRUE(has_line(d, "TIT2|0|Only v1")) << d;
    EXPECT_EQ(d.find("v1|"), std::string::npos) << d;
    d = dump("--no-tag-copy v1.mp3 none.mp3", "none.mp3");
    EXPECT_EQ(d.find("v1"), std::string::npos) << d;

    // Without an Info frame nothing bounds the decoder but the tag: its bytes are no audio.
    ASSERT_EQ(run("VORN -S -t --no-tag-copy tone.wav bare.mp3").status, 0);
    write_file(path("bare_v1.mp3"), id3::cat({ bytes("bare.mp3"), v1 }));
    ASSERT_EQ(run("VORN -S --no-tag-copy bare.mp3 bare_out.mp3").status, 0);
    ASSERT_EQ(run("VORN -S --no-tag-copy bare_v1.mp3 bare_v1_out.mp3").status, 0);
    EXPECT_EQ(decode_mp3_bytes(bytes("bare_v1_out.mp3")).frames_per_channel(),
              decode_mp3_bytes(bytes("bare_out.mp3")).frames_per_channel());

    // A pipe cannot reach the end first: the tag is not carried, and the audio is unharmed.
    const ProgramResult r = run("cat v1.mp3 | VORN -S --mp3input - piped.mp3");
    ASSERT_EQ(r.status, 0) << r.err;
    dec = decode_mp3_bytes(bytes("piped.mp3"));
    EXPECT_TRUE(dec.ok);
    EXPECT_EQ(dec.frames_per_channel(), size_t(FRAMES));
}

}  // namespace
