// Gapless sequences: every input is checked before the first output is written, bad files are
// named and skipped without costing their neighbours any audio, and clashing output names are
// refused up front.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <string>
#include <vector>

#include "tests/frontend/program_run.h"

namespace {

using vorn_test::Bytes;

constexpr int FRAMES = 20000;  // samples per channel of every good input

Bytes tone_wave(uint32_t rate, int frames, double step) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < frames; i++) {
        const int16_t v = static_cast<int16_t>(8000 * std::sin(i * step));
        pcm.push_back(v);
        pcm.push_back(v);
    }
    return vorn_test::wave16(pcm, 2, rate);
}

class Gapless : public vorn_test::ProgramTest {
protected:
    void put(const std::string& name, const Bytes& b) { vorn_test::write_file(path(name), b); }
    void good(const std::string& name) { put(name, tone_wave(44100, FRAMES, 0.03)); }

    // The outputs played back to back as one stream: the length libmpg123 decodes, -1 on errors.
    long joined_length(const std::vector<std::string>& outputs) {
        Bytes joined;
        for (const std::string& o : outputs) vorn_test::append(joined, bytes(o));
        const auto d = vorn_test::decode_mp3_bytes(joined, false);
        return d.ok && d.errors == 0 ? static_cast<long>(d.frames_per_channel()) : -1;
    }
};

TEST_F(Gapless, BadFilesAreSkippedAndTheirNeighboursFinished) {
    struct Case {
        const char* what;
        std::vector<std::string> inputs;  // "-missing" is never created, "-junk" holds no audio
        int status;
        std::vector<std::string> encoded;  // outputs that must stand, complete, in this order
        std::vector<std::string> absent;
        const char* message;
    };
    const Case cases[] = {
        {"all good", {"a.wav", "b.wav", "c.wav"}, 0, {"a.mp3", "b.mp3", "c.mp3"}, {}, ""},
        {"missing middle file", {"a.wav", "missing.wav", "c.wav"}, 1, {"a.mp3", "c.mp3"}, {"missing.mp3"},
         "Can't init infile 'missing.wav'"},
        {"middle file is not audio", {"a.wav", "junk.wav", "c.wav"}, 1, {"a.mp3", "c.mp3"}, {"junk.mp3"},
         "Can't init infile 'junk.wav'"},
        // The file before a refused last one ends the stream: none of its samples are lost.
        {"last file has another rate", {"a.wav", "b.wav", "r48.wav"}, 1, {"a.mp3", "b.mp3"}, {"r48.mp3"},
         "Error: nogap file 'r48.wav' has 48000 Hz"},
        {"last file missing", {"a.wav", "b.wav", "missing.wav"}, 1, {"a.mp3", "b.mp3"}, {"missing.mp3"},
         "Can't init infile 'missing.wav'"},
        {"first file missing", {"missing.wav", "b.wav", "c.wav"}, 1, {"b.mp3", "c.mp3"}, {"missing.mp3"},
         "Can't init infile 'missing.wav'"},
        // A damaged file is finished with what it holds; the run fails all the same.
        {"middle file ends early", {"a.wav", "short.wav", "c.wav"}, 1, {"a.mp3", "short.mp3", "c.mp3"}, {},
         "ends 100 samples before the length its header states"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::system(("rm -rf '" + dir_.path + "'/*").c_str());
        for (const char* n : {"a.wav", "b.wav", "c.wav"}) good(n);
        put("junk.wav", Bytes(5000, 'x'));
        put("r48.wav", tone_wave(48000, FRAMES, 0.03));
        Bytes cut = tone_wave(44100, FRAMES, 0.03);
        cut.resize(cut.size() - 4 * 100);  // the header still promises every sample
        put("short.wav", cut);

        std::string args;
        for (const std::string& n : c.inputs) args += " " + n;
        const vorn_test::ProgramResult r = run("VORN -S --nogap" + args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        for (const std::string& n : c.absent) EXPECT_FALSE(exists(n)) << n;
        if (c.status != 0) {
            // Every failure is named at the end.
            EXPECT_NE(r.err.find("files of the gapless sequence were not encoded completely"), std::string::npos)
                << r.err;
        }
        // Played back to back the outputs hold every sample of their inputs, with the encoder's
        // lead-in (576 + 529 samples) before them and at most two frames of padding after.
        long total = static_cast<long>(c.encoded.size()) * FRAMES;
        if (std::find(c.encoded.begin(), c.encoded.end(), "short.mp3") != c.encoded.end()) total -= 100;
        const long length = joined_length(c.encoded);
        EXPECT_GE(length, total + 1105);
        EXPECT_LE(length, total + 1105 + 2 * 1152);
    }
}

TEST_F(Gapless, ClashingOutputNamesAreRefusedBeforeAnythingIsWritten) {
    const struct {
        const char* what;
        const char* args;
        const char* message;
    } cases[] = {
        {"one name from two directories", "--nogapout out/ --nogap x/song.wav y/song.wav",
         "Error: nogap files 'x/song.wav' and 'y/song.wav' would both be written to 'out/song.mp3'"},
        {"the same file twice", "--nogap x/song.wav x/song.wav", "would both be written to 'x/song.mp3'"},
        {"an output that is a later input", "--nogap x/song.mp3 x/song.mp3.mp3",
         "Error: nogap output 'x/song.mp3.mp3' of 'x/song.mp3' would overwrite the input 'x/song.mp3.mp3'"},
        // Both outputs would also share a name; the loss is the second input, so that is named.
        {"the first output over the second input", "--nogapout x --nogap y/song.wav x/song.mp3",
         "Error: nogap output 'x/song.mp3' of 'y/song.wav' would overwrite the input 'x/song.mp3'"},
        {"the same, by another spelling of a name", "--nogapout . --nogap x/song.wav song.mp3",
         "Error: nogap output './song.mp3' of 'x/song.wav' would overwrite the input 'song.mp3'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::system(("rm -rf '" + dir_.path + "'/*").c_str());
        std::system(("mkdir -p '" + dir_.path + "'/x '" + dir_.path + "'/y '" + dir_.path + "'/out").c_str());
        good("x/song.wav");
        good("y/song.wav");
        ASSERT_EQ(run("VORN -S x/song.wav x/song.mp3").status, 0);
        ASSERT_EQ(run("VORN -S x/song.wav x/song.mp3.mp3").status, 0);
        const Bytes before = bytes("x/song.mp3.mp3"), before_mp3 = bytes("x/song.mp3");
        const vorn_test::ProgramResult r = run("VORN -S " + std::string(c.args));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists("out/song.mp3"));
        EXPECT_FALSE(exists("song.mp3"));
        EXPECT_EQ(bytes("x/song.mp3.mp3"), before) << "nothing was encoded";
        EXPECT_EQ(bytes("x/song.mp3"), before_mp3) << "nothing was encoded";
    }
}

}  // namespace
