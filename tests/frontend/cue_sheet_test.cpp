// Reading CUE sheets: text encodings, the structure with its lines and files, and the refusals
// that name the line, including sheets only libcue complains about.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "frontend/cue.h"

namespace {

// Keeps the outcome, the sheet and the message together, so a test can print the message when it
// expected success.
struct Parsed {
    bool ok;
    CueSheet sheet;
    std::string error;
};

// The default folder is there to show up in the resolved paths: a FILE named second.wav must come
// out as disc/second.wav. Nothing is read from disk, so the folder need not exist.
Parsed parse(const std::string& text, const std::string& dir = "disc") {
    Parsed p{false, {}, {}};
    p.ok = cue_parse_text(text, dir, &p.sheet, &p.error);
    return p;
}

// The destructor removes the directory on the way out of the test, also when a failed ASSERT
// leaves it early. Copying an object would make two owners delete the same directory.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // A writable array, because mkdtemp replaces the six X characters in place to make the
        // name unique.
        char tmpl[] = "/tmp/vorn-cue-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    // Binary mode keeps the bytes exactly as given. The stream is a temporary that closes at the
    // end of its statement, so the file is complete before its path is returned, and an existing
    // file of that name is replaced.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::string p = (path / name).string();
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

// CR LF line ends, accented letters in UTF-8, and a track whose pregap stands in one file while
// its INDEX 01 stands in the next. The line numbers checked below count from 1 in this text, so
// inserting a line here shifts them.
const char* const FULL_SHEET =
    "REM GENRE \"Post Rock\"\r\n"
    "REM DATE 2003\r\n"
    "REM COMMENT \"ExactAudioCopy v1.6\"\r\n"
    "REM REPLAYGAIN_ALBUM_GAIN -7.10 dB\r\n"
    "CATALOG 0724384960650\r\n"
    "PERFORMER \"Sigur R\xC3\xB3s\"\r\n"
    "TITLE \"( )\"\r\n"
    "FILE \"CD1/disc 1.flac\" WAVE\r\n"
    "  TRACK 01 AUDIO\r\n"
    "    TITLE \"Vaka\"\r\n"
    "    ISRC GBAYE0200761\r\n"
    "    INDEX 01 00:00:00\r\n"
    "  TRACK 02 AUDIO\r\n"
    "    TITLE \"Fyrsta \xC3\xA1 \xC3\xBEri\xC3\xB0ja\"\r\n"
    "    PERFORMER \"Guest\"\r\n"
    "    SONGWRITER \"Writer\"\r\n"
    "    REM REPLAYGAIN_TRACK_GAIN -6.48 dB\r\n"
    "    INDEX 00 06:38:40\r\n"
    "FILE \"second.wav\" WAVE\r\n"
    "    INDEX 01 00:00:00\r\n"
    "    INDEX 02 00:10:00\r\n"
    "  TRACK 03 AUDIO\r\n"
    "    INDEX 01 04:01:74";  // no line feed after the last line

TEST(CueSheet, ReadsStructureValuesAndLines) {
    Parsed p = parse(FULL_SHEET);
    ASSERT_TRUE(p.ok) << p.error;
    const CueSheet& s = p.sheet;
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_EQ(s.files[0].name, "CD1/disc 1.flac");
    EXPECT_EQ(s.files[0].path, "disc/CD1/disc 1.flac");
    EXPECT_EQ(s.files[1].path, "disc/second.wav");
    // Nineteen lines counted from 1, with each CR LF pair ending a single line.
    EXPECT_EQ(s.files[1].line, 19);
    EXPECT_EQ(s.disc.title, "( )");
    EXPECT_EQ(s.disc.performer, "Sigur R\xC3\xB3s");
    EXPECT_EQ(s.disc.genre, "Post Rock");
    EXPECT_EQ(s.disc.date, "2003");
    EXPECT_EQ(s.disc.comment, "ExactAudioCopy v1.6");
    // Gain values stay text, including the sign and the unit, and are not turned into numbers.
    EXPECT_EQ(s.disc.replaygain_album_gain, "-7.10 dB");
    EXPECT_EQ(s.catalog, "0724384960650");

    ASSERT_EQ(s.tracks.size(), 3u);
    const CueTrack& t1 = s.tracks[0];
    EXPECT_EQ(t1.fields.title, "Vaka");
    EXPECT_EQ(t1.isrc, "GBAYE0200761");
    // The parser leaves a missing track performer empty and does not copy the disc's. That
    // fallback is applied later, when the plan builds the tags, which is how the plan can tell an
    // own performer from an inherited one.
    EXPECT_EQ(t1.fields.performer, "");
    const CueTrack& t2 = s.tracks[1];
    EXPECT_EQ(t2.line, 13);
    EXPECT_EQ(t2.fields.title, "Fyrsta \xC3\xA1 \xC3\xBEri\xC3\xB0ja");
    EXPECT_EQ(t2.fields.performer, "Guest");
    EXPECT_EQ(t2.fields.songwriter, "Writer");
    EXPECT_EQ(t2.fields.replaygain_track_gain, "-6.48 dB");
    // The pregap stands in the first file, INDEX 01 and 02 in the second.
    ASSERT_EQ(t2.indices.size(), 3u);
    EXPECT_EQ(t2.indices[0].number, 0);
    // 6 min 38 s is 398 s, so 398 * 75 + 40 = 29890 frames.
    EXPECT_EQ(t2.indices[0].frames, (6 * 60 + 38) * 75 + 40);
    EXPECT_EQ(t2.indices[0].file, 0);
    EXPECT_EQ(t2.indices[1].file, 1);
    // Times count from the start of the file the index stands in, so this is zero although the
    // track's pregap lies more than six minutes into the first file.
    EXPECT_EQ(t2.indices[1].frames, 0);
    EXPECT_EQ(t2.indices[2].line, 21);
    EXPECT_EQ(s.tracks[2].indices[0].frames, (4 * 60 + 1) * 75 + 74);
    EXPECT_EQ(s.tracks[2].indices[0].file, 1);
}

// Valid UTF-8 is kept and a byte order mark is dropped. Other bytes are read as Windows-1252 and
// flagged as converted, unless a mark has declared the text UTF-8; then a bad byte is an error
// with its line.
TEST(CueSheet, TextEncodings) {
    struct Case {
        std::string bytes;
        bool ok;
        bool converted;
        // The converted text when the row succeeds, otherwise the beginning of the error.
        std::string text_or_error;
    };
    const Case cases[] = {
        {"TITLE \"Caf\xC3\xA9\"", true, false, "TITLE \"Caf\xC3\xA9\""},
        {"\xEF\xBB\xBFTITLE \"Caf\xC3\xA9\"", true, false, "TITLE \"Caf\xC3\xA9\""},
        {"TITLE \"Caf\xE9 \x80 \x96\"", true, true, "TITLE \"Caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x93\""},
        // Bytes Windows-1252 leaves undefined become the replacement character.
        {"TITLE \"a\x81z\"", true, true, "TITLE \"a\xEF\xBF\xBDz\""},
        // Overlong and surrogate forms are not UTF-8: the sheet is taken as Windows-1252.
        {"TITLE \"\xC0\xAF \xED\xA0\x80\"", true, true, "TITLE \"\xC3\x80\xC2\xAF \xC3\xAD\xC2\xA0\xE2\x82\xAC\""},
        {"\xEF\xBB\xBFREM x\nTITLE \"Caf\xE9\"", false, false, "line 2: not UTF-8"},
        {std::string("REM\nREM a\0b", 10), false, false, "line 2: a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text_or_error);
        std::string text, error;
        bool converted = false;
        bool ok = cue_text_to_utf8(c.bytes, &text, &converted, &error);
        EXPECT_EQ(ok, c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(text, c.text_or_error);
            EXPECT_EQ(converted, c.converted);
        } else {
            EXPECT_EQ(error.rfind(c.text_or_error, 0), 0u) << error;
        }
    }
}

// The message must begin with the line at fault. For a track without INDEX 01 that is the line of
// its TRACK command, not the line where the sheet or the next track reveals the gap.
TEST(CueSheet, RefusalsNameTheLine) {
    const std::string head = "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n";
    struct Case {
        std::string text;
        std::string error;  // the start of the message
    };
    // The time rows mark the limits: frames run to 74, seconds to 59, and five digits of minutes
    // are too many. Folder names inside FILE are allowed, but an absolute path or one with a step
    // upwards is refused.
    const Case cases[] = {
        {"", "the sheet names no TRACK"},
        {"FILE \"a.wav\" WAVE\n", "the sheet names no TRACK"},
        {"TRACK 01 AUDIO\n  INDEX 01 00:00:00\n", "line 1: TRACK before any FILE"},
        {head + "    INDEX 00 00:00:00\n", "line 2: track 01 has no INDEX 01"},
        {head + "    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    TITLE \"x\"\n", "line 4: track 02 has no INDEX 01"},
        {head + "    INDEX 01 00:00:75\n", "line 3: INDEX takes"},
        {head + "    INDEX 01 00:60:00\n", "line 3: INDEX takes"},
        {head + "    INDEX 01 99999:00:00\n", "line 3: INDEX takes"},
        {head + "    INDEX 01 00:00\n", "line 3: INDEX takes"},
        {head + "    INDEX 01 00:00:00 junk\n", "line 3: INDEX takes"},
        {head + "    INDEX 02 00:00:00\n", "line 3: INDEX 02 comes before INDEX 01"},
        {head + "    INDEX 01 00:00:00\n    INDEX 01 00:01:00\n", "line 4: INDEX 01 does not follow INDEX 1"},
        {head + "    INDEX 01 00:00:00\n  TRACK 01 AUDIO\n    INDEX 01 00:01:00\n",
         "line 4: track 01 does not follow track 1"},
        {head + "    INDEX 01 00:00:00\n  TRACK 100 AUDIO\n", "line 4: TRACK takes"},
        {"FILE \"a.wav\" WAVE\n  TRACK 00 AUDIO\n", "line 2: track numbers start at 01"},
        {"FILE \"d.bin\" BINARY\n  TRACK 01 MODE1/2352\n", "line 2: track 01 is not audio (MODE1/2352)"},
        {head + "    TITLE \"open\n", "line 3: a quoted text is not closed"},
        {head + "    TITLE \"a\"b\n", "line 3: a quoted text is not closed"},
        {head + "    TITLE two words\n", "line 3: TITLE takes one value"},
        {head + "    PREGAP 2 seconds\n", "line 3: PREGAP takes one value"},
        {head + "    PREGAP 00:02:99\n", "line 3: PREGAP takes a time"},
        {head + "    GARBAGE here\n", "line 3: unknown command \"GARBAGE\""},
        {"file \"a.wav\" wave\n", "line 1: unknown command \"file\""},
        {"FILE \"../a.wav\" WAVE\n", "line 1: FILE \"../a.wav\" must name a file in the sheet's folder"},
        {"FILE \"x/../../a.wav\" WAVE\n", "line 1: FILE \"x/../../a.wav\" must name"},
        {"FILE \"/etc/passwd\" WAVE\n", "line 1: FILE \"/etc/passwd\" must name"},
        {"FILE \"\" WAVE\n", "line 1: FILE \"\" must name"},
        {"FILE \"a.wav\"\n", "line 1: FILE takes a name and a type"},
        {"FILE \"" + std::string(1100, 'a') + "\" WAVE\n", "line 1: FILE name too long"},
        // Passes the line check, but libcue refuses a FILE without a track in it.
        {"FILE \"a.wav\" WAVE\nFILE \"b.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
         "libcue cannot parse the sheet: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = parse(c.text);
        EXPECT_FALSE(p.ok);
        EXPECT_EQ(p.error.rfind(c.error, 0), 0u) << p.error;
    }
}

// The first sheet gets past the line check and fails inside libcue, so it reaches the library's
// own error reporting. The capture works on the process's standard error, so output from C code
// would be seen too.
TEST(CueSheet, LibcueSaysNothingOnStandardError) {
    testing::internal::CaptureStderr();
    Parsed bad = parse("FILE \"a.wav\" WAVE\nFILE \"b.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    Parsed good = parse(FULL_SHEET);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(good.ok);
}

// Reading a sheet and checking its audio files are two steps: cue_read_sheet succeeds even when a
// FILE is missing, and cue_check_files then refuses it with the line of the FILE command.
TEST(CueSheet, ReadsFromDiskAndChecksFiles) {
    TempDir d;
    std::filesystem::create_directory(d.path / "sub");
    // Four bytes are enough, because the check accepts a regular file that can be opened and does
    // not judge its audio content.
    d.write("disc.wav", "RIFF");
    const std::string sheet = "FILE \"disc.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Caf\xE9\"\n    INDEX 01 00:00:00\n";
    std::string path = d.write("a.cue", sheet);
    CueSheet s;
    std::string error;
    ASSERT_TRUE(cue_read_sheet(path.c_str(), &s, &error)) << error;
    EXPECT_TRUE(s.converted_from_1252);
    EXPECT_EQ(s.tracks[0].fields.title, "Caf\xC3\xA9");
    EXPECT_EQ(s.files[0].path, (d.path / "disc.wav").string());
    EXPECT_TRUE(cue_check_files(s, &error)) << error;

    // A sheet named without a directory resolves its files in the current one.
    const std::filesystem::path here = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is put back below. The checks in
    // between are EXPECT and not ASSERT: an early return would leave later tests standing in a
    // directory that has been deleted.
    std::filesystem::current_path(d.path);
    // The same sheet object is filled again, so this also checks that a second read replaces the
    // files of the first.
    EXPECT_TRUE(cue_read_sheet("a.cue", &s, &error)) << error;
    EXPECT_EQ(s.files[0].path, "disc.wav");
    EXPECT_TRUE(cue_check_files(s, &error)) << error;
    std::filesystem::current_path(here);

    struct Case {
        std::string file_line;
        std::string error;
    };
    ASSERT_EQ(mkfifo((d.path / "pipe.wav").c_str(), 0600), 0);
    const Case cases[] = {
        {"FILE \"missing.wav\" WAVE", "line 1: FILE \"missing.wav\" cannot be opened: "},
        {"FILE \"sub\" WAVE", "line 1: FILE \"sub\" is not a regular file"},
        // A FIFO is refused without being opened (opening it would wait for a writer).
        {"FILE \"pipe.wav\" WAVE", "line 1: FILE \"pipe.wav\" is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file_line);
        path = d.write("b.cue", c.file_line + "\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
        ASSERT_TRUE(cue_read_sheet(path.c_str(), &s, &error)) << error;
        EXPECT_FALSE(cue_check_files(s, &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }

    EXPECT_FALSE(cue_read_sheet((d.path / "none.cue").c_str(), &s, &error));
    EXPECT_EQ(error.rfind("cannot open the sheet: ", 0), 0u) << error;
    // One byte over the limit, the smallest size that must be refused.
    path = d.write("big.cue", std::string(CUE_SHEET_MAX_BYTES + 1, ' '));
    EXPECT_FALSE(cue_read_sheet(path.c_str(), &s, &error));
    EXPECT_EQ(error, "too large for a CUE sheet");
}

}  // namespace
