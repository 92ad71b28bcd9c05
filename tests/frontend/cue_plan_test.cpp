// Planning a CUE sheet's tracks on its image: spans in samples, pregaps, multi-FILE discs, the
// hidden track, output names and tag values, and the refusals of a sheet that does not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/cue.h"

namespace {

// A parse failure is recorded by EXPECT, since ASSERT cannot be used in a function that returns a
// value. The test then goes on with whatever the parser left in the sheet, so read this failure
// before the later ones. The empty directory leaves the files without a folder, which planning
// does not need because the audio facts are passed in separately.
CueSheet sheet_of(const std::string& text) {
    CueSheet s;
    std::string error;
    EXPECT_TRUE(cue_parse_text(text, "", &s, &error)) << error;
    return s;
}

// Gives one entry for each FILE of the sheet, in sheet order, each with two channels. The lengths
// count samples per channel, so ten seconds at 44100 Hz is 441000 whatever the channel count.
std::vector<CueFileAudio> files(int rate, std::vector<int64_t> lengths) {
    std::vector<CueFileAudio> a;
    for (int64_t n : lengths) a.push_back({rate, 2, n});
    return a;
}

// Track number with its half-open range on the disc line: the end is the first sample that no
// longer belongs to the track, so neighbours share a value and nothing is counted twice.
struct Span {
    int number;
    int64_t start, end;
    bool operator==(const Span&) const = default;
};
// gtest finds this operator through the namespace of Span and prints spans with it when a
// comparison fails; without it a mismatch would show raw bytes.
std::ostream& operator<<(std::ostream& o, const Span& s) {
    return o << "{" << s.number << ", " << s.start << ", " << s.end << "}";
}

// Keeps the order of the plan, so comparing the result also checks that tracks come out in disc
// order.
std::vector<Span> spans(const CuePlan& p) {
    std::vector<Span> out;
    for (const CuePlannedTrack& t : p.tracks) out.push_back({t.number, t.start, t.end});
    return out;
}

// Returns the first match. The marker for a missing tag differs from an empty string, so a test
// can tell a tag that was left out from one written with no value.
std::string tag(const CuePlannedTrack& t, const std::string& name) {
    for (const CueTag& x : t.tags)
        if (x.name == name) return x.value;
    return "<none>";
}

// Track 2 has a gap of 2 s 33 frames between its two indexes, and a title with a slash that a file
// name cannot hold. Track 3 has no title, and its start is one frame off a whole second.
const char* const DISC =
    "PERFORMER \"Band\"\n"
    "TITLE \"Album\"\n"
    "FILE \"disc.wav\" WAVE\n"
    "  TRACK 01 AUDIO\n"
    "    TITLE \"One\"\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n"
    "    TITLE \"Two/Three\"\n"
    "    INDEX 00 00:10:00\n"
    "    INDEX 01 00:12:33\n"
    "  TRACK 03 AUDIO\n"
    "    INDEX 01 00:30:01\n";

// A CUE second has 75 frames, so the result is frames * rate / 75, and the conversion succeeds
// when that is a whole number. One frame at 44100 Hz is 588 samples; one frame at 8000 Hz would be
// 106.67 and is refused, while three frames give exactly 320.
TEST(CuePlan, FramesToSamples) {
    struct Case {
        long frames;
        int rate;
        bool ok;
        int64_t samples;
    };
    // The last row is 44999999 frames. Both its product with the rate, about 8.6e12, and its
    // result, 115199997440, exceed 32 bits, so the arithmetic has to be done in 64 bits.
    const Case cases[] = {
        {1, 44100, true, 588},    {75, 44100, true, 44100}, {33, 48000, true, 21120}, {1, 96000, true, 1280},
        {1, 22050, true, 294},    {1, 11025, true, 147},    {1, 8000, false, 0},      {3, 8000, true, 320},
        {1, 32000, false, 0},     {15, 32000, true, 6400},  {0, 8000, true, 0},
        // Longest time a sheet can write: no overflow on the way.
        {(9999L * 60 + 59) * 75 + 74, 192000, true, ((9999LL * 60 + 59) * 75 + 74) * 2560},
    };
    for (const Case& c : cases) {
        // Starts at a value no row expects, so a call that returns true without storing a result
        // fails the comparison below.
        int64_t s = -1;
        EXPECT_EQ(cue_frames_to_samples(c.frames, c.rate, &s), c.ok) << c.frames << " @ " << c.rate;
        if (c.ok) {
            EXPECT_EQ(s, c.samples) << c.frames << " @ " << c.rate;
        }
    }
}

// The odd 7 samples put the end of the image between two CUE frames, so the last track must run to
// the real length of the file, 1984507, and not to a rounded one.
TEST(CuePlan, OneImageWithPregap) {
    CueSheet s = sheet_of(DISC);
    CuePlan p;
    std::string error;
    const int64_t total = 45 * 44100 + 7;
    ASSERT_TRUE(cue_plan_tracks(s, files(44100, {total}), false, &p, &error)) << error;
    // Track 2 starts at its INDEX 01 (12 s 33 frames); the gap from its INDEX 00 stays with track 1.
    const int64_t b2 = (12 * 75 + 33) * 588, b3 = (30 * 75 + 1) * 588;
    // Guards the choice of numbers: b2 is 933 * 588 = 548604, which is 252 past a multiple of
    // 1152, the samples in an MPEG-1 Layer III frame. A cut rounded to such frames could not pass
    // the span check.
    EXPECT_NE(b2 % 1152, 0);
    EXPECT_EQ(spans(p), (std::vector<Span>{{1, 0, b2}, {2, b2, b3}, {3, b3, total}}));
    EXPECT_EQ(p.lead_in, 0);
    EXPECT_EQ(p.total, total);
    EXPECT_EQ(p.tracks[0].file_name, "01 - One.mp3");
    // The slash is replaced in the file name alone; the TITLE tag checked below keeps the sheet's
    // text.
    EXPECT_EQ(p.tracks[1].file_name, "02 - Two-Three.mp3");
    // A missing title is filled in for the file name but not for the tags, where TITLE stays
    // absent.
    EXPECT_EQ(p.tracks[2].file_name, "03 - Track 03.mp3");
    EXPECT_EQ(tag(p.tracks[1], "TITLE"), "Two/Three");
    EXPECT_EQ(tag(p.tracks[2], "TITLE"), "<none>");
    // The tag carries the plain number, while the file name pads it to two digits.
    EXPECT_EQ(tag(p.tracks[2], "TRACKNUMBER"), "3");
    EXPECT_EQ(tag(p.tracks[2], "TRACKTOTAL"), "3");

    // No audio before track 1: adding the hidden track changes nothing.
    cue_plan_add_hidden_track(s, false, &p);
    EXPECT_EQ(p.tracks.size(), 3u);
}

// INDEX 00 at zero and INDEX 01 at 01:02:03 leave 62 s 3 frames of audio before track 1. The plan
// reports that stretch in lead_in, and a separate call, made after planning, turns it into track
// 0.
TEST(CuePlan, HiddenTrackBeforeTrackOne) {
    CueSheet s = sheet_of(
        "PERFORMER \"Band\"\nTITLE \"Album\"\nREM DATE 1994\nFILE \"disc.wav\" WAVE\n"
        "  TRACK 01 AUDIO\n    TITLE \"First\"\n    ISRC USRC17607839\n    INDEX 00 00:00:00\n"
        "    INDEX 01 01:02:03\n  TRACK 02 AUDIO\n    INDEX 01 02:00:00\n");
    CuePlan p;
    std::string error;
    ASSERT_TRUE(cue_plan_tracks(s, files(48000, {3 * 60 * 48000}), false, &p, &error)) << error;
    // 62 * 75 + 3 = 4653 frames, at 48000 / 75 = 640 samples each, is 2977920 samples.
    const int64_t lead = (62 * 75 + 3) * 640;
    EXPECT_EQ(p.lead_in, lead);
    // Without the hidden track the lead-in is simply not part of any track.
    EXPECT_EQ(spans(p), (std::vector<Span>{{1, lead, 120 * 48000}, {2, 120 * 48000, 180 * 48000}}));
    // The new track goes in at the front, so from here on track 1 sits at position 1 of the list.
    // The second call must find the hidden track already there and leave the plan alone.
    cue_plan_add_hidden_track(s, false, &p);
    cue_plan_add_hidden_track(s, false, &p);  // once only
    EXPECT_EQ(spans(p), (std::vector<Span>{{0, 0, lead}, {1, lead, 120 * 48000}, {2, 120 * 48000, 180 * 48000}}));
    // Taken after the last call that changes the track list, because an insertion could leave an
    // earlier reference pointing at the wrong or a moved element.
    const CuePlannedTrack& h = p.tracks[0];
    EXPECT_EQ(h.file_name, "00 - Hidden track.mp3");
    EXPECT_EQ(tag(h, "TITLE"), "Hidden track");
    EXPECT_EQ(tag(h, "TRACKNUMBER"), "0");
    // The hidden track does not count towards the total, which stays at the sheet's two tracks.
    EXPECT_EQ(tag(h, "TRACKTOTAL"), "2");
    EXPECT_EQ(tag(h, "ARTIST"), "Band");
    EXPECT_EQ(tag(h, "ALBUM"), "Album");
    EXPECT_EQ(tag(h, "DATE"), "1994");
    // Track 1's own values stay with track 1.
    EXPECT_EQ(tag(h, "ISRC"), "<none>");
    EXPECT_EQ(tag(p.tracks[1], "ISRC"), "USRC17607839");
    EXPECT_EQ(tag(p.tracks[1], "TITLE"), "First");
}

// Positions inside each file are turned into positions on one disc line by adding the lengths of
// the files before it. cue_span_pieces goes the other way and splits a disc span into the
// stretches to read from each file.
TEST(CuePlan, TracksRunAcrossFiles) {
    // Gaps stored at the end of the track before, and gaps stored at the start of the track's
    // own file: both lay the tracks out on the same disc line.
    const char* gap_before =
        "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 00 00:08:00\nFILE \"02.wav\" WAVE\n    INDEX 01 00:00:00\n"
        "  TRACK 03 AUDIO\n    INDEX 00 00:05:00\nFILE \"03.wav\" WAVE\n    INDEX 01 00:00:00\n";
    // INDEX 01 of tracks 2 and 3 stands some way into their own files, so here a track border
    // differs from a file border and the earlier track has to continue into the next file.
    const char* gap_after =
        "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
        "FILE \"02.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
        "FILE \"03.wav\" WAVE\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:10\n";
    {
        // INDEX 01 of tracks 2 and 3 is at zero of its own file, so track borders fall on file
        // borders: 10 s is 441000, 6 s more is 705600 and 4 s more is 882000.
        CueSheet s = sheet_of(gap_before);
        CuePlan p;
        std::string error;
        ASSERT_TRUE(cue_plan_tracks(s, files(44100, {10 * 44100, 6 * 44100, 4 * 44100}), false, &p, &error))
            << error;
        EXPECT_EQ(spans(p), (std::vector<Span>{{1, 0, 441000}, {2, 441000, 705600}, {3, 705600, 882000}}));
        EXPECT_EQ(p.file_start, (std::vector<int64_t>{0, 441000, 705600}));
        // The span starts where file 0 ends and stops where file 2 begins. Neither neighbour may
        // add a piece of zero length, so exactly one piece is expected; its file number counts
        // from zero.
        std::vector<CueSpanPiece> one = cue_span_pieces(p, p.tracks[1].start, p.tracks[1].end);
        ASSERT_EQ(one.size(), 1u);
        EXPECT_EQ(one[0].file, 1);
        EXPECT_EQ(one[0].count, 6 * 44100);
    }
    {
        CueSheet s = sheet_of(gap_after);
        CuePlan p;
        std::string error;
        // The 11 extra samples make the first file end between two CUE frames. Later positions
        // must therefore be added up in samples: b2 is 441011 + 88200 = 529211, and b3 is 441011 +
        // 264600 + 5880 = 711491.
        const int64_t f1 = 10 * 44100 + 11, f2 = 6 * 44100, f3 = 4 * 44100;
        ASSERT_TRUE(cue_plan_tracks(s, files(44100, {f1, f2, f3}), false, &p, &error)) << error;
        const int64_t b2 = f1 + 2 * 44100, b3 = f1 + f2 + 10 * 588;
        EXPECT_EQ(spans(p), (std::vector<Span>{{1, 0, b2}, {2, b2, b3}, {3, b3, f1 + f2 + f3}}));
        // Track 1 is all of file 1 and the gap at the start of file 2; track 2 the rest of file 2
        // and the start of file 3.
        std::vector<CueSpanPiece> t1 = cue_span_pieces(p, p.tracks[0].start, p.tracks[0].end);
        ASSERT_EQ(t1.size(), 2u);
        // The pieces are flattened to file, start and count so that one comparison covers both.
        // Starts are relative to the piece's own file, and the counts must add up to the length of
        // the track.
        EXPECT_EQ((std::vector<int64_t>{t1[0].file, t1[0].start, t1[0].count, t1[1].file, t1[1].start, t1[1].count}),
                  (std::vector<int64_t>{0, 0, f1, 1, 0, 2 * 44100}));
        std::vector<CueSpanPiece> t2 = cue_span_pieces(p, p.tracks[1].start, p.tracks[1].end);
        ASSERT_EQ(t2.size(), 2u);
        // The counts are 176400 and 5880, together 182280, which is b3 - b2.
        EXPECT_EQ((std::vector<int64_t>{t2[0].file, t2[0].start, t2[0].count, t2[1].file, t2[1].start, t2[1].count}),
                  (std::vector<int64_t>{1, 2 * 44100, f2 - 2 * 44100, 2, 0, 10 * 588}));
    }
    // An empty file in the middle contributes nothing and no piece.
    {
        CueSheet s = sheet_of(gap_after);
        CuePlan p;
        std::string error;
        ASSERT_TRUE(cue_plan_tracks(s, files(44100, {44100, 3 * 44100, 44100}), false, &p, &error)) << error;
        // Equal ends hold no sample, so there is nothing to read although position 5 lies inside
        // the first file.
        EXPECT_TRUE(cue_span_pieces(p, 5, 5).empty());
        // From 0 to 220500 the span crosses both file borders and yields one piece for each of the
        // three files.
        EXPECT_EQ(cue_span_pieces(p, 0, p.total).size(), 3u);
    }
}

// Each sheet here parses, which sheet_of checks, so the refusal has to come from planning, where
// the audio lengths and rates are first known.
TEST(CuePlan, RefusesSheetsThatDoNotFitTheImage) {
    const std::string one_file = "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n";
    struct Case {
        std::string sheet;
        std::vector<CueFileAudio> audio;
        // The beginning of the expected message; rows may stop early where the rest repeats what
        // another row already checks.
        std::string error;
    };
    // The end is exclusive: in a single file of 441000 samples, INDEX 01 at 00:10:00 names sample
    // 441000, which does not exist, and is refused just like 00:11:00.
    const std::vector<CueFileAudio> ten_s = files(44100, {441000});
    // With a second file behind it, 00:10:00 of a.wav is the same disc position as the start of
    // b.wav, so the complaint becomes an empty track. In the 8000 Hz row, 00:01:01 is 76 frames,
    // or 8106.67 samples, and has no exact position.
    const Case cases[] = {
        {one_file + "    INDEX 01 00:11:00\n", ten_s,
         "line 5: INDEX 01 of track 02 (00:11:00) lies past the end of \"a.wav\" (0:10.000)"},
        {one_file + "    INDEX 01 00:10:00\n", ten_s, "line 5: INDEX 01 of track 02 (00:10:00) lies past the end"},
        {one_file + "    INDEX 00 00:03:00\n    INDEX 01 00:02:00\n", ten_s,
         "line 6: INDEX 01 of track 02 (00:02:00) goes back before the index on line 5"},
        {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:05:00\n  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n"
         "    INDEX 01 00:06:00\n",
         ten_s, "line 5: INDEX 00 of track 02 (00:04:00) goes back before the index on line 3"},
        // Two tracks at one INDEX 01: nothing goes back, the first would hold no sample.
        {one_file + "    INDEX 01 00:00:00\n", ten_s,
         "line 5: INDEX 01 of track 02 (00:00:00) falls on the INDEX 01 on line 3; track 01 would be empty"},
        {one_file + "    INDEX 00 00:00:00\n    INDEX 01 00:00:00\n", ten_s,
         "line 6: INDEX 01 of track 02 (00:00:00) falls on the INDEX 01 on line 3; track 01 would be empty"},
        // Across files: track 01 starts at the very end of a.wav, track 02 at the start of b.wav.
        {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:10:00\n"
         "FILE \"b.wav\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n",
         files(44100, {441000, 44100}),
         "line 8: INDEX 01 of track 03 (00:00:00) falls on the INDEX 01 on line 5; track 02 would be empty"},
        {one_file + "    INDEX 01 00:01:01\n", files(8000, {80000}),
         "line 5: INDEX 01 of track 02 (00:01:01) does not fall on a sample at 8000 Hz"},
        {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\nFILE \"b.wav\" WAVE\n  TRACK 02 AUDIO\n"
         "    INDEX 01 00:00:00\n",
         {{44100, 2, 1000}, {48000, 2, 1000}}, "line 4: FILE \"b.wav\" has 48000 Hz, 2 channels; \"a.wav\" has 44100 Hz, 2"},
        {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\nFILE \"b.wav\" WAVE\n  TRACK 02 AUDIO\n"
         "    INDEX 01 00:00:00\n",
         {{44100, 2, 1000}, {44100, 1, 1000}}, "line 4: FILE \"b.wav\" has 44100 Hz, 1 channels"},
        // A track that would start in an empty last file.
        {"FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:09:00\n"
         "FILE \"b.wav\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n",
         files(44100, {441000, 0}), "line 8: INDEX 01 of track 03 (00:00:00) lies past the end of \"b.wav\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        CueSheet s = sheet_of(c.sheet);
        CuePlan p;
        std::string error;
        EXPECT_FALSE(cue_plan_tracks(s, c.audio, false, &p, &error));
        // rfind with position 0 can match at the very start and nowhere else, so this tests that
        // the message begins with the expected text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

// The name is the number padded to two digits, the title and the extension. A slash is replaced in
// both modes; the Windows flag adds the colon, quotes, angle brackets, question mark, star, bar,
// backslash and control characters, each becoming one hyphen.
TEST(CuePlan, OutputNames) {
    struct Case {
        int number;
        std::string title;
        bool windows;
        std::string name;
    };
    // With 5 bytes in front and 4 behind, this title would give 257 bytes, two too many. Dropping
    // the last two-byte character brings the name to exactly 255.
    const std::string long_title = std::string(244, 'a') + "\xC3\xA9\xC3\xA9";  // 248 bytes
    const Case cases[] = {
        {7, "Song", false, "07 - Song.mp3"},
        {12, "", false, "12 - Track 12.mp3"},
        {1, "AC/DC: \"Back\" <in> black? *|\\", false, "01 - AC-DC: \"Back\" <in> black? *|\\.mp3"},
        {1, "AC/DC: \"Back\" <in> black? *|\\", true, "01 - AC-DC- -Back- -in- black- ---.mp3"},
        {2, "tab\there", false, "02 - tab\there.mp3"},
        {2, "tab\there", true, "02 - tab-here.mp3"},
        {3, "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", true, "03 - Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.mp3"},
        // 255 bytes at most, cut on a character boundary: 5 + 244 + "é" (2) + 4 = 255.
        {4, long_title, false, "04 - " + std::string(244, 'a') + "\xC3\xA9.mp3"},
    };
    for (const Case& c : cases) {
        std::string n = cue_track_file_name(c.number, c.title, c.windows);
        EXPECT_EQ(n, c.name);
        EXPECT_LE(n.size(), 255u);
    }
}

// A track's own value wins, and for performer, songwriter, date, genre and comment the disc's
// value fills in when the track has none. ISRC and track gain have no disc fallback, so track 2
// lacks them although track 1 sets both.
TEST(CuePlan, TagValuesPerTrack) {
    CueSheet s = sheet_of(
        "REM GENRE \"Jazz\"\nREM DATE 1959\nREM COMMENT \"ripped\"\nREM REPLAYGAIN_ALBUM_GAIN -5.00 dB\n"
        "REM REPLAYGAIN_ALBUM_PEAK 0.990000\nCATALOG 5099706418520\nPERFORMER \"Miles Davis\"\nSONGWRITER \"Davis\"\n"
        "TITLE \"Kind of Blue\"\nFILE \"a.wav\" WAVE\n"
        "  TRACK 01 AUDIO\n    TITLE \"So What\"\n    ISRC USSM15900113\n    REM REPLAYGAIN_TRACK_GAIN -4.50 dB\n"
        "    REM REPLAYGAIN_TRACK_PEAK 0.800000\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    TITLE \"Freddie\"\n    PERFORMER \"Miles Davis Sextet\"\n    SONGWRITER \"Other\"\n"
        "    REM DATE 1960\n    REM GENRE \"Modal\"\n    REM COMMENT \"take 2\"\n    INDEX 01 00:01:00\n"
        "  TRACK 03 AUDIO\n    PERFORMER \"Miles Davis\"\n    INDEX 01 00:02:00\n");
    CuePlan p;
    std::string error;
    ASSERT_TRUE(cue_plan_tracks(s, files(44100, {441000}), false, &p, &error)) << error;
    struct Row {
        int track;
        const char* name;
        const char* value;
    };
    const Row rows[] = {
        {0, "TITLE", "So What"},
        {0, "ARTIST", "Miles Davis"},
        {0, "ALBUMARTIST", "<none>"},  // no performer of its own: nothing differs
        {0, "ALBUM", "Kind of Blue"},
        {0, "TRACKNUMBER", "1"},
        {0, "TRACKTOTAL", "3"},
        {0, "COMPOSER", "Davis"},
        {0, "ISRC", "USSM15900113"},
        {0, "DATE", "1959"},
        {0, "GENRE", "Jazz"},
        {0, "COMMENT", "ripped"},
        {0, "REPLAYGAIN_TRACK_GAIN", "-4.50 dB"},
        {0, "REPLAYGAIN_TRACK_PEAK", "0.800000"},
        {0, "REPLAYGAIN_ALBUM_GAIN", "-5.00 dB"},
        {0, "REPLAYGAIN_ALBUM_PEAK", "0.990000"},
        {0, "CATALOGNUMBER", "5099706418520"},
        {1, "ARTIST", "Miles Davis Sextet"},
        {1, "ALBUMARTIST", "Miles Davis"},
        {1, "COMPOSER", "Other"},
        {1, "DATE", "1960"},
        {1, "GENRE", "Modal"},
        {1, "COMMENT", "take 2"},
        {1, "ISRC", "<none>"},
        {1, "REPLAYGAIN_TRACK_GAIN", "<none>"},
        {1, "REPLAYGAIN_ALBUM_GAIN", "-5.00 dB"},
        {2, "ARTIST", "Miles Davis"},
        {2, "ALBUMARTIST", "<none>"},  // the same as the disc's
        {2, "TRACKNUMBER", "3"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(tag(p.tracks[static_cast<size_t>(r.track)], r.name), r.value) << "track " << r.track + 1 << " " << r.name;
}

}  // namespace
