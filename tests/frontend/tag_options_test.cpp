// Tag values from the command line: which form reaches which tag, and the album-art loader.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/options.h"
#include "frontend/tag_options.h"
#include "tests/metadata/id3_test_support.h"
#include "tests/support/decode.h"

namespace {

using namespace id3_test;

// Takes the title from bytes 3 to 32 of the ID3v1 tag, behind its three-byte mark. A title that
// fills all 30 bytes has no NUL, so find gives npos and substr keeps the whole field.
std::string v1_title(EncoderParams* h) {
    const Bytes v1 = render_v1(h);
    if (v1.size() != 128) return "<no ID3v1 tag>";
    std::string s(v1.begin() + 3, v1.begin() + 33);
    return s.substr(0, s.find('\0'));
}

Bytes v2_body(EncoderParams* h, const char* id) {
    const Tag t = parse(render_v2(h));
    const Frame* f = t.find(id);
    return f ? f->body : Bytes{ 0xEE };  // 0xEE: no such frame (no body starts with it)
}

TEST(TagOptions, EachEncodingReachesVersion2WhileVersion1GetsLatin1) {
    struct Case {
        const char* what;
        int encoding;
        std::string value;
        std::string v1;
        Bytes tit2;
    };
    const std::string x30(30, 'x');
    // Encoding 1 stands for Latin-1, 2 for UTF-16 and 3 for UTF-8. In the first case \xC3\x84 and
    // 30 x make 31 characters: version 1 keeps \xC4 and 29 x, its 30 bytes, while TIT2 keeps them
    // all. A character without a Latin-1 form turns into one question mark; a malformed byte
    // becomes U+FFFD in the Unicode forms.
    const Case cases[] = {
        { "31 characters, UTF-16", 2, "\xC3\x84" + x30, "\xC4" + x30.substr(0, 29),
          cat({ Bytes{ 1 }, utf16le(u"Ä" + std::u16string(30, u'x')) }) },
        { "outside Latin-1, UTF-16", 2, "\xCE\xA9mega", "?mega", cat({ Bytes{ 1 }, utf16le(u"Ωmega") }) },
        { "outside Latin-1, Latin-1", 1, "\xCE\xA9mega", "?mega", latin1_text("?mega") },
        { "outside Latin-1, UTF-8", 3, "\xCE\xA9mega", "?mega", cat({ Bytes{ 3 }, bytes_of("\xCE\xA9mega") }) },
        { "malformed UTF-8, UTF-16", 2, "a\xFF", "a?", cat({ Bytes{ 1 }, utf16le(u"a\xFFFD") }) },
        { "malformed UTF-8, Latin-1", 1, "a\xFF", "a?", latin1_text("a?") },
        { "malformed UTF-8, UTF-8", 3, "a\xFF", "a?", cat({ Bytes{ 3 }, bytes_of("a\xEF\xBF\xBD") }) },
    };
    for (const Case& c : cases) {
        Handle h;
        // The handle's mode is set before the field. Encoding 2 needs no call, since a handle as
        // created takes the UTF-16 form.
        if (c.encoding == 3) id3_v2_utf8(h);
        if (c.encoding == 1) id3_force_v2(h);
        EXPECT_EQ(set_tag_field(h, 't', c.encoding, c.value.c_str()), 0) << c.what;
        EXPECT_EQ(v1_title(h), c.v1) << c.what;
        EXPECT_EQ(v2_body(h, "TIT2"), c.tit2) << c.what;
    }

    Handle h;  // a 100 KB title
    const std::string big(100000, 'y');
    EXPECT_EQ(set_tag_field(h, 't', 2, big.c_str()), 0);
    // One encoding byte, a two-byte byte order mark and two bytes for each of the 100000
    // characters: nothing is cut on the version 2 side.
    EXPECT_EQ(v2_body(h, "TIT2").size(), 1u + 2 + 200000);
    EXPECT_EQ(v1_title(h), big.substr(0, 30));
    EXPECT_EQ(set_tag_field(h, 'x', 2, "v"), -1);
    EXPECT_EQ(set_tag_field(h, 't', 4, "v"), -1);
    EXPECT_EQ(set_tag_field(h, 't', 2, nullptr), -1);
}

TEST(TagOptions, TheVersion2SetterDecidesTheResult) {
    struct Case {
        char field;
        int encoding;
        const char* value;
        int result;
    };
    // Track number 0 passes with encoding 2 and fails with 1, yet genre number 999 fails in all
    // three, while the unknown name Shoegaze is accepted. For user frames, TXXX=ab gives -7
    // because no second equals sign splits description from value; a missing first one, or a
    // lower-case frame name, gives -1.
    const Case cases[] = {
        { 'n', 2, "0", 0 },       // the UTF-16 frame takes any text: no warning
        { 'n', 1, "0", -1 },      // after --id3v2-latin1 the ID3v1 setter decides
        { 'n', 2, "5/12", 0 },    { 'n', 1, "256", -1 },  { 'n', 3, "x", 0 },
        { 'g', 2, "999", -1 },    { 'g', 1, "999", -1 },  { 'g', 3, "999", -1 },
        { 'g', 1, "Shoegaze", 0 }, { 'g', 2, "", 0 },
        { 'v', 1, "TXXX=a=b", 0 }, { 'v', 2, "TXXX=a=b", 0 }, { 'v', 1, "TXXX=ab", -7 },
        { 'v', 2, "TXXX=ab", -7 }, { 'v', 2, "TXXX", -1 },   { 'v', 1, "txxx=a=b", -1 },
    };
    for (const Case& c : cases) {
        Handle h;
        EXPECT_EQ(set_tag_field(h, c.field, c.encoding, c.value), c.result)
            << c.field << " " << c.encoding << " '" << c.value << "'";
    }
    Handle h;
    set_tag_field(h, 'g', 1, "Shoegaze");
    EXPECT_EQ(render_v1(h)[127], 12) << "an unknown name becomes Other";
    EXPECT_EQ(v2_body(h, "TCON"), latin1_text("Shoegaze"));
}

TEST(TagOptions, Utf8ModeRefusesCommentAndUserFrameWithoutCorruptingTheTag) {
    // The literal is split before the e because a hex escape takes in every hex digit that
    // follows, so \x9F and e would be read as one number. The other values cover empty, one-byte
    // and malformed text; \xFF\xFE is also the UTF-16 little-endian byte order mark.
    for (const char* value : { "Gr\xC3\xBC\xC3\x9F" "e", "", "x", "\xFF\xFE" }) {
        Handle h;
        id3_v2_utf8(h);
        EXPECT_NE(set_tag_field(h, 'c', 3, value), 0) << value;
        EXPECT_NE(set_tag_field(h, 'v', 3, (std::string("TXXX=d=") + value).c_str()), 0) << value;
        const Tag t = parse(render_v2(h));
        ASSERT_TRUE(t.ok) << value;
        EXPECT_EQ(t.find("TXXX"), nullptr) << value;
        EXPECT_EQ(t.version, 4);
    }
    Handle h;  // the comment's Latin-1 form still reaches both tags
    id3_v2_utf8(h);
    set_tag_field(h, 'c', 3, "Gr\xC3\xBC\xC3\x9F" "e");
    const Bytes v1 = render_v1(h);
    // The ID3v1 comment starts at byte 97, after the mark (3), title, artist and album (30 each)
    // and year (4). The explicit length 6 keeps the trailing NUL in the expected string.
    EXPECT_EQ(std::string(v1.begin() + 97, v1.begin() + 103), std::string("Gr\xFC\xDF" "e\0", 6));
    EXPECT_EQ(v2_body(h, "COMM"), cat({ Bytes{ 3, 'e', 'n', 'g', 0 }, bytes_of("Gr\xC3\xBC\xC3\x9F" "e") }));
}

// The tag options as the parser reads them, on a fresh handle; messages go to standard error.
struct Parsed {
    // Owned by this struct and closed in the destructor, so pass Parsed by reference: a copy would
    // close the same handle twice.
    EncoderParams* h = enc_init();
    int rc = 0;
    std::string out, err;
    ~Parsed() { enc_close(h); }
};

// Runs the option parser on the given words, framed by a program name and an input name. args is
// taken by value because argv needs writable strings, and it must not grow once argv is filled,
// since those pointers lead into its strings. Results land in p, whose handle keeps the tag for
// later rendering.
void parse_options(Parsed& p, std::vector<std::string> args) {
    FrontEndOptions options;
    frontend_options_defaults(&options);
    unsetenv("VORNOPT");
    args.insert(args.begin(), "vorn");
    args.push_back("in.wav");
    std::vector<char*> argv;
    for (std::string& w : args) argv.push_back(w.data());
    char input[FRONTEND_PATH_CHARS + 1] = {}, output[FRONTEND_PATH_CHARS + 1] = {};
    static char nogap[NOGAP_CAPACITY][FRONTEND_PATH_CHARS + 1];
    int count = NOGAP_CAPACITY;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.rc = parse_with_environment(p.h, &options, static_cast<int>(argv.size()), argv.data(), input, output, nogap, &count);
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
}

TEST(TagOptionsParse, EncodingSwitchesActOnTheOptionsThatFollow) {
    const std::string title = "\xC3\xA9" + std::string(30, 'z');  // 31 Latin-1 characters
    struct Case {
        std::vector<std::string> args;
        Bytes tit2;
    };
    // A switch placed after --tt leaves that title as UTF-16, the form used without a switch, so
    // the second and third cases differ in word order alone.
    const Case cases[] = {
        { { "--tt", title }, cat({ Bytes{ 1 }, utf16le(u"é" + std::u16string(30, u'z')) }) },
        { { "--id3v2-latin1", "--tt", "Name" }, latin1_text("Name") },
        { { "--tt", "Name", "--id3v2-latin1" }, cat({ Bytes{ 1 }, utf16le(u"Name") }) },
        { { "--id3v2-utf8", "--tt", "Name" }, cat({ Bytes{ 3 }, bytes_of("Name") }) },
    };
    for (const Case& c : cases) {
        Parsed p;
        parse_options(p, c.args);
        EXPECT_EQ(p.rc, 0) << c.args[0];
        EXPECT_EQ(p.err, "");
        EXPECT_EQ(v2_body(p.h, "TIT2"), c.tit2) << c.args[0] << " " << c.args[1];
    }
    Parsed p;
    parse_options(p, { "--tt", title });
    EXPECT_EQ(v1_title(p.h), "\xE9" + std::string(29, 'z'));
}

TEST(TagOptionsParse, TagProblemsAndTheirMessages) {
    const std::string v1_warning = "The track number has to be between 1 and 255 for ID3v1, ignored for ID3v1.\n";
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string err;
    };
    // An rc of 0 with a message is a warning. Track 0 walks through the grades: silent in UTF-16,
    // a warning once Latin-1 is chosen, an error with --id3v1-only, silent again under
    // --ignore-tag-errors. For missing album art that switch changes the rc but the message stays.
    // The comment in UTF-8 mode passes silently although set_tag_field returns nonzero for it.
    const Case cases[] = {
        { { "--tn", "0" }, 0, "" },
        { { "--id3v2-latin1", "--tn", "0" }, 0, v1_warning },
        { { "--id3v1-only", "--id3v2-latin1", "--tn", "0" }, -1,
          "The track number has to be between 1 and 255 for ID3v1.\n" },
        { { "--ignore-tag-errors", "--id3v1-only", "--id3v2-latin1", "--tn", "0" }, 0, "" },
        { { "--id3v2-latin1", "--tn", "5/12" }, 0, "" },
        { { "--tg", "999" }, -1, "Unknown ID3v1 genre number: '999'.\n" },
        { { "--id3v2-latin1", "--tg", "Shoegaze" }, 0, "" },
        { { "--tg", "" }, 0, "" },
        { { "--tv", "TXXX=novalue" }, 0, "Invalid field value: 'TXXX=novalue'. Ignored\n" },
        { { "--id3v2-utf8", "--tv", "TXXX=a=b" }, 0, "Invalid field value: 'TXXX=a=b'. Ignored\n" },
        { { "--id3v2-utf8", "--tc", "Gr\xC3\xBC\xC3\x9F" "e" }, 0, "" },
        { { "--ti", "/nonexistent/art.png" }, -1, "Could not find: '/nonexistent/art.png'.\n" },
        { { "--ignore-tag-errors", "--ti", "/nonexistent/art.png" }, 0,
          "Could not find: '/nonexistent/art.png'.\n" },
    };
    for (const Case& c : cases) {
        Parsed p;
        parse_options(p, c.args);
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(p.rc, c.rc) << line;
        EXPECT_EQ(p.err, c.err) << line;
    }
}

TEST(TagOptionsParse, PaddingIsHeldTo128000Bytes) {
    struct Case {
        const char* size;
        size_t padding;
    };
    for (const Case& c : { Case{ "500000", 128000 }, Case{ "-1", 0 }, Case{ "300", 300 } }) {
        Parsed p;
        parse_options(p, { "--pad-id3v2-size", c.size });
        EXPECT_EQ(p.rc, 0);
        const Tag t = parse(render_v2(p.h));
        ASSERT_TRUE(t.ok) << c.size;
        EXPECT_EQ(t.padding, c.padding) << c.size;
    }
}

TEST(TagOptionsParse, GenreListEndsTheRunWithSuccess) {
    Parsed p;
    parse_options(p, { "--genre-list" });
    // -2 is how the parser asks for an end without an error; the command below checks that the
    // program turns it into exit code 0.
    EXPECT_EQ(p.rc, -2);
    const std::string listing = p.out + p.err;
    // One line for each of the 148 genres. Joining both streams leaves open which one carries the
    // list. Numbers are right-aligned in three columns, as the space before 17 shows.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 148);
    EXPECT_EQ(listing.substr(0, 15), "123 A Cappella\n");
    EXPECT_NE(listing.find(" 17 Rock\n"), std::string::npos);

    const std::string cmd = std::string(VORN_BINARY) + " --genre-list /nonexistent.wav >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "exit code 0, no file opened";
}

class AlbumArt : public testing::Test {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/vorn_art_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Writes head to a file in the test directory and returns its path. A size of 0 or more sets
    // the file's length afterwards, and bytes past the head read as zero. The default -1 leaves
    // the length alone.
    std::string file(const std::string& name, const Bytes& head, off_t size = -1) const {
        const std::string p = dir_ + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before truncate changes its length.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(head.data()),
                                                 static_cast<std::streamsize>(head.size()));
        if (size >= 0) {
            EXPECT_EQ(truncate(p.c_str(), size), 0);  // sparse beyond the head
        }
        return p;
    }

    // The loader's result and what it printed.
    std::pair<int, std::string> load(EncoderParams* h, const std::string& name) const {
        testing::internal::CaptureStderr();
        const int r = load_album_art(h, name.c_str());
        return { r, testing::internal::GetCapturedStderr() };
    }

    std::string dir_;
};

TEST_F(AlbumArt, FailuresAndTheirMessages) {
    const Bytes bmp = { 'B', 'M', 0x36, 0, 0, 0, 0, 0 };
    struct Case {
        const char* what;
        std::string path;
        int result;
        std::string message;
    };
    const std::string missing = dir_ + "/missing.jpg";
    const std::string empty = file("empty.png", {});
    // The first two bytes of a JPEG, one short of the three-byte start that huge.jpg carries; the
    // .jpg name doesn't help.
    const std::string two = file("two.jpg", { 0xFF, 0xD8 });
    const std::string bitmap = file("picture.bmp", bmp);
    // 300 MB is 314572800 bytes. An ID3v2 tag size has four bytes of 7 bits, at most 268435455, so
    // the picture can't fit even though its first bytes are those of a JPEG.
    const std::string huge = file("huge.jpg", { 0xFF, 0xD8, 0xFF }, off_t(300) << 20);
    const Case cases[] = {
        { "missing", missing, 1, "Could not find: '" + missing + "'.\n" },
        { "directory", dir_, 1, "Could not find: '" + dir_ + "'.\n" },
        { "empty", empty, 4, "Unsupported image: '" + empty + "'.\nSpecify JPEG/PNG/GIF image\n" },
        { "two bytes", two, 4, "Unsupported image: '" + two + "'.\nSpecify JPEG/PNG/GIF image\n" },
        { "BMP", bitmap, 4, "Unsupported image: '" + bitmap + "'.\nSpecify JPEG/PNG/GIF image\n" },
        { "beyond what a tag holds", huge, 4, "Album art too large for an ID3v2 tag: '" + huge + "'.\n" },
    };
    for (const Case& c : cases) {
        Handle h;
        const auto [r, message] = load(h, c.path);
        EXPECT_EQ(r, c.result) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
        EXPECT_EQ(id3_render_v2(h, nullptr, 0), 0u) << c.what << ": no picture, no tag";
    }

    // A file that holds fewer bytes than its size says (sysfs files claim a page).
    const char* shorter = "/sys/devices/system/cpu/online";
    if (access(shorter, R_OK) == 0) {
        Handle h;
        const auto [r, message] = load(h, shorter);
        EXPECT_EQ(r, 3);
        EXPECT_EQ(message, std::string("Read error: '") + shorter + "'.\n");
    }
    const std::string locked = file("locked.png", { 0x89, 'P', 'N', 'G', 0 });
    chmod(locked.c_str(), 0);
    if (access(locked.c_str(), R_OK) != 0) {  // root reads it anyway
        Handle h;
        EXPECT_EQ(load(h, locked).first, 1);
    }
}

TEST_F(AlbumArt, ImagesAreTakenWhateverTheirNameOrSize) {
    const Bytes gif = { 'G', 'I', 'F', '8', '9', 'a', 1, 2 };
    {
        Handle h;
        const auto [r, message] = load(h, file("b\xC3\xA4r \xE2\x98\x83.gif", gif));
        EXPECT_EQ(r, 0);
        EXPECT_EQ(message, "");
        EXPECT_EQ(v2_body(h, "APIC"), cat({ Bytes{ 0 }, bytes_of("image/gif"), Bytes{ 0, 3, 0 }, gif }));
    }
    {
        Handle h;  // 200 MB, sparse on disk
        const off_t size = off_t(200) << 20;
        EXPECT_EQ(load(h, file("large.jpg", { 0xFF, 0xD8, 0xFF, 0xE0 }, size)).first, 0);
        // Measures the first frame of a tag with no fields set, from a second handle, so that its
        // length isn't hard-coded here; 10 is the frame header.
        const size_t tsse = parse([&] {
            Handle plain;
            id3_force_v2(plain);
            return render_v2(plain);
        }()).frames[0].body.size() + 10;
        // Tag header 10, that frame, APIC header 10, and 14 bytes before the image: encoding 1,
        // image/jpeg 10, NUL 1, picture type 1, description NUL 1. The sum leaves no room for
        // padding. Without a buffer the call just returns the size, so the test needs no 200 MB of
        // its own for the result.
        EXPECT_EQ(id3_render_v2(h, nullptr, 0), 10 + tsse + 14 + 10 + static_cast<size_t>(size));
    }
}

// What libmpg123 makes of a tagged stream: the ID3v2 fields and picture it read, and the length
// and frame count it announces before decoding (from the Info frame: nothing is scanned).
struct TaggedProbe {
    bool opened = false;
    std::string title, artist;
    size_t pictures = 0;
    std::string mime;
    Bytes picture;
    off_t length = -1, frames = -1;
};

// Collects all of this without a decode call. Texts and picture are copied because libmpg123 owns
// them and they go away with the handle.
TaggedProbe probe_tagged(const Bytes& bytes) {
    vorn_test::mpg123_once();
    TaggedProbe r;
    int err = 0;
    mpg123_handle* mh = mpg123_new(nullptr, &err);
    if (!mh) return r;
    // MPG123_PICTURE is needed for libmpg123 to keep APIC data, and MPG123_GAPLESS makes the
    // length count the samples left once encoder delay and padding are trimmed.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS | MPG123_PICTURE, 0.0);
    mpg123_param(mh, MPG123_INDEX_SIZE, 0, 0.0);
    vorn_test::MemReader rd{ &bytes, 0 };
    mpg123_replace_reader_handle(mh, &vorn_test::MemReader::read, &vorn_test::MemReader::seek, nullptr);
    if (mpg123_open_handle(mh, &rd) == MPG123_OK) {
        r.opened = true;
        // Asking for the length makes libmpg123 read as far as the first audio frame and so past
        // the ID3v2 tag, which is why the metadata is checked afterwards.
        r.length = mpg123_length(mh);
        r.frames = mpg123_framelength(mh);
        mpg123_id3v1* v1 = nullptr;
        mpg123_id3v2* v2 = nullptr;
        if ((mpg123_meta_check(mh) & MPG123_ID3) && mpg123_id3(mh, &v1, &v2) == MPG123_OK && v2) {
            const auto text = [](const mpg123_string* s) { return s && s->fill ? std::string(s->p) : std::string(); };
            r.title = text(v2->title);
            r.artist = text(v2->artist);
            r.pictures = v2->pictures;
            if (v2->pictures > 0) {
                r.mime = text(&v2->picture[0].mime_type);
                r.picture.assign(v2->picture[0].data, v2->picture[0].data + v2->picture[0].size);
            }
        }
        mpg123_close(mh);
    }
    mpg123_delete(mh);
    return r;
}

// Through the program: the ID3v2 tag with album art (larger than one output buffer) comes first,
// the Info frame right after it, the ID3v1 tag last. libmpg123 reads the tag and its picture, finds
// the Info frame behind it (length and frame count without a scan), and decodes the audio in
// between to the input's length and level.
TEST_F(AlbumArt, TagsAroundTheStreamThroughTheProgram) {
    constexpr int samples = 44100;
    constexpr double amplitude = 8000.0;
    Bytes pcm;
    for (int i = 0; i < samples; i++) {
        const auto v = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * 440.0 * i / 44100.0)));
        for (int ch = 0; ch < 2; ch++) {
            pcm.push_back(static_cast<unsigned char>(v & 0xFF));
            pcm.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
        }
    }
    const std::string in = file("in.raw", pcm);
    Bytes art = { 0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A };
    art.resize(200000);
    // i * 7 repeats every 256 bytes; adding i >> 9 shifts the pattern every 512, which helps a
    // lost or repeated block show in the comparison. The first 8 bytes stay as the PNG signature.
    for (size_t i = 8; i < art.size(); i++) art[i] = static_cast<unsigned char>(i * 7 + (i >> 9));
    const std::string picture = file("art.png", art);
    const std::string out = dir_ + "/out.mp3";
    const std::string cmd = std::string(VORN_BINARY) + " -r --tt Title --ta Artist --tn 3 --tg Rock --ti '" +
                            picture + "' '" + in + "' '" + out + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);

    const Bytes mp3 = vorn_test::read_file(out);
    ASSERT_GT(mp3.size(), 10u);
    // The size has 7 bits per byte and leaves out the 10-byte header. Bytes 0, 0, 2, 1 would give
    // 2 * 128 + 1 = 257, so the stream would start at 267.
    const size_t tag_size = 10 + (size_t(mp3[6]) << 21 | size_t(mp3[7]) << 14 | size_t(mp3[8]) << 7 | mp3[9]);
    const Tag t = parse(Bytes(mp3.begin(), mp3.begin() + static_cast<long>(tag_size)));
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.find("TIT2")->body, cat({ Bytes{ 1 }, utf16le(u"Title") }));
    EXPECT_EQ(t.find("TLEN")->body, latin1_text("1000"));
    EXPECT_EQ(t.find("APIC")->body, cat({ Bytes{ 0 }, bytes_of("image/png"), Bytes{ 0, 3, 0 }, art }));
    ASSERT_GT(mp3.size(), tag_size + 40 + 128);
    EXPECT_EQ(mp3[tag_size], 0xFF);
    // The name sits 36 bytes into the frame: 4 of header and 32 of side information in a stereo
    // MPEG-1 Layer III frame.
    EXPECT_EQ(std::string(mp3.begin() + static_cast<long>(tag_size) + 36, mp3.begin() + static_cast<long>(tag_size) + 40),
              "Info");
    EXPECT_EQ(std::string(mp3.end() - 128, mp3.end() - 125), "TAG");

    const TaggedProbe p = probe_tagged(mp3);
    ASSERT_TRUE(p.opened);
    EXPECT_EQ(p.title, "Title");
    EXPECT_EQ(p.artist, "Artist");
    EXPECT_EQ(p.pictures, 1u);
    EXPECT_EQ(p.mime, "image/png");
    EXPECT_TRUE(p.picture == art) << "picture of " << p.picture.size() << " bytes";
    EXPECT_EQ(p.length, samples) << "the Info frame behind the tag was read";
    // The Info frame's count is big-endian at offset 44, behind the name at 36 and four bytes of
    // flags at 40.
    const uint32_t tag_frames = uint32_t(mp3[tag_size + 44]) << 24 | uint32_t(mp3[tag_size + 45]) << 16 |
                                uint32_t(mp3[tag_size + 46]) << 8 | mp3[tag_size + 47];
    EXPECT_EQ(p.frames, static_cast<off_t>(tag_frames));

    const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(mp3);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.errors, 0);
    ASSERT_EQ(d.frames_per_channel(), size_t(samples));
    // The level of the middle half second, against the input's (the encoder scales by 0.95 at
    // most by default): nothing of the tag was decoded as audio.
    double energy = 0.0;
    // Samples 11025 to 33074 of the left channel, 22050 in all, which matches the divisor samples
    // / 2. The pcm is interleaved, hence the index 2 * i.
    for (size_t i = samples / 4; i < 3 * samples / 4; i++) energy += double(d.pcm[2 * i]) * d.pcm[2 * i];
    const double rms = std::sqrt(energy / (samples / 2));
    // A sine's RMS is its amplitude over the square root of 2, here about 5657. A scale of 0.95 is
    // about -0.45 dB, inside the 0.6 dB allowed.
    EXPECT_NEAR(20.0 * std::log10(rms / (amplitude / std::sqrt(2.0))), 0.0, 0.6);
}

}  // namespace
