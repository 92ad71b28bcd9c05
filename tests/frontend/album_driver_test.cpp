// The program's gapless figures in the ID3v2 tag and its albums, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/decode.h"
#include "tests/support/join_error.h"
#include "tests/support/signals.h"
#include "tests/support/wav_writer.h"

namespace {

class GaplessTags : public testing::Test {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/vorn_album_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    int run(const std::string& args, std::string* err = nullptr) const {
        std::string line = args;
        for (size_t p; (p = line.find("VORN")) != std::string::npos;) line.replace(p, 4, VORN_BINARY);
        std::ofstream(path("run.sh")) << "set -o pipefail\nunset VORNOPT\ncd '" << dir_ << "'\n"
                                      << "{ " << line << "; } 2> '" << path("stderr.txt") << "'\n";
        const int st = std::system(("bash '" + path("run.sh") + "'").c_str());
        if (err) {
            std::ifstream f(path("stderr.txt"));
            std::stringstream ss;
            ss << f.rdbuf();
            *err = ss.str();
        }
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    std::string dir_;
};

// 16-bit stereo raw PCM of a gliding tone, so that a shift by a sample shows.
std::vector<int16_t> write_tone(const std::string& file, int frames) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < frames; i++) {
        const double t = i / 44100.0;
        pcm.push_back(static_cast<int16_t>(9000 * std::sin(2 * M_PI * (300 + 400 * t) * t)));
        pcm.push_back(static_cast<int16_t>(7000 * std::sin(2 * M_PI * (500 + 200 * t) * t)));
    }
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()),
                                                static_cast<std::streamsize>(pcm.size() * 2));
    return pcm;
}

struct Smpb {
    bool found = false;
    unsigned p = 0, q = 0;
    unsigned long long l = 0;
};

Smpb read_smpb(const std::vector<unsigned char>& bytes) {
    Smpb s;
    const std::string text(bytes.begin(), bytes.end());
    const size_t at = text.find("iTunSMPB");
    if (at == std::string::npos || at > 4096) return s;
    unsigned zero = 1;
    s.found = std::sscanf(text.c_str() + at + 9, " %8X %8X %8X %16llX", &zero, &s.p, &s.q, &s.l) == 4 && zero == 0;
    return s;
}

double rms_error(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t shift) {
    double sum = 0.0;
    const size_t n = std::min(a.size(), b.size() - shift);
    for (size_t i = 0; i < n; i++) sum += (double(a[i]) - b[i + shift]) * (a[i] - b[i + shift]);
    return std::sqrt(sum / n);
}

// The figures must hold whatever the program knew at the start: a file read from a pipe is
// measured only at the end (the tag is written again then), a pipe out keeps what the length
// announced, and a pipe out of unknown length gets no figures at all.
TEST_F(GaplessTags, UntrimmedDecodeLessTheFiguresIsTheInput) {
    const int frames = 70001;
    const std::vector<int16_t> pcm = write_tone(path("in.raw"), frames);
    const struct {
        const char* what;
        const char* command;
        bool figures;
    } cases[] = {
        {"file to file", "VORN -S -r --tt Title in.raw out.mp3", true},
        {"pipe to file", "cat in.raw | VORN -S -r --tt Title - out.mp3", true},
        {"file to pipe", "VORN -S -r --tt Title in.raw - | cat > out.mp3", true},
        {"pipe to pipe", "cat in.raw | VORN -S -r --tt Title - - | cat > out.mp3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        ASSERT_EQ(run(c.command, &err), 0) << err;
        const std::vector<unsigned char> bytes = vorn_test::read_file(path("out.mp3"));
        const Smpb s = read_smpb(bytes);
        ASSERT_EQ(s.found, c.figures);
        if (!s.found) continue;
        EXPECT_EQ(s.p, 1105u);
        EXPECT_EQ(s.l, static_cast<unsigned long long>(frames));
        const vorn_test::Decoded raw = vorn_test::decode_mp3_bytes(bytes, false);
        ASSERT_TRUE(raw.ok);
        ASSERT_EQ(raw.frames_per_channel(), s.p + s.l + s.q);
        const std::vector<int16_t> trimmed(raw.pcm.begin() + 2 * s.p, raw.pcm.end() - 2 * s.q);
        ASSERT_EQ(trimmed.size(), pcm.size());
        const double aligned = rms_error(trimmed, pcm, 0);
        EXPECT_LT(aligned, 400.0);
        EXPECT_LT(2 * aligned, rms_error(trimmed, pcm, 2));  // one sample later (two values)
    }
}

// A continuous signal as interleaved 16-bit stereo: a held chord or the music-like signal.
std::vector<int16_t> album_signal(bool chord, int rate, double seconds) {
    std::vector<int16_t> pcm;
    if (chord) {
        const double notes[4] = {220.0, 277.18, 329.63, 440.0};
        for (int i = 0; i < static_cast<int>(rate * seconds); i++) {
            double a = 0.0, b = 0.0;
            for (int k = 0; k < 4; k++) {
                a += std::sin(2 * M_PI * notes[k] * i / rate + k);
                b += std::sin(2 * M_PI * notes[k] * i / rate + 0.5 * k) + 0.2 * std::sin(6 * M_PI * notes[k] * i / rate);
            }
            pcm.push_back(static_cast<int16_t>(std::lround(2500 * a)));
            pcm.push_back(static_cast<int16_t>(std::lround(2500 * b)));
        }
        return pcm;
    }
    std::vector<int32_t> l, r;
    vorn_test::music_signal(rate, seconds, l, r);
    for (size_t i = 0; i < l.size(); i++) {
        pcm.push_back(static_cast<int16_t>(l[i] / 65536));
        pcm.push_back(static_cast<int16_t>(r[i] / 65536));
    }
    return pcm;
}

uint32_t be16(const unsigned char* p) { return (uint32_t{p[0]} << 8) | p[1]; }

size_t id3v2_size(const std::vector<unsigned char>& b) {
    if (b.size() < 10 || b[0] != 'I' || b[1] != 'D' || b[2] != '3') return 0;
    return 10 + ((size_t{b[6]} << 21) | (size_t{b[7]} << 14) | (size_t{b[8]} << 7) | b[9]);
}

// The TXXX frames of an ID3v2 tag (single-byte encodings) as description -> text.
std::map<std::string, std::string> user_texts(const std::vector<unsigned char>& t) {
    std::map<std::string, std::string> out;
    const size_t end = id3v2_size(t);
    const bool v24 = end && t[3] == 4;
    size_t pos = 10;
    while (end && pos + 10 <= end && t[pos] != 0) {
        const unsigned char* s = t.data() + pos + 4;
        const size_t n = v24 ? (size_t{s[0]} << 21) | (size_t{s[1]} << 14) | (size_t{s[2]} << 7) | s[3]
                             : (size_t{s[0]} << 24) | (size_t{s[1]} << 16) | (size_t{s[2]} << 8) | s[3];
        if (std::memcmp(t.data() + pos, "TXXX", 4) == 0 && t[pos + 10] != 1) {
            const std::string body(t.begin() + static_cast<long>(pos + 11), t.begin() + static_cast<long>(pos + 10 + n));
            const size_t nul = body.find('\0');
            if (nul != std::string::npos) out[body.substr(0, nul)] = body.substr(nul + 1);
        }
        pos += 10 + n;
    }
    return out;
}

class AlbumRun : public GaplessTags {
public:
    // Cuts the signal into three WAVE files at points off the frame grid; returns the joins.
    std::vector<long> write_pieces(const std::vector<int16_t>& pcm, int rate, const char* const names[3]) const {
        const long frames = static_cast<long>(pcm.size() / 2);
        const std::vector<long> cuts = {0, frames * 3 / 10 + 7, frames * 6 / 10 + 333, frames};
        for (int k = 0; k < 3; k++) {
            const std::vector<int16_t> part(pcm.begin() + 2 * cuts[k], pcm.begin() + 2 * cuts[k + 1]);
            vorn_test::write_file(path(names[k]), vorn_test::wave16(part, 2, static_cast<uint32_t>(rate)));
        }
        return {cuts[1], cuts[2]};
    }
};

// Three files of one continuous signal: each output plays alone (trimmed by its Info frame, or
// by its iTunSMPB figures) as exactly its input, the three put together are the signal with no
// seam at the joins, and every file carries the one album gain beside its own track gain.
TEST_F(AlbumRun, FilesJoinWithoutSeamsAndCarryTheAlbumGain) {
    const char* const names[3] = {"one.wav", "two.wav", "three.wav"};
    for (const bool chord : {true, false}) {
        SCOPED_TRACE(chord ? "chord" : "music");
        const std::vector<int16_t> pcm = album_signal(chord, 44100, 4.0);
        const std::vector<long> joins = write_pieces(pcm, 44100, names);
        std::string err;
        ASSERT_EQ(run("mkdir -p out && VORN -V2 --out-dir out --album one.wav two.wav three.wav", &err), 0) << err;
        EXPECT_EQ(err.find("Album ReplayGain:"), err.rfind("Album ReplayGain:")) << "printed once";
        EXPECT_NE(err.find("Album ReplayGain:"), std::string::npos) << err;

        std::vector<int16_t> joined;
        std::vector<uint32_t> album_words, track_words;
        const long lengths[3] = {joins[0], joins[1] - joins[0], static_cast<long>(pcm.size() / 2) - joins[1]};
        for (int k = 0; k < 3; k++) {
            SCOPED_TRACE(names[k]);
            std::string out = std::string("out/") + names[k];
            out.replace(out.size() - 4, 4, ".mp3");
            const std::vector<unsigned char> bytes = vorn_test::read_file(path(out));
            const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(bytes);
            ASSERT_TRUE(d.ok);
            ASSERT_EQ(static_cast<long>(d.frames_per_channel()), lengths[k]);
            joined.insert(joined.end(), d.pcm.begin(), d.pcm.end());

            const Smpb s = read_smpb(bytes);
            ASSERT_TRUE(s.found);
            EXPECT_EQ(s.l, static_cast<unsigned long long>(lengths[k]));
            const vorn_test::Decoded raw = vorn_test::decode_mp3_bytes(bytes, false);
            ASSERT_EQ(raw.frames_per_channel(), s.p + s.l + s.q);
            EXPECT_TRUE(std::equal(d.pcm.begin(), d.pcm.end(), raw.pcm.begin() + 2 * s.p)) << "the same samples";

            const unsigned char* x = bytes.data() + id3v2_size(bytes) + 36 + 116;  // MPEG-1 stereo
            track_words.push_back(be16(x + 19));
            album_words.push_back(be16(x + 21));
            EXPECT_EQ(x[23] & 0xC0, 0);  // no gapless-sequence flags
        }
        EXPECT_EQ(album_words[0] >> 13, 2u);  // name code: audiophile
        EXPECT_EQ(track_words[0] >> 13, 1u);
        EXPECT_EQ(album_words[1], album_words[0]);
        EXPECT_EQ(album_words[2], album_words[0]);

        std::vector<double> reference(pcm.begin(), pcm.end());
        ASSERT_EQ(joined.size(), pcm.size());
        for (const long half : {44100L * 26 / 1000, 44100L * 3 / 1000}) {
            const vorn_test::JoinErrors e = vorn_test::join_errors(joined, reference, joins, half);
            EXPECT_LE(e.worst_join, 1.25 * e.usual) << half << ": median elsewhere " << e.median;
        }
        const double aligned = vorn_test::error_rms(joined, reference, 0, static_cast<long>(pcm.size() / 2));
        const std::vector<double> later(reference.begin() + 2, reference.end());
        EXPECT_LT(2 * aligned, vorn_test::error_rms(joined, later, 0, static_cast<long>(later.size() / 2)));
    }
}

// Quiet and loud files: track gains per file, one album gain between them in every file.
TEST_F(AlbumRun, TrackGainsPerFileAlbumGainForAll) {
    const char* const names[3] = {"a.wav", "b.wav", "c.wav"};
    std::vector<int16_t> pcm = album_signal(false, 44100, 6.0);
    const std::vector<long> joins = write_pieces(pcm, 44100, names);
    for (long i = 2 * joins[0]; i < 2 * joins[1]; i++) pcm[static_cast<size_t>(i)] = static_cast<int16_t>(pcm[static_cast<size_t>(i)] / 8);
    write_pieces(pcm, 44100, names);
    std::string err;
    ASSERT_EQ(run("VORN -S --replaygain-tags --album a.wav b.wav c.wav", &err), 0) << err;
    std::vector<int> track, album;
    std::vector<std::map<std::string, std::string>> texts;
    for (const char* n : {"a.mp3", "b.mp3", "c.mp3"}) {
        const std::vector<unsigned char> bytes = vorn_test::read_file(path(n));
        texts.push_back(user_texts(bytes));
        EXPECT_EQ(vorn_test::decode_mp3_bytes(bytes).errors, 0);
        const unsigned char* x = bytes.data() + id3v2_size(bytes) + 36 + 116;
        const auto gain = [](uint32_t w) { return static_cast<int>(w & 0x1FF) * ((w & 0x200) ? -1 : 1); };
        track.push_back(gain(be16(x + 19)));
        album.push_back(gain(be16(x + 21)));
    }
    EXPECT_GT(track[1], track[0] + 100);  // 18 dB quieter
    EXPECT_GT(track[1], track[2] + 100);
    // The loudest windows of the album are those of the loud files.
    EXPECT_NEAR(album[0], (track[0] + track[2]) / 2, 10) << track[0] << " " << track[1] << " " << track[2];
    EXPECT_EQ(album[1], album[0]);
    EXPECT_EQ(album[2], album[0]);
    EXPECT_LT(album[0], track[1]);

    // The same figures as TXXX frames: the album's in every file, beside each file's own.
    double peak = 0.0;
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        auto& t = texts[static_cast<size_t>(k)];
        ASSERT_EQ(t.count("REPLAYGAIN_ALBUM_GAIN"), 1u);
        EXPECT_EQ(t["REPLAYGAIN_ALBUM_GAIN"], texts[0]["REPLAYGAIN_ALBUM_GAIN"]);
        EXPECT_EQ(t["REPLAYGAIN_ALBUM_PEAK"], texts[0]["REPLAYGAIN_ALBUM_PEAK"]);
        EXPECT_NEAR(std::atof(t["REPLAYGAIN_ALBUM_GAIN"].c_str()), album[0] / 10.0, 0.051);
        EXPECT_NEAR(std::atof(t["REPLAYGAIN_TRACK_GAIN"].c_str()), track[static_cast<size_t>(k)] / 10.0, 0.051);
        EXPECT_NE(t["REPLAYGAIN_ALBUM_GAIN"].find(" dB"), std::string::npos);
        peak = std::max(peak, std::atof(t["REPLAYGAIN_TRACK_PEAK"].c_str()));
    }
    EXPECT_GT(peak, 0.1);
    EXPECT_EQ(std::atof(texts[0]["REPLAYGAIN_ALBUM_PEAK"].c_str()), peak);
}

// What the album refuses, before anything is written.
TEST_F(AlbumRun, RefusalsWriteNothing) {
    std::vector<int16_t> pcm = album_signal(false, 44100, 1.0);
    vorn_test::write_file(path("a.wav"), vorn_test::wave16(pcm, 2, 44100));
    vorn_test::write_file(path("b.wav"), vorn_test::wave16(pcm, 2, 48000));
    vorn_test::write_file(path("c.wav"), vorn_test::wave16(pcm, 2, 44100));
    const struct {
        const char* command;
        const char* message;
    } cases[] = {
        {"VORN --album a.wav b.wav c.wav", "Error: album file 'b.wav' has 48000 Hz"},
        {"VORN --album a.wav missing.wav c.wav", "Error: album file 'missing.wav' cannot be read"},
        {"VORN --album a.wav --nogap c.wav", "Error: --album cannot be used with --nogap"},
        {"VORN --decode --album a.wav c.wav", "Error: --album cannot be used with --decode"},
        {"VORN -t --album a.wav c.wav", "Error: --album cannot be used with -t"},
        {"VORN --album a.wav - c.wav", "Error: --album cannot be used with standard input or output"},
        {"cat a.wav | VORN --album - c.wav", "Error: --album cannot be used with standard input or output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::string err;
        EXPECT_EQ(run(c.command, &err), 1);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_NE(run("ls -A | grep -q 'mp3\\|vorn-tmp'"), 0) << "an output was written";
    }
}

// --out-dir names where the outputs go: a missing directory (and its parents) is made, for one
// file as for an album, but not for an album refused before anything is written.
TEST_F(AlbumRun, OutDirIsMadeWhereMissing) {
    std::vector<int16_t> pcm = album_signal(false, 44100, 0.3);
    vorn_test::write_file(path("a.wav"), vorn_test::wave16(pcm, 2, 44100));
    vorn_test::write_file(path("b.wav"), vorn_test::wave16(pcm, 2, 44100));
    vorn_test::write_file(path("c.wav"), vorn_test::wave16(pcm, 2, 48000));
    EXPECT_EQ(run("VORN -S --out-dir one/deep a.wav"), 0);
    EXPECT_EQ(run("test -f one/deep/a.mp3"), 0);
    EXPECT_EQ(run("VORN -S --album --out-dir album/x a.wav b.wav"), 0);
    EXPECT_EQ(run("test -f album/x/a.mp3 && test -f album/x/b.mp3"), 0);
    EXPECT_EQ(run("VORN -S --album --out-dir refused a.wav c.wav"), 1);
    EXPECT_NE(run("test -e refused"), 0);
}

// The album's figures go into every file at the end, so an output name taken by a FIFO (which
// would take the stream, then refuse the figures, or wait for a reader for ever) is refused
// before anything is written.
TEST_F(AlbumRun, OutputNameTakenByAFifoIsRefused) {
    std::vector<int16_t> pcm = album_signal(false, 44100, 1.0);
    vorn_test::write_file(path("a.wav"), vorn_test::wave16(pcm, 2, 44100));
    vorn_test::write_file(path("b.wav"), vorn_test::wave16(pcm, 2, 44100));
    std::string err;
    EXPECT_EQ(run("mkfifo b.mp3 && VORN -S --album a.wav b.wav", &err), 1);
    EXPECT_NE(err.find("Error: album output 'b.mp3' is not a regular file"), std::string::npos) << err;
    EXPECT_NE(run("ls -A | grep -q 'a.mp3\\|vorn-tmp'"), 0) << "an output was written";
}

}  // namespace

namespace {

// With --batch, each directory's readable files, in name order, are one album (the outputs of
// both roots land in out/, as a batch mirrors each root below it).
TEST_F(AlbumRun, BatchMakesAnAlbumOfEachDirectory) {
    const char* const names[3] = {"x/b.wav", "x/a.wav", "y/c.wav"};
    ASSERT_EQ(run("mkdir x y"), 0);
    std::vector<int16_t> pcm = album_signal(false, 44100, 3.0);
    for (size_t i = 0; i < pcm.size() / 3; i++) pcm[i] = static_cast<int16_t>(pcm[i] / 4);  // a quiet x/b.wav
    write_pieces(pcm, 44100, names);
    ASSERT_EQ(run("echo junk > x/junk.wav"), 0);
    std::string err;
    EXPECT_EQ(run("VORN --album --batch x y --out-dir out", &err), 1) << err;  // the junk fails on its own
    EXPECT_NE(err.find("x/junk.wav"), std::string::npos) << err;
    const auto words = [&](const char* n) {
        const std::vector<unsigned char> bytes = vorn_test::read_file(path(n));
        EXPECT_GT(bytes.size(), 1000u) << n;
        if (bytes.size() < 1000) return std::pair<uint32_t, uint32_t>(0, 0);
        const unsigned char* x = bytes.data() + id3v2_size(bytes) + 36 + 116;
        return std::pair<uint32_t, uint32_t>(be16(x + 19), be16(x + 21));
    };
    const auto a = words("out/a.mp3"), b = words("out/b.mp3"), c = words("out/c.mp3");
    EXPECT_EQ(a.second, b.second);  // one album
    EXPECT_NE(a.first, b.first);    // two tracks
    EXPECT_EQ(c.second, c.first + 0x2000);  // an album of one: its own gain, as the album word
    // In name order: a.wav first, so b.mp3 begins with a.wav's last samples as its lead-in and
    // decodes to exactly its length.
    EXPECT_EQ(vorn_test::decode_mp3_file(path("out/b.mp3")).frames_per_channel(), pcm.size() / 2 * 3 / 10 + 7);
}

}  // namespace

namespace {

// A file shorter than the flush's look-ahead, between two others: it decodes to its own few
// samples and both joins stay seamless.
TEST_F(AlbumRun, ShortFileBetweenTwo) {
    const std::vector<int16_t> pcm = album_signal(true, 44100, 2.0);
    const long frames = static_cast<long>(pcm.size() / 2);
    const std::vector<long> cuts = {0, frames / 2 + 11, frames / 2 + 311, frames};
    const char* const names[3] = {"a.wav", "b.wav", "c.wav"};
    for (int k = 0; k < 3; k++) {
        const std::vector<int16_t> part(pcm.begin() + 2 * cuts[k], pcm.begin() + 2 * cuts[k + 1]);
        vorn_test::write_file(path(names[k]), vorn_test::wave16(part, 2, 44100));
    }
    std::string err;
    ASSERT_EQ(run("VORN -S -V2 --album a.wav b.wav c.wav", &err), 0) << err;
    std::vector<int16_t> joined;
    for (int k = 0; k < 3; k++) {
        const vorn_test::Decoded d = vorn_test::decode_mp3_file(path(std::string(1, char('a' + k)) + ".mp3"));
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(static_cast<long>(d.frames_per_channel()), cuts[k + 1] - cuts[k]);
        joined.insert(joined.end(), d.pcm.begin(), d.pcm.end());
    }
    const std::vector<double> reference(pcm.begin(), pcm.end());
    const vorn_test::JoinErrors e = vorn_test::join_errors(joined, reference, {cuts[1], cuts[2]}, 44100 * 3 / 1000);
    EXPECT_LE(e.worst_join, 1.25 * e.usual) << "median elsewhere " << e.median;
}

}  // namespace

namespace {

// Without an ID3v2 tag there are no ReplayGain frames to complete: the album still succeeds,
// its Info frames carrying the album gain.
TEST_F(AlbumRun, VersionOneTagsOnly) {
    const std::vector<int16_t> pcm = album_signal(false, 44100, 1.0);
    vorn_test::write_file(path("a.wav"), vorn_test::wave16(pcm, 2, 44100));
    vorn_test::write_file(path("b.wav"), vorn_test::wave16(pcm, 2, 44100));
    std::string err;
    ASSERT_EQ(run("VORN -S --id3v1-only --replaygain-tags --tt Title --album a.wav b.wav", &err), 0) << err;
    for (const char* n : {"a.mp3", "b.mp3"}) {
        const std::vector<unsigned char> bytes = vorn_test::read_file(path(n));
        ASSERT_GT(bytes.size(), 400u);
        EXPECT_EQ(id3v2_size(bytes), 0u);
        EXPECT_EQ(be16(bytes.data() + 36 + 116 + 21) >> 13, 2u) << n;
        EXPECT_EQ(vorn_test::decode_mp3_bytes(bytes).frames_per_channel(), pcm.size() / 2);
    }
}

}  // namespace
