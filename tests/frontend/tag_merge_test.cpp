// An input's ID3v2 tag under tag options: the options replace their fields, every other field of
// the input's tag is kept (read back with mutagen), in the input's own ID3 version and across.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/frontend/program_run.h"
#include "tests/metadata/mutagen_support.h"
#include "tests/support/id3_fixtures.h"

using namespace vorn_test;
namespace id3 = vorn_test::id3;
using id3::cat;
using id3::latin1;
using id3::NUL1;
using id3::NUL2;
using id3::utf16;

namespace {

constexpr int SAMPLES = 11025;

std::vector<int16_t> tone() {
    std::vector<int16_t> pcm;
    for (int i = 0; i < SAMPLES; ++i) {
        const auto v = int16_t(9000 * std::sin(i * 0.06));
        pcm.push_back(v);
        pcm.push_back(int16_t(-v));
    }
    return pcm;
}

// Bytes of the ID3v2 tag at the start (footer included), 0 when there is none.
size_t tag_size(const Bytes& b) {
    if (b.size() < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3') return 0;
    return 10 + (size_t(b[6]) << 21 | size_t(b[7]) << 14 | size_t(b[8]) << 7 | b[9]) + ((b[5] & 0x10) ? 10 : 0);
}

// mutagen's lines without the text encoding field (a carried field may change its encoding).
std::set<std::string> lines_of(const std::string& dump) {
    std::set<std::string> out;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('|');
        if (a != std::string::npos && a + 2 < line.size() && line[a + 2] == '|' && line[a + 1] >= '0' &&
            line[a + 1] <= '3')
            line.erase(a + 1, 2);
        out.insert(line);
    }
    return out;
}

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Lines the re-encode changes on purpose: the title, the header, VORN's own frames and the
// frames that describe the old audio.
bool replaced(const std::string& line, bool replaygain) {
    for (const char* p : { "v2|", "v1|", "TIT2|", "TLEN|", "TSSE|", "COMM|eng|iTunSMPB|", "COMM|eng|ID3v1 Comment|" })
        if (starts(line, p)) return true;
    return replaygain && starts(line, "TXXX|REPLAYGAIN_TRACK_");
}

class TagMerge : public ProgramTest {
protected:
    Bytes plain;
    void SetUp() override {
        if (id3_test::python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
        write_file(path("tone.wav"), wave16(tone(), 2, 44100));
        ASSERT_EQ(run("VORN -S tone.wav plain.mp3").status, 0);
        plain = bytes("plain.mp3");
    }
    std::string dump(const Bytes& file) { return id3_test::read_back({ file }, "--lists")[0]; }
};

struct MergeCase {
    const char* what;
    Bytes tag;  // the input's ID3v2 tag
};

// Hand-built tags with the shapes the reader must undo, and frames the mapping has no field for.
std::vector<MergeCase> hand_tags() {
    const Bytes png = id3::picture_bytes();
    const std::vector<Bytes> v23 = {
        id3::frame(3, "TIT2", cat({ { 1 }, utf16("Old title") })),
        id3::frame(3, "TPE1", cat({ { 0 }, latin1("Art\xE9") })),
        id3::frame(3, "TALB", cat({ { 1 }, utf16("Album") })),
        id3::frame(3, "TYER", cat({ { 0 }, latin1("1999") })),
        id3::frame(3, "TDAT", cat({ { 0 }, latin1("0403") })),
        id3::frame(3, "TRCK", cat({ { 0 }, latin1("2/9") })),
        id3::frame(3, "TPOS", cat({ { 0 }, latin1("1/2") })),
        id3::frame(3, "TCON", cat({ { 0 }, latin1("Jazz") })),
        id3::frame(3, "COMM", cat({ { 1 }, latin1("eng"), utf16(""), NUL2, utf16("a comment") })),
        id3::frame(3, "COMM", cat({ { 0 }, latin1("deu"), latin1("Notiz"), NUL1, latin1("Text") })),
        id3::frame(3, "USLT", cat({ { 0 }, latin1("eng"), NUL1, latin1("la la") })),
        id3::frame(3, "TXXX", cat({ { 1 }, utf16("MusicBrainz Album Id"), NUL2, utf16("abc-123") })),
        id3::frame(3, "UFID", cat({ latin1("http://musicbrainz.org"), NUL1, latin1("0d1e-ff") })),
        id3::frame(3, "UFID", cat({ latin1("http://other.example"), NUL1, latin1("x1") })),
        id3::frame(3, "APIC", cat({ { 0 }, latin1("image/png"), NUL1, { 4 }, latin1("back"), NUL1, png })),
        id3::frame(3, "PRIV", cat({ latin1("owner.example"), NUL1, { 0xFF, 0x00, 0xFF, 0xE2, 7 } })),
        id3::frame(3, "WOAR", latin1("http://artist.example/")),
        id3::frame(3, "TBPM", cat({ { 0 }, latin1("128") })),
        id3::frame(3, "TLEN", cat({ { 0 }, latin1("987654") })),
    };
    // v2.4: per-frame unsynchronisation with a data length, an extended header, a footer.
    const Bytes apic = cat({ { 3 }, latin1("image/png"), NUL1, { 3 }, latin1("c\xC3\xB6ver"), NUL1, png });
    Bytes apic_frame = { 'A', 'P', 'I', 'C' };
    const Bytes apic_sync = id3::unsynchronise(apic);
    id3::put_syncsafe(apic_frame, uint32_t(apic_sync.size() + 4));
    apic_frame.push_back(0);
    apic_frame.push_back(0x03);  // unsynchronised, data length given
    id3::put_syncsafe(apic_frame, uint32_t(apic.size()));
    append(apic_frame, apic_sync);
    const std::vector<Bytes> v24 = {
        { 0, 0, 0, 6, 1, 0 },  // extended header, 6 bytes, no flags
        id3::frame(4, "TIT2", cat({ { 3 }, latin1("Old") })),
        id3::frame(4, "TPE1", cat({ { 3 }, latin1("One"), NUL1, latin1("Tw\xC3\xB6") })),
        id3::frame(4, "TDRC", cat({ { 3 }, latin1("2011-05-06") })),
        id3::frame(4, "TXXX", cat({ { 3 }, latin1("REPLAYGAIN_TRACK_GAIN"), NUL1, latin1("+3.00 dB") })),
        id3::frame(4, "TXXX", cat({ { 3 }, latin1("mood"), NUL1, latin1("calm") })),
        apic_frame,
        id3::frame(4, "PRIV", cat({ latin1("p.example"), NUL1, { 1, 2, 3 } })),
        id3::frame(4, "WOAR", latin1("http://a.example/")),
        id3::frame(4, "TBPM", cat({ { 0 }, latin1("90") })),
        id3::frame(4, "TSOP", cat({ { 3 }, latin1("Sorted") })),
    };
    Bytes v24_tag = id3::tag({ 4, false, true, 64 }, v24);
    v24_tag[5] |= 0x40;  // the extended header is there
    return {
        { "v2.3", id3::tag({ 3 }, v23) },
        { "v2.3 unsynchronised, with padding", id3::tag({ 3, true, false, 300 }, v23) },
        { "v2.4 with extended header, frame unsynchronisation and footer", v24_tag },
    };
}

// Every field of the input's tag is kept when --tt replaces the title, also with
// --replaygain-tags (VORN's figures replace the input's), from MPEG input and from a WAVE file's
// "id3 " chunk, and from a pipe; the audio still decodes to the input's length.
TEST_F(TagMerge, TitleReplacedEveryOtherFieldKept) {
    std::vector<MergeCase> cases = hand_tags();
    for (const char* utf8 : { "", "--id3v2-utf8 " }) {
        const std::string args = std::string("VORN -S ") + utf8 +
                                 "--tt Title --ta Artist --tl Album --ty 2020 --tn 3/12 --tg Rock --tc comment "
                                 "--tv TXXX=key=value --tv TBPM=120 --tv WOAR=http://w.example tone.wav vorn.mp3";
        ASSERT_EQ(run(args).status, 0);
        const Bytes made = bytes("vorn.mp3");
        cases.push_back({ *utf8 ? "VORN's own v2.4 tag" : "VORN's own v2.3 tag",
                          Bytes(made.begin(), made.begin() + std::ptrdiff_t(tag_size(made))) });
    }
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const bool v24 = c.tag[3] == 4;
        const std::string same_version = v24 ? "--id3v2-utf8 " : "";
        const std::set<std::string> before = lines_of(dump(cat({ c.tag, plain })));
        write_file(path("in.mp3"), cat({ c.tag, plain }));
        const std::vector<int16_t> pcm = tone();
        write_file(path("in.wav"), riff_wave({ chunk("fmt ", wave_fmt_payload(WaveFormat{})),
                                               chunk("data", pcm_bytes(std::vector<int32_t>(pcm.begin(), pcm.end()), 2)),
                                               chunk("id3 ", c.tag) }));
        for (const std::string input : { "in.mp3", "in.wav", "--mp3input -" })
            for (const bool replaygain : { false, true }) {
                SCOPED_TRACE(input + (replaygain ? " --replaygain-tags" : ""));
                const std::string pipe = input == "--mp3input -" ? "cat in.mp3 | " : "";
                const ProgramResult r = run(pipe + "VORN -S " + same_version + (replaygain ? "--replaygain-tags " : "") +
                                            "--tt New " + input + " out.mp3");
                ASSERT_EQ(r.status, 0) << r.err;
                const Bytes out = bytes("out.mp3");
                const std::string text = dump(out);
                const std::set<std::string> after = lines_of(text);
                EXPECT_EQ(after.count("TIT2|New"), 1u) << text;
                EXPECT_EQ(text.find("unknown|"), std::string::npos) << text;
                EXPECT_TRUE(starts(text, v24 ? "v2|4.0" : "v2|3.0")) << text;
                for (const std::string& line : before) {
                    if (replaced(line, replaygain)) continue;
                    EXPECT_EQ(after.count(line), 1u) << line << "\n" << text;
                }
                EXPECT_EQ(text.find("987654"), std::string::npos) << "the old TLEN is carried";
                if (replaygain) {
                    EXPECT_EQ(text.find("+3.00 dB"), std::string::npos) << text;
                    EXPECT_NE(text.find("REPLAYGAIN_TRACK_GAIN|"), std::string::npos) << text;
                }
                const Decoded d = decode_mp3_bytes(out, true);
                EXPECT_TRUE(d.ok);
                EXPECT_EQ(d.errors, 0);
                EXPECT_EQ(d.frames_per_channel(), size_t(SAMPLES));
            }
    }
}

// Into the other ID3 version: text frames are converted, frames of the same layout copied, and
// a frame that has no form there is left out with one warning.
TEST_F(TagMerge, FramesCrossVersionsWhereTheirLayoutAllows) {
    const std::vector<MergeCase> cases = hand_tags();
    write_file(path("v24.mp3"), cat({ cases[2].tag, plain }));
    ProgramResult r = run("VORN -S --tt New v24.mp3 out23.mp3");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = dump(bytes("out23.mp3"));
    std::set<std::string> got = lines_of(text);
    for (const char* line : { "v2|3.0|0", "TIT2|New", "TPE1|One/Twö", "TYER|2011", "TDAT|0605", "TXXX|mood|calm",
                              "PRIV|PRIV(owner='p.example', data=b'\\x01\\x02\\x03')", "WOAR|http://a.example/",
                              "TBPM|90" })
        EXPECT_EQ(got.count(line), 1u) << line << "\n" << text;
    EXPECT_NE(text.find("APIC|0|image/png|3|cöver|"), std::string::npos) << text;
    EXPECT_EQ(text.find("TSOP"), std::string::npos) << text;
    EXPECT_NE(r.err.find("cannot be written in ID3v2.3"), std::string::npos) << r.err;

    write_file(path("v23.mp3"), cat({ cases[0].tag, plain }));
    r = run("VORN -S --id3v2-utf8 --tt New v23.mp3 out24.mp3");
    ASSERT_EQ(r.status, 0) << r.err;
    text = dump(bytes("out24.mp3"));
    got = lines_of(text);
    for (const char* line : { "v2|4.0|0", "TIT2|New", "TPE1|Arté", "TDRC|1999-03-04", "TRCK|2/9", "TBPM|128",
                              "COMM|deu|Notiz|Text", "UFID|http://other.example|x1", "WOAR|http://artist.example/" })
        EXPECT_EQ(got.count(line), 1u) << line << "\n" << text;
}

// An option replaces the carried frame of its id (and description); frames that differ in
// description or language stay beside it, and the ID3v1 tag gets the carried fields it can hold.
TEST_F(TagMerge, OptionsReplaceCarriedFramesOfTheirIdOnly) {
    write_file(path("in.mp3"), cat({ hand_tags()[0].tag, plain }));
    const ProgramResult r = run("VORN -S --tv TBPM=99 --tv 'TXXX=MusicBrainz Album Id=new-id' --tc 'new comment' "
                                "--tg Rock in.mp3 out.mp3");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = dump(bytes("out.mp3"));
    const std::set<std::string> got = lines_of(text);
    for (const char* line : { "TBPM|99", "TXXX|MusicBrainz Album Id|new-id", "COMM|eng||new comment",
                              "COMM|deu|Notiz|Text", "TCON|Rock", "TIT2|Old title", "UFID|http://musicbrainz.org|0d1e-ff",
                              "v1|TIT2=Old title|TPE1=Arté|TALB=Album|TDRC=1999|COMM=new comment|TRCK=2|TCON=Rock" })
        EXPECT_EQ(got.count(line), 1u) << line << "\n" << text;
    for (const char* gone : { "TBPM|128", "abc-123", "a comment", "Jazz" })
        EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
}

// An ID3v2.2 tag (older iTunes files) is read too: an option replaces its field, the title,
// comment, cover and the other mapped frames are kept as ID3v2.3, and the frames without a later
// form are named in one warning; the old audio's iTunSMPB gives way to the new one.
TEST_F(TagMerge, Version22TagKeepsItsFieldsUnderAnOption) {
    const Bytes png = id3::picture_bytes();
    const Bytes v22 = id3::tag(
        { 2, true }, { id3::frame(2, "TT2", cat({ { 1 }, utf16("Old title") })),
                       id3::frame(2, "TP1", cat({ { 0 }, latin1("Old artist") })),
                       id3::frame(2, "TYE", cat({ { 0 }, latin1("1999") })),
                       id3::frame(2, "TRK", cat({ { 0 }, latin1("2/9") })),
                       id3::frame(2, "COM", cat({ { 0 }, latin1("eng"), NUL1, latin1("a comment") })),
                       id3::frame(2, "COM", cat({ { 0 }, latin1("eng"), latin1("iTunSMPB"), NUL1, latin1(" 0 1 2") })),
                       id3::frame(2, "TXX", cat({ { 1 }, utf16("mood"), NUL2, utf16("calm") })),
                       id3::frame(2, "PIC", cat({ { 0 }, latin1("PNG"), { 3 }, latin1("cover"), NUL1, png })),
                       id3::frame(2, "TBP", cat({ { 0 }, latin1("120") })) });
    const std::vector<int16_t> pcm = tone();
    write_file(path("in.mp3"), cat({ v22, plain }));
    write_file(path("in.wav"), riff_wave({ chunk("fmt ", wave_fmt_payload(WaveFormat{})),
                                           chunk("data", pcm_bytes(std::vector<int32_t>(pcm.begin(), pcm.end()), 2)),
                                           chunk("id3 ", v22) }));
    for (const char* input : { "in.mp3", "in.wav" }) {
        SCOPED_TRACE(input);
        const ProgramResult r = run(std::string("VORN -S --ta 'New artist' ") + input + " out.mp3");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("1 frame of the ID3v2.2 tag of '" + std::string(input) + "' (TBP) has no ID3v2.3 or 2.4 form"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("cannot be read"), std::string::npos) << r.err;
        const Bytes out = bytes("out.mp3");
        const std::string text = dump(out);
        const std::set<std::string> got = lines_of(text);
        for (const char* line : { "v2|3.0|0", "TIT2|Old title", "TPE1|New artist", "TYER|1999", "TRCK|2/9",
                                  "COMM|eng||a comment", "TXXX|mood|calm" })
            EXPECT_EQ(got.count(line), 1u) << line << "\n" << text;
        EXPECT_NE(text.find("APIC|0|image/png|3|cover|"), std::string::npos) << text;
        for (const char* gone : { "Old artist", "iTunSMPB| 0 1 2", "TBPM" })
            EXPECT_EQ(text.find(gone), std::string::npos) << gone << "\n" << text;
        const Decoded d = decode_mp3_bytes(out, true);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.errors, 0);
        EXPECT_EQ(d.frames_per_channel(), size_t(SAMPLES));
    }
}

}  // namespace
