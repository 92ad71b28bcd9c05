// Output names derived from input names, and the stored spelling of input names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/naming.h"
#include "frontend/options.h"
#include "frontend/platform.h"

namespace {

// Checks how an output name is built from an input name, and how a typed input name is replaced by
// the spelling stored on disk. The first two tests only compare strings through derive(), which
// takes the separator rules as an argument, so both path styles run on one machine. The Canonical
// tests need real files and work in a temporary directory of their own. The last of them runs the
// whole parser to show that the input is rewritten before the output is named after it.
struct Derived {
    int rc;
    std::string name, err;
};

// Capturing around the single call means err holds just what this derivation printed. A null dir
// places the output beside the input.
Derived derive(const std::string& input, const char* dir, const char* ext, const PathStyle& style) {
    char out[FRONTEND_PATH_CHARS + 1];
    testing::internal::CaptureStderr();
    int rc = derive_output_name_styled(input.c_str(), dir, ext, out, style);
    std::string err = testing::internal::GetCapturedStderr();
    return {rc, out, err};
}

TEST(Naming, OutputNamesForBothSeparatorSets) {
    struct Case {
        const PathStyle* style;
        const char* input;
        const char* dir;
        const char* ext;
        const char* expected;
    };
    const PathStyle* win = &PATH_STYLE_WINDOWS;
    const PathStyle* posix = &PATH_STYLE_POSIX;
    // With no directory, an input already ending in the new extension gets it twice
    // (song.mp3.mp3), so the output cannot replace the input; with a directory the extension is
    // simply exchanged. An extension that is not known, such as .xyz, stays part of the name.
    // Under the Windows rules out/ still gets a backslash, because a slash does not count as its
    // separator.
    const Case cases[] = {
        {win, "C:\\music\\song.wav", nullptr, ".mp3", "C:\\music\\song.mp3"},
        {win, "song.mp3", nullptr, ".mp3", "song.mp3.mp3"},
        {win, "song.mp3", "out", ".mp3", "out\\song.mp3"},
        {win, "song.mp3", "out\\", ".mp3", "out\\song.mp3"},
        {win, "song.mp3", "out/", ".mp3", "out/\\song.mp3"},
        {win, "song.flac", nullptr, ".mp3", "song.mp3"},
        {win, "song.xyz", nullptr, ".mp3", "song.xyz.mp3"},
        {win, "song", nullptr, ".mp3", "song.mp3"},
        {win, "C:song.wav", nullptr, ".mp3", "C:\\song.mp3"},
        {win, "\\song.wav", nullptr, ".mp3", "song.mp3"},
        {win, "C:\\in\\song.wav", "D:\\out", ".mp3", "D:\\out\\song.mp3"},
        {posix, "music/song.wav", nullptr, ".mp3", "music/song.mp3"},
        {posix, "/song.wav", nullptr, ".mp3", "/song.mp3"},  // the root stays the output's directory
        {posix, "/srv/song.wav", nullptr, ".mp3", "/srv/song.mp3"},
        {posix, "song.mp3", nullptr, ".mp3", "song.mp3.mp3"},
        {posix, "song.MP3", nullptr, ".mp3", "song.MP3.mp3"},
        {posix, "song.mp3", "out", ".mp3", "out/song.mp3"},
        {posix, "song.mp3", "out/", ".mp3", "out/song.mp3"},
        {posix, "in/song.flac", "out", ".mp3", "out/song.mp3"},
        {posix, "song.flac", nullptr, ".mp3", "song.mp3"},
        {posix, "song.xyz", nullptr, ".mp3", "song.xyz.mp3"},
        {posix, "song", nullptr, ".mp3", "song.mp3"},
        {posix, "SONG.WAV", nullptr, ".mp3", "SONG.mp3"},
        {posix, "album.v2/song", nullptr, ".mp3", "album.v2/song.mp3"},
        {posix, "a\\b:c.wav", nullptr, ".mp3", "a\\b:c.mp3"},  // ordinary characters here
        {posix, "song.wav", nullptr, ".wav", "song.wav.wav"},  // decoding never overwrites its input
        {posix, "song.mp3", nullptr, ".wav", "song.wav"},
    };
    for (const Case& c : cases) {
        Derived d = derive(c.input, c.dir, c.ext, *c.style);
        EXPECT_EQ(d.rc, 0) << c.input;
        EXPECT_EQ(d.name, c.expected) << c.input << " dir " << (c.dir ? c.dir : "none");
    }
}

TEST(Naming, LengthLimit) {
    for (const PathStyle* style : {&PATH_STYLE_WINDOWS, &PATH_STYLE_POSIX}) {
        // 1018 letters plus .mp3 make 1022, the longest result accepted here; one more letter
        // makes 1023 and is refused.
        Derived fits = derive(std::string(1018, 'b') + ".wav", nullptr, ".mp3", *style);
        EXPECT_EQ(fits.rc, 0);
        EXPECT_EQ(fits.name.size(), 1022u);
        Derived too_long = derive(std::string(1019, 'b') + ".wav", nullptr, ".mp3", *style);
        EXPECT_EQ(too_long.rc, 1);
        EXPECT_EQ(too_long.err, "error: output file name too long\n");
        Derived long_dir = derive("song.wav", std::string(1015, 'd').c_str(), ".mp3", *style);
        EXPECT_EQ(long_dir.rc, 1) << "1015 + separator + 4 characters leave no room for the extension";
        // 1016 + 1 + 1 + 4 is 1022 again: the limit applies to the finished name, so this
        // directory passes although it is longer than the refused one.
        EXPECT_EQ(derive("s.wav", std::string(1016, 'd').c_str(), ".mp3", *style).rc, 0);
    }
}

class Canonical : public testing::Test {
public:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char tmpl[] = "/tmp/vorn_naming_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next line looks for it.
    void touch(const std::string& name) const { std::ofstream(dir_ + "/" + name) << "x"; }
    // The name is rewritten in place inside buf. Cutting the prefix off by length relies on dir_
    // itself coming back unchanged.
    std::string canonical(const std::string& name) const {
        char buf[FRONTEND_PATH_CHARS + 1] = {};
        std::string full = dir_ + "/" + name;
        std::strcpy(buf, full.c_str());
        canonicalize_input_name(buf);
        return std::string(buf).substr(dir_.size() + 1);
    }
    std::string dir_;
};

TEST_F(Canonical, PatternsAndLetterCase) {
    touch("song.wav");
    EXPECT_EQ(canonical("*.wav"), "song.wav");
    EXPECT_EQ(canonical("SONG.WAV"), "song.wav");
    EXPECT_EQ(canonical("song.wav"), "song.wav");
    EXPECT_EQ(canonical("other.wav"), "other.wav");
    EXPECT_EQ(canonical("*.flac"), "*.flac");

    // From here on the test needs a file system that tells letter case apart; otherwise this would
    // only reopen song.wav.
    touch("Song.wav");  // now two spellings: a name that exists is kept, an ambiguous one too
    touch("a.wav");
    EXPECT_EQ(canonical("Song.wav"), "Song.wav");
    EXPECT_EQ(canonical("SONG.wav"), "SONG.wav");
    // In byte order a capital S comes before a small a, so Song.wav leads the three matches.
    EXPECT_EQ(canonical("*.wav"), "Song.wav") << "first in sorted order";
    // The set holds small letters only, which leaves a.wav and song.wav.
    EXPECT_EQ(canonical("[as]*.wav"), "a.wav");
}

TEST_F(Canonical, ParserRewritesTheInputBeforeNamingTheOutput) {
    touch("Take1.WAV");
    FrontEndOptions options;
    frontend_options_defaults(&options);
    // A value inherited from the caller's environment would add words to the parse.
    unsetenv("VORNOPT");
    std::string pattern = dir_ + "/*.WAV";
    std::vector<char*> argv = {const_cast<char*>("vorn"), pattern.data()};
    char in[FRONTEND_PATH_CHARS + 1], out[FRONTEND_PATH_CHARS + 1];
    int count = 0;
    EncoderParams* h = enc_init();
    EXPECT_EQ(parse_with_environment(h, &options, 2, argv.data(), in, out, nullptr, &count), 0);
    enc_close(h);
    EXPECT_EQ(std::string(in), dir_ + "/Take1.WAV");
    // Had the output been named first, it would be *.mp3.
    EXPECT_EQ(std::string(out), dir_ + "/Take1.mp3");

    // Each name of a gapless list is rewritten the same way.
    std::string other = dir_ + "/TAKE1.wav";
    std::vector<char*> nogap_argv = {const_cast<char*>("vorn"), const_cast<char*>("--nogap"), pattern.data(),
                                     other.data()};
    static char list[NOGAP_CAPACITY][FRONTEND_PATH_CHARS + 1];
    // Goes in as the capacity of list and comes back as the number of names stored.
    count = NOGAP_CAPACITY;
    h = enc_init();
    EXPECT_EQ(parse_with_environment(h, &options, 4, nogap_argv.data(), in, out, list, &count), 0);
    enc_close(h);
    // Both words lead to the same file, one as a pattern and one by letter case, and the duplicate
    // is kept.
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::string(list[0]), dir_ + "/Take1.WAV");
    EXPECT_EQ(std::string(list[1]), dir_ + "/Take1.WAV");
}

}  // namespace
