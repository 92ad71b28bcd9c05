// The sheet's files through the program's input readers: lengths as the files really hold them,
// formats mixed under one sheet, and the disc read back sample for sample.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frontend/cue.h"
#include "frontend/frontend.h"
#include "tests/support/wav_writer.h"

using namespace vorn_test;

namespace {

// Owns a fresh directory for one test and deletes it, contents included, when it goes out of
// scope. Hand it on by reference, as parse() does: a copy's destructor would remove the same
// directory early.
struct Folder {
    std::filesystem::path path;
    Folder() {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/vorn-cue-input-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// Interleaved 16-bit stereo: left counts up from `from`, right is its negative.
std::vector<int16_t> counting(int from, int frames) {
    std::vector<int16_t> v;
    for (int i = 0; i < frames; i++) {
        v.push_back(int16_t(from + i));
        v.push_back(int16_t(-(from + i)));
    }
    return v;
}

CueSheet parse(const Folder& d, const std::string& text) {
    CueSheet s;
    std::string error;
    // An ASSERT cannot be used in a function that returns a value, so a failed parse is recorded
    // and the test runs on with whatever the sheet holds.
    EXPECT_TRUE(cue_parse_text(text, d.path.string(), &s, &error)) << error;
    return s;
}

TEST(CueInput, ProbesAndReadsMixedFiles) {
    Folder d;
    // The three files continue one ramp: 0 to 2999 here, 3000 to 4999 in b.aif, 5000 to 6499 in
    // what is left of c.wav. On the joined disc a frame's left value is therefore its own
    // position.
    write_file(d.file("a.wav"), wave16(counting(0, 3000), 2, 44100));
    AiffFormat af;
    af.frames = 2000;
    std::vector<int32_t> big;
    for (int16_t s : counting(3000, 2000)) big.push_back(s);
    write_file(d.file("b.aif"), aiff_file(af, pcm_bytes(big, 2, true)));
    // A WAVE file cut short: its header promises 4000 frames, 1500 are there.
    Bytes cut = wave16(counting(5000, 4000), 2, 44100);
    // A stereo 16-bit frame takes 4 bytes, so 10000 bytes go from the end and the header stays as
    // written.
    cut.erase(cut.end() - 2500 * 4, cut.end());
    write_file(d.file("c.wav"), cut);

    CueSheet s = parse(d,
                       "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                       "FILE \"b.aif\" AIFF\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
                       "FILE \"c.wav\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
    FrontEndOptions settings;
    frontend_options_defaults(&settings);
    std::vector<CueFileAudio> audio;
    std::string error;
    ASSERT_EQ(cue_probe_files(s, settings, &audio, nullptr, &error), 0) << error;
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(audio[0].samples, 3000);
    EXPECT_EQ(audio[1].samples, 2000);
    EXPECT_EQ(audio[2].samples, 1500);
    for (const CueFileAudio& a : audio) {
        EXPECT_EQ(a.rate, 44100);
        EXPECT_EQ(a.channels, 2);
    }

    CuePlan plan;
    ASSERT_TRUE(cue_plan_tracks(s, audio, false, &plan, &error)) << error;
    CueFileReader* files = cue_file_reader_new(&s, &settings);
    ASSERT_NE(files, nullptr);
    CueDiscReader disc;
    cue_disc_open(&disc, &s, &plan, cue_file_source(files));
    std::vector<int32_t> left;
    int32_t l[1152], r[1152];
    for (int step = 1;; step = step % 1000 + 333) {
        int n = cue_disc_read(&disc, l, r, step, &error);
        ASSERT_GE(n, 0) << error;
        // Zero marks the end of the disc; a negative count is an error.
        if (n == 0) break;
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(r[i], -l[i]);
            left.push_back(l[i]);
        }
    }
    // 3000 + 2000 + 1500 frames.
    ASSERT_EQ(left.size(), 6500u);
    // Samples come back scaled to 32 bits, so 16-bit value 1 reads as 65536.
    for (size_t i = 0; i < left.size(); i++) ASSERT_EQ(left[i], int32_t(i) * 65536) << i;
    // Back into the first file and across into the second.
    ASSERT_EQ(cue_disc_seek(&disc, 2999, &error), 0) << error;
    // Ten frames are asked for, but only frame 2999 is left in a.wav: a read stops at the file's
    // edge and the next one starts b.aif.
    ASSERT_EQ(cue_disc_read(&disc, l, r, 10, &error), 1);
    EXPECT_EQ(l[0], 2999 * 65536);
    ASSERT_EQ(cue_disc_read(&disc, l, r, 10, &error), 10);
    EXPECT_EQ(l[0], 3000 * 65536);
    // The disc reads through a source made from the file reader, so it is closed first.
    cue_disc_close(&disc);
    cue_file_reader_free(files);
}

TEST(CueInput, FilesThatAreNoAudio) {
    Folder d;
    write_file(d.file("text.wav"), Bytes{'h', 'e', 'l', 'l', 'o'});
    CueSheet s = parse(d, "FILE \"text.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    FrontEndOptions settings;
    frontend_options_defaults(&settings);
    std::vector<CueFileAudio> audio;
    std::string error;
    // Captured and dropped, so that messages from the failed probe stay out of the test's output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(cue_probe_files(s, settings, &audio, nullptr, &error), -1);
    testing::internal::GetCapturedStderr();
    // The message gives the sheet's line and the name as written there, not the temporary path.
    EXPECT_EQ(error, "line 1: FILE \"text.wav\" cannot be read as audio");
}

}  // namespace
