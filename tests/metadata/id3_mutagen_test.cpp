// An independent reader: the tags we write, read back by mutagen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/metadata/id3_test_support.h"
#include "tests/metadata/mutagen_support.h"

namespace {

using namespace id3_test;

// Expected text of the TSSE frame in each version 2 dump below. It is built from the library's own
// version and address calls, so a new version number needs no edit here.
const std::string SETTINGS = std::string("VORN 64bits version ") + enc_get_long_version() + " (" +
                             enc_get_project_address() + ")";

// Two lowercase digits per byte, high half first, so 0x89 gives "89". Picture bytes are compared
// in this form at the end of an APIC line.
std::string hex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// fill sets up a fresh handle; expected is the whole dump of the resulting file, one line per
// frame and a last line for ID3v1.
struct Case {
    const char* what;
    std::function<void(EncoderParams*)> fill;
    std::string expected;
};

// Every file is rendered first and all are read back in one call, so cases, files and dumps must
// keep the same order.
TEST(Id3Mutagen, ReadsBackEveryTagCombination) {
    if (python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
    // The first eight bytes are the PNG signature, which the image/png in the expected dump
    // depends on. The zero and 0xFF bytes after it must survive as binary data.
    const Bytes png = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 1, 2, 0xFF };
    const Bytes jpeg = { 0xFF, 0xD8, 0xFF, 0xE0, 0x10, 0x20 };

    const Case cases[] = {
        { "every Latin-1 field, user frames, picture and padding",
          [&](EncoderParams* h) {
              id3_set_title(h, "Title");
              id3_set_artist(h, "Artist");
              id3_set_album(h, "Album");
              id3_set_year(h, "1999");
              id3_set_comment(h, "Comment");
              // ID3v2 keeps "5/12" whole, but ID3v1 has one byte for the track number and gives
              // back 5.
              id3_set_track(h, "5/12");
              id3_set_genre(h, "Rock");
              // The first = ends the frame id, the second parts the description "desc" from the
              // value.
              id3_set_field(h, "TXXX=desc=value");
              id3_set_field(h, "WXXX=home=http://x.example");
              id3_set_picture(h, png.data(), png.size());
              id3_set_pad_size(h, 64);
          },
          "v2|3.0|64\nTSSE|0|" + SETTINGS +
              "\nTIT2|0|Title\nTPE1|0|Artist\nTALB|0|Album\nTYER|0|1999\nCOMM|0|eng||Comment\nTRCK|0|5/12\n"
              "TCON|0|Rock\nTXXX|0|desc|value\nWXXX|0|home|http://x.example\nAPIC|0|image/png|3||12|" +
              hex(png) + "\nv1|TIT2=Title|TPE1=Artist|TALB=Album|TDRC=1999|COMM=Comment|TRCK=5|TCON=Rock\n" },
        { "UTF-16 frames with empty descriptions",
          [&](EncoderParams* h) {
              // This Latin-1 title stays in ID3v1, while the UTF-16 frame set next takes its place
              // in ID3v2, where the dump has a single TIT2.
              id3_set_title(h, "?mega");
              // \xFEFF is the byte order mark. A hex escape swallows any hex digits that follow
              // it, so text placed right after it must not begin with 0-9 or a-f in either case.
              id3_set_frame_ucs2(h, "TIT2", u"\xFEFFΩmega");
              id3_set_comment_ucs2(h, nullptr, u"\xFEFFGrüße ☃");
              // Nothing stands between the two = signs, so the description reads back empty.
              id3_set_field_ucs2(h, u"\xFEFFTXXX==only text");
              id3_set_frame_ucs2(h, "WXXX", u"\xFEFF=http://y.example");
              // ID3v1 stores a genre as a number, and a name outside its list reads back as Other.
              id3_set_frame_ucs2(h, "TCON", u"\xFEFFШугейз");
              id3_set_picture(h, jpeg.data(), jpeg.size());
          },
          "v2|3.0|0\nTSSE|0|" + SETTINGS +
              "\nTIT2|1|Ωmega\nCOMM|1|eng||Grüße ☃\nTXXX|1||only text\nWXXX|1||http://y.example\n"
              "TCON|1|Шугейз\nAPIC|0|image/jpeg|3||6|" +
              hex(jpeg) + "\nv1|TIT2=?mega|TCON=Other\n" },
        { "UTF-8 mode: version 2.4 with the year as recording time",
          [&](EncoderParams* h) {
              id3_v2_utf8(h);
              id3_set_title(h, "Caf\xE9");
              id3_set_year(h, "2024");
              // 300 letters push the frame past 127 bytes, where ID3v2.4's seven-bit sizes part
              // from plain ones: 301 is 02 2D in the first form and 01 2D in the second.
              id3_set_frame_utf8(h, "TPE1", std::string(300, 'a').c_str());
              id3_set_frame_utf8(h, "COMM", "note=\xC3\xBC");
              id3_set_frame_utf8(h, "TXXX", "key=\xE2\x98\x83");
              id3_set_genre(h, "Shoegaze");
              enc_set_input_rate(h, 48000);
              // 144000 samples at 48000 Hz last three seconds, hence TLEN 3000. The cases that set
              // no sample count expect no TLEN.
              enc_set_sample_count(h, 48000 * 3);
          },
          "v2|4.0|0\nTSSE|0|" + SETTINGS + "\nTIT2|3|Café\nTDRC|3|2024\nTPE1|3|" + std::string(300, 'a') +
              "\nCOMM|3|eng|note|ü\nTXXX|3|key|☃\nTCON|3|Shoegaze\nTLEN|3|3000\n"
              "v1|TIT2=Caf\xC3\xA9|TDRC=2024|TCON=Other\n" },
        { "only version 2 with the default padding",
          [&](EncoderParams* h) {
              // render_v1 is still called for this case, but must add nothing: the expected dump
              // has no v1 line.
              id3_only_v2(h);
              id3_pad_v2_default(h);
              id3_set_artist(h, "A");
              id3_set_frame(h, "WOAR", "http://artist.example");
              id3_set_frame(h, "USER", "terms");
          },
          "v2|3.0|128\nTSSE|0|" + SETTINGS + "\nTPE1|0|A\nWOAR|http://artist.example\nUSER|0|eng|terms\n" },
    };
    std::vector<Bytes> files;
    for (const Case& c : cases) {
        Handle h;
        c.fill(h);
        // The 0x55 filler stands where the audio would be, between the tag at the front and the
        // one at the very end.
        files.push_back(cat({ render_v2(h), Bytes(417, 0x55), render_v1(h) }));
    }
    const std::vector<std::string> dumps = read_back(files);
    for (size_t i = 0; i < files.size(); i++) EXPECT_EQ(dumps[i], cases[i].expected) << cases[i].what;
}

}  // namespace

namespace {

// The tags the program writes from its options, around a real stream: text in UTF-16 by default,
// UTF-8 with --id3v2-utf8, Latin-1 in ID3v1, the stream length in TLEN, and the album art.
TEST(Id3Mutagen, ReadsBackWhatTheProgramWrites) {
    if (python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
    char dir_template[] = "/tmp/vorn_tags_XXXXXX";
    // mkdtemp writes the final name into the array, so it cannot be a string literal and is copied
    // to dir only afterwards.
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    {
        // Four bytes make one stereo sample of 16 bits per channel. The enclosing block closes the
        // stream, so the file is complete before the program reads it.
        std::ofstream raw(dir + "/in.raw", std::ios::binary);  // 10000 samples of 44.1 kHz stereo
        for (int i = 0; i < 10000 * 4; i++) raw.put(static_cast<char>((i * 97) & 0x3F));
    }
    const Bytes png = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h' };
    std::ofstream(dir + "/art.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());

    // 10000 samples: delay 576 + the decoder's 529 in front, padding 944 - 529 behind.
    const std::string smpb = "iTunSMPB| 00000000 00000451 0000019F 0000000000002710" + [] {
        // In decimal the three numbers above are 1105, 415 and 10000. They add up to 11520, ten
        // whole frames of 1152 samples.
        std::string zeros;
        for (int i = 0; i < 8; i++) zeros += " 00000000";
        return zeros;
    }();
    const struct {
        // Pasted into a shell command as it stands, so values with spaces or non-ASCII text carry
        // their own single quotes.
        const char* options;
        // TLEN is 226 because 10000 samples at 44100 Hz last 226.76 ms, cut to whole milliseconds.
        // The snowman has no Latin-1 form and becomes ? in ID3v1.
        std::string expected;
    } cases[] = {
        { "--tt 'T\xC3\xAFtle \xE2\x98\x83' --ta Artist --tl Album --ty 1999 --tc 'A comment' --tn 5/12 --tg Rock "
          "--tv TXXX=desc=value --tv WXXX=home=http://x.example --ti art.png --pad-id3v2-size 64",
          "v2|3.0|64\nTSSE|0|" + SETTINGS +
              "\nTIT2|1|Tïtle ☃\nTPE1|1|Artist\nTALB|1|Album\nTYER|1|1999\nCOMM|1|eng||A comment\nTRCK|1|5/12\n"
              "TCON|0|Rock\nTXXX|1|desc|value\nWXXX|1|home|http://x.example\nTLEN|0|226\nCOMM|0|eng|" + smpb +
              "\nAPIC|0|image/png|3||16|" + hex(png) + "\nv1|TIT2=Tïtle ?|TPE1=Artist|TALB=Album|TDRC=1999|COMM=A comment|TRCK=5|TCON=Rock\n" },
        { "--id3v2-utf8 --tt 'T\xC3\xAFtle \xE2\x98\x83' --ta Artist --ty 2024 --tg Shoegaze",
          "v2|4.0|0\nTSSE|0|" + SETTINGS +
              "\nTIT2|3|Tïtle ☃\nTPE1|3|Artist\nTDRC|3|2024\nTCON|3|Shoegaze\nTLEN|3|226\nCOMM|3|eng|" + smpb +
              "\nv1|TIT2=Tïtle ?|TPE1=Artist|TDRC=2024|TCON=Other\n" },
        { "--id3v2-latin1 --id3v1-only --tt 'T\xC3\xAFtle' --ta Artist --tn 7 --tg 'Alt. Rock'",
          "v1|TIT2=Tïtle|TPE1=Artist|TRCK=7|TCON=Alt. Rock\n" },
    };
    std::vector<Bytes> files;
    for (const auto& c : cases) {
        // The cd lets in.raw, art.png and out.mp3 be named without a path. Unsetting VORNOPT keeps
        // options from the caller's environment out of the expected tags.
        const std::string cmd = "cd '" + dir + "' && unset VORNOPT && '" VORN_BINARY "' --quiet -r " +
                                std::string(c.options) + " in.raw out.mp3";
        // EXPECT rather than ASSERT, so a failed run still reaches the removal of the directory
        // below.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << c.options;
        // Each case writes the same out.mp3, so its bytes are taken into memory before the next
        // run.
        std::ifstream f(dir + "/out.mp3", std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // The directory can go already: read_back works from the bytes held in files.
    std::system(("rm -rf '" + dir + "'").c_str());
    const std::vector<std::string> dumps = read_back(files);
    for (size_t i = 0; i < files.size(); i++) EXPECT_EQ(dumps[i], cases[i].expected) << cases[i].options;
}

}  // namespace
