// vorn --cue as a user runs it: a generated three-track disc (a chord held across the boundaries,
// a pregap before track 2, boundaries off the 1152-sample grid) from one image or several files,
// every track decoded alone by libmpg123 to exactly its span, the tracks together in step with the
// image and without seams, the tags read back by mutagen, the hidden track, and the refusals that
// leave no output behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/metadata/mutagen_support.h"
#include "tests/support/flac_writer.h"
#include "tests/support/decode.h"
#include "tests/support/wav_writer.h"

namespace {

namespace fs = std::filesystem;
using vorn_test::Bytes;

constexpr int RATE = 44100;

// Interleaved 16-bit stereo.
struct Pcm {
    std::vector<int16_t> s;
    long frames() const { return static_cast<long>(s.size() / 2); }
};

// Four notes held for the whole disc: a click or a lost granule at a join shows at once.
Pcm chord(long frames, double level = 2500.0) {
    Pcm p;
    const double notes[4] = {220.0, 277.18, 329.63, 440.0};
    for (long i = 0; i < frames; i++) {
        const double t = double(i) / RATE;
        double a = 0.0, b = 0.0;
        for (int k = 0; k < 4; k++) {
            a += std::sin(2 * M_PI * notes[k] * t + k) + 0.3 * std::sin(4 * M_PI * notes[k] * t);
            b += std::sin(2 * M_PI * notes[k] * t + 0.5 * k) + 0.2 * std::sin(6 * M_PI * notes[k] * t);
        }
        p.s.push_back(static_cast<int16_t>(std::lround(level * a)));
        p.s.push_back(static_cast<int16_t>(std::lround(level * b)));
    }
    return p;
}

Pcm slice(const Pcm& p, long from, long to) {
    Pcm out;
    out.s.assign(p.s.begin() + 2 * from, p.s.begin() + 2 * to);
    return out;
}

Bytes wave_of(const Pcm& p) { return vorn_test::wave16(p.s, 2, RATE); }

// RMS of decoded minus expected over [from, to).
double error_rms(const std::vector<int16_t>& got, const Pcm& want, long from, long to) {
    double sum = 0.0;
    long n = 0;
    for (long i = std::max(0L, 2 * from); i < std::min<long>(2 * to, static_cast<long>(want.s.size())); i++, n++) {
        const double e = double(got[static_cast<size_t>(i)]) - want.s[static_cast<size_t>(i)];
        sum += e * e;
    }
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// The worst window centred on a join against the 90th percentile of windows away from them.
void expect_seamless(const std::vector<int16_t>& got, const Pcm& want, const std::vector<long>& joins) {
    const long half = RATE * 3 / 1000;
    double worst = 0.0;
    for (long at : joins) worst = std::max(worst, error_rms(got, want, at - half, at + half));
    std::vector<double> other;
    for (long from = 4096; from + 2 * half < want.frames() - 4096; from += half) {
        bool near = false;
        for (long at : joins) near = near || std::labs(from + half - at) < 3 * half;
        if (!near) other.push_back(error_rms(got, want, from, from + 2 * half));
    }
    std::sort(other.begin(), other.end());
    const double usual = other[other.size() * 9 / 10];
    EXPECT_LE(worst, 1.25 * usual) << "median elsewhere " << other[other.size() / 2];
}

uint32_t be16(const unsigned char* p) { return (uint32_t(p[0]) << 8) | p[1]; }

// The album word of the Info frame behind a leading ID3v2 tag (MPEG-1 stereo).
uint32_t album_gain_word(const std::vector<unsigned char>& mp3) {
    size_t at = 0;
    if (mp3.size() > 10 && mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3')
        at = 10 + ((size_t(mp3[6]) << 21) | (size_t(mp3[7]) << 14) | (size_t(mp3[8]) << 7) | mp3[9]);
    if (at + 36 + 116 + 23 > mp3.size()) return 0xFFFFFFFFu;
    return be16(mp3.data() + at + 36 + 116 + 21);
}

// A frame's text in the reader's dump ("TIT2|enc|text", "TXXX|enc|desc|text",
// "COMM|enc|lang|desc|text"); "<none>" when the tag has no such frame.
std::string frame_text(const std::string& dump, const std::string& id, const std::string& desc = "") {
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(id + "|", 0) != 0) continue;
        std::vector<std::string> f;
        for (size_t at = 0;;) {
            const size_t bar = line.find('|', at);
            f.push_back(line.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        if (id == "TXXX" && f.size() >= 4 && f[2] == desc) return f[3];
        if (id == "COMM" && f.size() >= 5 && f[3] == desc) return f[4];
        if (id != "TXXX" && id != "COMM" && f.size() >= 3) return f[2];
    }
    return "<none>";
}

// One expected frame text of one track.
struct TagRow {
    int track;
    const char* id;
    const char* desc;
    const char* text;
};

template <size_t N>
void expect_tag_rows(const std::vector<std::string>& tags, const TagRow (&rows)[N]) {
    for (const TagRow& r : rows)
        EXPECT_EQ(frame_text(tags[static_cast<size_t>(r.track)], r.id, r.desc), r.text)
            << "track " << r.track + 1 << ": " << r.id << " " << r.desc << "\n"
            << tags[static_cast<size_t>(r.track)];
}

class CueRun : public testing::Test {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/vorn_cue_e2e_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directory(path("out"));
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const Bytes& b) const { ASSERT_TRUE(vorn_test::write_file(path(name), b)); }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path(name), std::ios::binary) << text;
    }

    // Runs vorn in the scratch folder ("VORN" stands for the program); the exit code.
    int run(const std::string& args, std::string* err = nullptr) const {
        std::ofstream(path("run.sh")) << "unset VORNOPT\ncd '" << dir_ << "'\n"
                                      << "'" << VORN_BINARY << "' " << args << " 2> stderr.txt >/dev/null\n";
        const int st = std::system(("bash '" + path("run.sh") + "'").c_str());
        if (err) {
            std::ifstream f(path("stderr.txt"));
            std::stringstream ss;
            ss << f.rdbuf();
            *err = ss.str();
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // Names of the files in out/, sorted.
    std::vector<std::string> outputs() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path("out"))) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Decodes each output alone (with gapless trimming) and checks its length; all joined.
    std::vector<int16_t> decode_tracks(const std::vector<std::string>& names, const std::vector<long>& lengths) {
        std::vector<int16_t> joined;
        for (size_t i = 0; i < names.size(); i++) {
            SCOPED_TRACE(names[i]);
            vorn_test::Decoded d = vorn_test::decode_mp3_file(path("out/" + names[i]));
            EXPECT_TRUE(d.ok);
            EXPECT_EQ(d.errors, 0);
            EXPECT_EQ(d.rate, RATE);
            EXPECT_EQ(static_cast<long>(d.frames_per_channel()), lengths[i]);
            joined.insert(joined.end(), d.pcm.begin(), d.pcm.end());
        }
        return joined;
    }

    std::string dir_;
};

// Track 2 starts at 00:02:33 (107604 samples, 468 past a frame boundary) after a pregap from
// 00:02:00; track 3 at 00:05:01 (221088 samples).
const long B2 = (2 * 75 + 33) * 588, B3 = (5 * 75 + 1) * 588, TOTAL = 7 * RATE + 321;

std::string disc_sheet(const std::string& file, const std::string& t1, const std::string& t2) {
    return "REM GENRE \"Post Rock\"\nREM DATE 2004\nREM COMMENT \"generated\"\nCATALOG 0123456789012\n"
           "PERFORMER \"The Band\"\nTITLE \"Chords\"\nFILE \"" +
           file +
           "\" WAVE\n"
           "  TRACK 01 AUDIO\n    TITLE \"" +
           t1 +
           "\"\n    SONGWRITER \"Writer\"\n    ISRC USRC17607839\n"
           "    REM REPLAYGAIN_TRACK_GAIN -3.10 dB\n    INDEX 01 00:00:00\n"
           "  TRACK 02 AUDIO\n    TITLE \"" +
           t2 +
           "\"\n    PERFORMER \"A Guest\"\n    INDEX 00 00:02:00\n    INDEX 01 00:02:33\n"
           "  TRACK 03 AUDIO\n    INDEX 01 00:05:01\n";
}

TEST_F(CueRun, OneImageBecomesThreeGaplessTaggedTracks) {
    const Pcm disc = chord(TOTAL);
    write("disc.wav", wave_of(disc));
    // Non-ASCII titles, one with a slash; the sheet in UTF-8 with its mark.
    write("disc.cue", "\xEF\xBB\xBF" + disc_sheet("disc.wav", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "Eins/Zwei"));
    std::string err;
    ASSERT_EQ(run("-V2 --cue disc.cue --out-dir out", &err), 0) << err;
    const std::vector<std::string> names = {"01 - Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.mp3", "02 - Eins-Zwei.mp3",
                                            "03 - Track 03.mp3"};
    ASSERT_EQ(outputs(), names);

    const std::vector<int16_t> joined = decode_tracks(names, {B2, B3 - B2, TOTAL - B3});
    ASSERT_EQ(static_cast<long>(joined.size() / 2), TOTAL);
    // In step with the image: one sample off would give a far larger error.
    const double aligned = error_rms(joined, disc, 0, TOTAL);
    const Pcm shifted = slice(disc, 1, TOTAL);
    EXPECT_LT(aligned * 2, error_rms(joined, shifted, 0, TOTAL - 1));
    expect_seamless(joined, disc, {B2, B3});

    // One album gain in every Info frame.
    std::vector<uint32_t> words;
    for (const std::string& n : names) words.push_back(album_gain_word(vorn_test::read_file(path("out/" + n))));
    EXPECT_NE(words[0], 0u);
    EXPECT_EQ(words[0] & 0xE000, 0x4000u);  // name code 2 (audiophile)
    EXPECT_EQ(words[1], words[0]);
    EXPECT_EQ(words[2], words[0]);

    if (id3_test::python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
    std::vector<Bytes> files;
    for (const std::string& n : names) files.push_back(vorn_test::read_file(path("out/" + n)));
    const std::vector<std::string> tags = id3_test::read_back(files);
    const TagRow rows[] = {
        {0, "TIT2", "", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
        {0, "TPE1", "", "The Band"},
        {0, "TPE2", "", "<none>"},
        {0, "TALB", "", "Chords"},
        {0, "TRCK", "", "1/3"},
        {0, "TCOM", "", "Writer"},
        {0, "TSRC", "", "USRC17607839"},
        {0, "TYER", "", "2004"},
        {0, "TCON", "", "Post Rock"},
        {0, "COMM", "", "generated"},
        {0, "TXXX", "REPLAYGAIN_TRACK_GAIN", "-3.10 dB"},
        {0, "TXXX", "CATALOGNUMBER", "0123456789012"},
        {1, "TIT2", "", "Eins/Zwei"},
        {1, "TPE1", "", "A Guest"},
        {1, "TPE2", "", "The Band"},
        {1, "TRCK", "", "2/3"},
        {1, "TSRC", "", "<none>"},
        {1, "TXXX", "REPLAYGAIN_TRACK_GAIN", "<none>"},
        {1, "TXXX", "CATALOGNUMBER", "0123456789012"},
        {2, "TIT2", "", "<none>"},
        {2, "TPE1", "", "The Band"},
        {2, "TRCK", "", "3/3"},
        {2, "TCON", "", "Post Rock"},
    };
    expect_tag_rows(tags, rows);
    // The gapless figures for players that read them there: L is the track's length.
    for (int k = 0; k < 3; k++) {
        const std::string smpb = frame_text(tags[static_cast<size_t>(k)], "COMM", "iTunSMPB");
        ASSERT_GE(smpb.size(), 44u) << smpb;
        const long lengths[3] = {B2, B3 - B2, TOTAL - B3};
        EXPECT_EQ(std::stol(smpb.substr(28, 16), nullptr, 16), lengths[k]) << smpb;
    }
}

TEST_F(CueRun, Windows1252SheetAndCommandLineTags) {
    write("disc.wav", wave_of(chord(TOTAL)));
    write("disc.cue", disc_sheet("disc.wav", "Caf\xE9 \x80", "\xC4rger \x96 2"));
    std::string err;
    ASSERT_EQ(run("-b 128 --cue disc.cue --out-dir out --ta \"Someone Else\" --tg Jazz", &err), 0) << err;
    const std::vector<std::string> names = {"01 - Caf\xC3\xA9 \xE2\x82\xAC.mp3", "02 - \xC3\x84rger \xE2\x80\x93 2.mp3",
                                            "03 - Track 03.mp3"};
    ASSERT_EQ(outputs(), names);
    decode_tracks(names, {B2, B3 - B2, TOTAL - B3});
    if (id3_test::python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
    std::vector<Bytes> files;
    for (const std::string& n : names) files.push_back(vorn_test::read_file(path("out/" + n)));
    const std::vector<std::string> tags = id3_test::read_back(files);
    EXPECT_EQ(frame_text(tags[0], "TIT2"), "Caf\xC3\xA9 \xE2\x82\xAC") << tags[0];
    EXPECT_EQ(frame_text(tags[1], "TIT2"), "\xC3\x84rger \xE2\x80\x93 2") << tags[1];
    // The command line wins over the sheet, field by field; the rest stays the sheet's.
    for (const std::string& t : tags) {
        EXPECT_EQ(frame_text(t, "TPE1"), "Someone Else") << t;
        EXPECT_EQ(frame_text(t, "TCON"), "Jazz") << t;
        EXPECT_EQ(frame_text(t, "TALB"), "Chords") << t;
    }
}

TEST_F(CueRun, TracksAcrossSeveralFiles) {
    // Gaps stored at the start of the next track's file: track 1 ends inside 02.wav and track 2
    // inside 03.wav.
    const Pcm disc = chord(TOTAL);
    const long f1 = 2 * RATE, f2 = B3 - 10 * 588;
    write("01.wav", wave_of(slice(disc, 0, f1)));
    write("02.wav", wave_of(slice(disc, f1, f2)));
    write("03.wav", wave_of(slice(disc, f2, TOTAL)));
    const long t2 = B2 - f1;  // INDEX 01 of track 2 inside 02.wav
    char sheet[512];
    std::snprintf(sheet, sizeof sheet,
                  "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                  "FILE \"02.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:%02ld\n"
                  "FILE \"03.wav\" WAVE\n  TRACK 03 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:10\n",
                  t2 / 588);
    ASSERT_EQ(t2 % 588, 0);
    write("multi.cue", std::string(sheet));
    std::string err;
    ASSERT_EQ(run("-V4 --cue multi.cue --out-dir out", &err), 0) << err;
    const std::vector<std::string> names = {"01 - Track 01.mp3", "02 - Track 02.mp3", "03 - Track 03.mp3"};
    ASSERT_EQ(outputs(), names);
    const std::vector<int16_t> joined = decode_tracks(names, {B2, B3 - B2, TOTAL - B3});
    ASSERT_EQ(static_cast<long>(joined.size() / 2), TOTAL);
    expect_seamless(joined, disc, {B2, B3});
}

TEST_F(CueRun, HiddenTrackBothWays) {
    const long lead = RATE;  // track 1 at 00:01:00
    const Pcm music = chord(3 * RATE);
    const char* sheet =
        "TITLE \"Hidden\"\nFILE \"disc.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:01:00\n"
        "  TRACK 02 AUDIO\n    INDEX 01 00:02:40\n";
    const long b2 = (2 * 75 + 40) * 588;
    for (bool audible : {false, true}) {
        SCOPED_TRACE(audible);
        fs::remove_all(path("out"));
        fs::create_directory(path("out"));
        Pcm disc = music;
        for (long i = 0; i < 2 * lead; i++)
            if (!audible) disc.s[static_cast<size_t>(i)] = 0;
        // Digital silence but for one sample is audio.
        if (audible) {
            for (long i = 0; i < 2 * lead; i++) disc.s[static_cast<size_t>(i)] = 0;
            disc.s[1000] = 1;
        }
        write("disc.wav", wave_of(disc));
        write("disc.cue", std::string(sheet));
        std::string err;
        ASSERT_EQ(run("-V5 --cue disc.cue --out-dir out", &err), 0) << err;
        if (audible) {
            ASSERT_EQ(outputs(), (std::vector<std::string>{"00 - Hidden track.mp3", "01 - Track 01.mp3", "02 - Track 02.mp3"}));
            decode_tracks(outputs(), {lead, b2 - lead, 3 * RATE - b2});
        } else {
            ASSERT_EQ(outputs(), (std::vector<std::string>{"01 - Track 01.mp3", "02 - Track 02.mp3"}));
            decode_tracks(outputs(), {b2 - lead, 3 * RATE - b2});
        }
    }
    if (id3_test::python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
    const std::vector<std::string> tags = id3_test::read_back({vorn_test::read_file(path("out/00 - Hidden track.mp3"))});
    EXPECT_EQ(frame_text(tags[0], "TIT2"), "Hidden track") << tags[0];
    EXPECT_EQ(frame_text(tags[0], "TALB"), "Hidden") << tags[0];
    EXPECT_EQ(frame_text(tags[0], "TRCK"), "0/2") << tags[0];
}

TEST_F(CueRun, RefusalsWriteNothing) {
    write("disc.wav", wave_of(chord(3 * RATE)));
    write("text.wav", std::string("not audio"));
    const std::string track1 = "FILE \"disc.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    struct Case {
        std::string sheet;
        std::string args;  // after the sheet's name
        std::string message;
    };
    const Case cases[] = {
        {"FILE \"gone.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "",
         "line 1: FILE \"gone.wav\" cannot be opened"},
        {"FILE \"text.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "",
         "line 1: FILE \"text.wav\" cannot be read as audio"},
        {track1 + "  TRACK 02 AUDIO\n    INDEX 01 00:04:00\n", "",
         "line 5: INDEX 01 of track 02 (00:04:00) lies past the end of \"disc.wav\""},
        {track1 + "  TRACK 02 AUDIO\n    INDEX 00 00:02:00\n    INDEX 01 00:01:00\n", "",
         "line 6: INDEX 01 of track 02 (00:01:00) goes back"},
        {track1 + "  TRACK 02 AUDIO\n    TITLE \"x\"\n", "", "line 4: track 02 has no INDEX 01"},
        {"FILE \"disc.wav\" WAVE\nFILE \"disc.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", "",
         "libcue cannot parse the sheet"},
        {track1 + "    FLAGS DCP\n  TRACK 02 AUDIO\n    INDEX 01 00:00:80\n", "", "line 6: INDEX takes"},
        {track1, "--nogap", "--cue cannot be used with --nogap"},
        {track1, "--album", "--cue cannot be used with --album"},
        {track1, "--decode", "--cue cannot be used with --decode"},
        {track1, "-t", "--cue cannot be used with -t"},
        {track1, "other.wav", "--cue takes one sheet and no other input"},
        {track1, "-", "--cue cannot be used with standard input or output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet + c.args);
        write("t.cue", c.sheet);
        std::string err;
        EXPECT_EQ(run("--cue t.cue --out-dir out " + c.args, &err), 1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_TRUE(outputs().empty());
    }
    // A track's name taken by a FIFO (or a folder): refused before anything is written.
    write("t.cue", track1);
    ASSERT_EQ(mkfifo(path("out/01 - Track 01.mp3").c_str(), 0600), 0);
    std::string err;
    EXPECT_EQ(run("--cue t.cue --out-dir out", &err), 1);
    EXPECT_NE(err.find("is not a regular file; the tracks are written as files"), std::string::npos) << err;
    fs::remove(path("out/01 - Track 01.mp3"));
    EXPECT_EQ(run("--out-dir out --cue -", &err), 1);
    EXPECT_NE(err.find("--cue cannot be used with standard input or output"), std::string::npos) << err;
    // Beside the sheet when no folder is given: nothing there either after a refusal.
    write("t.cue", track1 + "  TRACK 02 AUDIO\n    INDEX 01 00:09:00\n");
    EXPECT_EQ(run("--cue t.cue", &err), 1);
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_NE(e.path().extension(), ".mp3") << e.path();
}

}  // namespace

namespace {

TEST_F(CueRun, BatchFolderWithOneSheet) {
    fs::create_directories(path("lib/cd"));
    fs::create_directories(path("lib/two"));
    fs::create_directories(path("lib/single"));
    const Pcm disc = chord(3 * RATE);
    write("lib/cd/disc.wav", wave_of(disc));
    write("lib/cd/disc.cue",
          "FILE \"disc.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"A\"\n    INDEX 01 00:00:00\n"
          "  TRACK 02 AUDIO\n    TITLE \"B\"\n    INDEX 01 00:01:17\n");
    // Two sheets: which one counts is not clear, so the folder is encoded file by file.
    write("lib/two/x.wav", wave_of(slice(disc, 0, RATE)));
    write("lib/two/a.cue", "FILE \"x.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    write("lib/two/b.cue", "FILE \"x.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n");
    write("lib/single/y.wav", wave_of(slice(disc, 0, RATE)));
    std::string err;
    ASSERT_EQ(run("-V5 --out-dir out --batch lib", &err), 0) << err;
    std::vector<std::string> made;
    for (const auto& e : fs::recursive_directory_iterator(path("out")))
        if (e.is_regular_file()) made.push_back(fs::relative(e.path(), path("out")).string());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"cd/01 - A.mp3", "cd/02 - B.mp3", "single/y.mp3", "two/x.mp3"}));
    const long b2 = (75 + 17) * 588;
    decode_tracks({"cd/01 - A.mp3", "cd/02 - B.mp3"}, {b2, 3 * RATE - b2});
    // --skip-existing: a disc is skipped when all its tracks are there and newer than the sheet
    // and its image, and encoded again otherwise.
    {
        const auto base = fs::last_write_time(path("lib/cd/disc.cue"));
        const std::string tracks[2] = {path("out/cd/01 - A.mp3"), path("out/cd/02 - B.mp3")};
        struct Case {
            const char* what;
            int sheet, image, track1, track2;  // seconds after base; -1: the track is gone
            bool skipped;
        };
        const Case cases[] = {
            {"all newer", 0, 0, 10, 10, true},
            {"image newer than a track", 0, 20, 10, 30, false},
            {"sheet newer than a track", 20, 0, 30, 10, false},
            {"a track missing", 0, 0, 10, -1, false},
        };
        // With --album too: there a sheet's folder is its disc as well.
        for (const char* mode : {"", "--album "}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(mode) + c.what);
                fs::last_write_time(path("lib/cd/disc.cue"), base + std::chrono::seconds(c.sheet));
                fs::last_write_time(path("lib/cd/disc.wav"), base + std::chrono::seconds(c.image));
                fs::last_write_time(tracks[0], base + std::chrono::seconds(c.track1));
                if (c.track2 < 0) fs::remove(tracks[1]);
                else fs::last_write_time(tracks[1], base + std::chrono::seconds(c.track2));
                std::string out;
                ASSERT_EQ(run(std::string("-V5 --skip-existing --out-dir out --batch lib ") + mode, &out), 0) << out;
                EXPECT_EQ(out.find("skipped lib/cd/disc.cue: its output is newer") != std::string::npos, c.skipped) << out;
                EXPECT_EQ(out.find("done lib/cd/disc.cue -> out/cd/ (") != std::string::npos, !c.skipped) << out;
                EXPECT_EQ(fs::last_write_time(tracks[0]) == base + std::chrono::seconds(c.track1), c.skipped);
                EXPECT_TRUE(fs::exists(tracks[1]));
            }
        }
    }
    // With --album the other folders are albums and the sheet's folder is still its disc.
    ASSERT_EQ(run("-V5 --album --out-dir album --batch lib", &err), 0) << err;
    EXPECT_TRUE(fs::exists(path("album/cd/01 - A.mp3")));
    EXPECT_TRUE(fs::exists(path("album/cd/02 - B.mp3")));
    EXPECT_FALSE(fs::exists(path("album/cd/disc.mp3")));
    EXPECT_TRUE(fs::exists(path("album/single/y.mp3")));
    // Run again in place: the tracks of the first run are not taken as sources. The line names
    // the folder the tracks went to.
    std::string said;
    ASSERT_EQ(run("-V5 --batch lib", &said), 0) << said;
    EXPECT_NE(said.find("done lib/cd/disc.cue -> lib/cd/ ("), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(path("lib/cd/01 - A.mp3")));
    ASSERT_EQ(run("-V5 --batch lib", &err), 0) << err;
    EXPECT_FALSE(fs::exists(path("lib/cd/01 - A.mp3.mp3")));
    EXPECT_FALSE(fs::exists(path("lib/cd/disc.mp3")));
    // The tracks beside the sheet are the first run's outputs there, not sources: with --out-dir
    // the sheet is encoded below it.
    fs::remove_all(path("album"));
    EXPECT_EQ(run("-V5 --out-dir album --batch lib", &err), 0) << err;
    EXPECT_TRUE(fs::exists(path("album/cd/01 - A.mp3")));
    EXPECT_FALSE(fs::exists(path("album/cd/01 - A.mp3.mp3")));
    // A source of another kind in the sheet's folder would be encoded over a track: both refused.
    write("lib/cd/02 - B.wav", wave_of(slice(disc, 0, RATE)));
    EXPECT_EQ(run("-V5 --out-dir album --batch lib", &err), 1);
    EXPECT_NE(err.find("would be written over track"), std::string::npos) << err;
    fs::remove(path("lib/cd/02 - B.wav"));
    // A broken sheet fails the batch by name; the folder's files are encoded as files.
    write("lib/cd/disc.cue", "FILE \"disc.wav\" WAVE\n  TRACK 01 AUDIO\n");
    fs::remove_all(path("out"));
    EXPECT_EQ(run("-V5 --out-dir out --batch lib", &err), 1);
    EXPECT_TRUE(fs::exists(path("out/cd/disc.mp3")));
    // --cue and --batch together are refused.
    EXPECT_EQ(run("--batch lib --cue lib/cd/disc.cue", &err), 1);
    EXPECT_NE(err.find("--cue cannot be used with --batch"), std::string::npos) << err;
}

}  // namespace

namespace {

TEST_F(CueRun, FlacImageWithCoverCarriesItsTagsBeneathTheSheets) {
    const Pcm disc = chord(TOTAL);
    vorn_test::FlacFixture f;
    f.samples.assign(disc.s.begin(), disc.s.end());
    // The image's own tags: the sheet's values win where both have one. Those of the album lie
    // beneath every track; those of one recording (the image's title, number, track gain,
    // recording id, ISRC, lyrics) would be false on each track and are left out.
    f.comments = {{"ALBUM", "Image Album"},
                  {"ARTIST", "Image Artist"},
                  {"LABEL", "Some Label"},
                  {"DATE", "1999"},
                  {"ALBUMARTIST", "Image Album Artist"},
                  {"COMPOSER", "Image Composer"},
                  {"MUSICBRAINZ_ALBUMID", "img-album-id"},
                  {"REPLAYGAIN_ALBUM_GAIN", "-7.00 dB"},
                  {"TITLE", "Image Title"},
                  {"TRACKNUMBER", "7"},
                  {"REPLAYGAIN_TRACK_GAIN", "-9.99 dB"},
                  {"REPLAYGAIN_TRACK_PEAK", "0.500000"},
                  {"MUSICBRAINZ_TRACKID", "img-track-id"},
                  {"ISRC", "XXIMG0000001"},
                  {"LYRICS", "whole disc lyrics"},
                  {"CUESHEET", "FILE \"disc.flac\" WAVE"}};
    const std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                            0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0, 0x90, 0x77, 0x53, 0xDE};
    f.pictures = {{3, "image/png", "Front", png}};
    write("disc.flac", vorn_test::flac_file(f));
    std::string sheet = disc_sheet("disc.flac", "One", "Two");
    sheet.replace(sheet.find("\" WAVE"), 6, "\" FLAC");
    write("disc.cue", sheet);
    std::string err;
    ASSERT_EQ(run("-V2 --cue disc.cue --out-dir out", &err), 0) << err;
    const std::vector<std::string> names = {"01 - One.mp3", "02 - Two.mp3", "03 - Track 03.mp3"};
    ASSERT_EQ(outputs(), names);
    const std::vector<int16_t> joined = decode_tracks(names, {B2, B3 - B2, TOTAL - B3});
    ASSERT_EQ(static_cast<long>(joined.size() / 2), TOTAL);
    // The FLAC image gives the same tracks as the WAVE image would: exactly its samples.
    expect_seamless(joined, disc, {B2, B3});

    if (id3_test::python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
    std::vector<Bytes> files;
    for (const std::string& n : names) files.push_back(vorn_test::read_file(path("out/" + n)));
    const std::vector<std::string> tags = id3_test::read_back(files);
    for (const std::string& t : tags) {
        EXPECT_EQ(frame_text(t, "TALB"), "Chords") << t;
        EXPECT_EQ(frame_text(t, "TYER"), "2004") << t;
        EXPECT_EQ(frame_text(t, "TXXX", "LABEL"), "Some Label") << t;
        EXPECT_EQ(frame_text(t, "TXXX", "MusicBrainz Album Id"), "img-album-id") << t;
        EXPECT_EQ(frame_text(t, "TXXX", "REPLAYGAIN_ALBUM_GAIN"), "-7.00 dB") << t;
        EXPECT_NE(t.find("APIC|0|image/png|3|Front|" + std::to_string(png.size()) + "|"), std::string::npos) << t;
        EXPECT_EQ(frame_text(t, "TXXX", "REPLAYGAIN_TRACK_PEAK"), "<none>") << t;
        EXPECT_EQ(frame_text(t, "TXXX", "CUESHEET"), "<none>") << t;
        EXPECT_EQ(t.find("UFID|"), std::string::npos) << t;
        EXPECT_EQ(t.find("USLT|"), std::string::npos) << t;
    }
    const TagRow rows[] = {
        {0, "TIT2", "", "One"},
        {0, "TRCK", "", "1/3"},
        {0, "TSRC", "", "USRC17607839"},
        {0, "TCOM", "", "Writer"},
        {0, "TPE2", "", "Image Album Artist"},
        {0, "TXXX", "REPLAYGAIN_TRACK_GAIN", "-3.10 dB"},
        {1, "TPE1", "", "A Guest"},
        {1, "TPE2", "", "The Band"},
        {1, "TCOM", "", "Image Composer"},
        {1, "TSRC", "", "<none>"},
        {1, "TXXX", "REPLAYGAIN_TRACK_GAIN", "<none>"},
        {2, "TIT2", "", "<none>"},
        {2, "TPE1", "", "The Band"},
        {2, "TRCK", "", "3/3"},
        {2, "TSRC", "", "<none>"},
        {2, "TXXX", "REPLAYGAIN_TRACK_GAIN", "<none>"},
    };
    expect_tag_rows(tags, rows);
    // --no-tag-copy keeps the image's tags and picture out, the sheet's stay.
    fs::remove_all(path("out"));
    fs::create_directory(path("out"));
    ASSERT_EQ(run("-V7 --no-tag-copy --cue disc.cue --out-dir out", &err), 0) << err;
    const std::vector<std::string> bare = id3_test::read_back({vorn_test::read_file(path("out/01 - One.mp3"))});
    EXPECT_EQ(frame_text(bare[0], "TXXX", "LABEL"), "<none>") << bare[0];
    EXPECT_EQ(bare[0].find("APIC|"), std::string::npos) << bare[0];
    EXPECT_EQ(frame_text(bare[0], "TIT2"), "One") << bare[0];
}

TEST_F(CueRun, ReplayGainTagsPerTrack) {
    // Each track a little louder than the one before, so that the album peak is one track's.
    Pcm disc = chord(TOTAL);
    for (long i = 0; i < TOTAL; i++) {
        const double level = i < B2 ? 0.90 : i < B3 ? 0.95 : 1.0;
        for (int c = 0; c < 2; c++) {
            int16_t& v = disc.s[static_cast<size_t>(2 * i + c)];
            v = static_cast<int16_t>(std::lround(v * level));
        }
    }
    write("disc.wav", wave_of(disc));
    write("disc.cue", "REM REPLAYGAIN_ALBUM_GAIN +1.00 dB\n" + disc_sheet("disc.wav", "One", "Two"));
    // -V5 encodes the input as it is; the default 128 kbps preset scales it by 0.95, and the
    // peaks, as the gains, describe the scaled signal that the files hold.
    for (const std::string setting : {"-V5", "-b 128"}) {
    SCOPED_TRACE(setting);
    fs::remove_all(path("out"));
    fs::remove_all(path("split"));
    std::string err;
    ASSERT_EQ(run(setting + " --replaygain-tags --cue disc.cue --out-dir out", &err), 0) << err;
    // The same spans as files of an album.
    fs::create_directory(path("split"));
    const long cuts[4] = {0, B2, B3, TOTAL};
    for (int k = 0; k < 3; k++) write("split/t" + std::to_string(k + 1) + ".wav", wave_of(slice(disc, cuts[k], cuts[k + 1])));
    ASSERT_EQ(run(setting + " --replaygain-tags --out-dir split --album split/t1.wav split/t2.wav split/t3.wav", &err), 0)
        << err;
    if (id3_test::python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
    std::vector<Bytes> files, album_files;
    for (const std::string& n : outputs()) files.push_back(vorn_test::read_file(path("out/" + n)));
    for (int k = 1; k <= 3; k++) album_files.push_back(vorn_test::read_file(path("split/t" + std::to_string(k) + ".mp3")));
    const std::vector<std::string> tags = id3_test::read_back(files);
    const std::vector<std::string> album = id3_test::read_back(album_files);
    ASSERT_EQ(tags.size(), 3u);
    ASSERT_EQ(album.size(), 3u);
    // The tracks of a sheet carry the figures an album of the same spans gets, and the album
    // peak is the loudest track's.
    double loudest = 0.0;
    for (size_t k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        for (const char* name : {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_GAIN",
                                 "REPLAYGAIN_ALBUM_PEAK"})
            EXPECT_EQ(frame_text(tags[k], "TXXX", name), frame_text(album[k], "TXXX", name)) << name << "\n" << tags[k];
        const double track_peak = std::stod(frame_text(tags[k], "TXXX", "REPLAYGAIN_TRACK_PEAK"));
        EXPECT_GE(std::stod(frame_text(tags[k], "TXXX", "REPLAYGAIN_ALBUM_PEAK")), track_peak) << tags[k];
        loudest = std::max(loudest, track_peak);
        // A player's view: the decoded track peaks where its tag says, within the coding noise
        // (about 2% here; the unscaled input's peak would be 5% above).
        const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(files[k]);
        int decoded = 0;
        for (int16_t v : d.pcm) decoded = std::max(decoded, std::abs(int(v)));
        ASSERT_GT(decoded, 0);
        EXPECT_NEAR(track_peak / (decoded / 32768.0), 1.0, 0.03) << tags[k];
    }
    EXPECT_EQ(std::stod(frame_text(tags[0], "TXXX", "REPLAYGAIN_ALBUM_PEAK")), loudest);
    EXPECT_GT(loudest, std::stod(frame_text(tags[0], "TXXX", "REPLAYGAIN_TRACK_PEAK")));
    for (const std::string& t : tags) {
        const std::string gain = frame_text(t, "TXXX", "REPLAYGAIN_TRACK_GAIN");
        EXPECT_NE(gain, "<none>") << t;
        EXPECT_NE(gain, "-3.10 dB") << t;  // VORN's own figure replaces the sheet's
        EXPECT_EQ(gain.find("-99.99"), std::string::npos) << t;
        EXPECT_NE(frame_text(t, "TXXX", "REPLAYGAIN_TRACK_PEAK"), "<none>") << t;
        // The album's figures, the same in every track, VORN's in place of the sheet's.
        EXPECT_EQ(frame_text(t, "TXXX", "REPLAYGAIN_ALBUM_GAIN"), frame_text(tags[0], "TXXX", "REPLAYGAIN_ALBUM_GAIN"));
        EXPECT_EQ(frame_text(t, "TXXX", "REPLAYGAIN_ALBUM_GAIN").find("-99.99"), std::string::npos) << t;
        EXPECT_EQ(frame_text(t, "TXXX", "REPLAYGAIN_ALBUM_PEAK"), frame_text(tags[0], "TXXX", "REPLAYGAIN_ALBUM_PEAK"));
        EXPECT_NE(frame_text(t, "TXXX", "REPLAYGAIN_ALBUM_PEAK"), "1.000000") << t;
    }
    // The album gain of the tags (in hundredths) is the one of the Info frames (in tenths).
    const uint32_t word = album_gain_word(files[0]);
    const int tenths = (word & 0x1FF) * ((word & 0x200) ? -1 : 1);
    const std::string gain = frame_text(tags[0], "TXXX", "REPLAYGAIN_ALBUM_GAIN");
    ASSERT_EQ(gain.substr(gain.size() - 3), " dB") << gain;
    EXPECT_EQ(gain.find('.'), gain.size() - 6) << gain;  // two decimals
    EXPECT_NEAR(std::stod(gain), tenths / 10.0, 0.0501) << gain;
    }
}

}  // namespace
