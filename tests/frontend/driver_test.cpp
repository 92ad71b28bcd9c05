// The program's exit codes and messages, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/decode.h"
#include "tests/support/wav_writer.h"

namespace {

// status keeps -1 when the shell did not exit normally, a value outside the 0 to 255 range of real
// exit codes. err holds what stderr.txt contained after the run.
struct RunResult {
    int status = -1;
    std::string err;
};

// Each test gets its own temporary directory, shared by its input files, the program's output and
// the run.sh and stderr.txt that run() writes. The members are public because the case lambdas
// reach them through a Driver reference, which protected access would not allow from the derived
// test classes.
class Driver : public testing::Test {
public:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/vorn_driver_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Byte i is i * 37 modulo 256, so the content is the same in each run: 0, 37, 74, and byte 7
    // is 259 - 256 = 3. As 37 is odd, the pattern goes through all 256 values before it repeats.
    void write_file(const std::string& name, size_t bytes) const {
        std::ofstream f(path(name), std::ios::binary);
        for (size_t i = 0; i < bytes; i++) f.put(static_cast<char>((i * 37) & 0xFF));
    }

    // A missing file gives an empty string, just as an empty file does; use exists() where the
    // difference matters.
    std::string read(const std::string& name) const {
        std::ifstream f(path(name), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    // Samples per channel libmpg123 decodes with the cut the Info frame announces; -1 on a failure.
    long decoded_length(const std::string& name) const {
        // Zero is a valid length, the one the empty input case expects, so a failed decode needs
        // the separate value -1.
        auto d = vorn_test::decode_mp3_file(path(name), true);
        return d.ok && d.errors == 0 ? static_cast<long>(d.frames_per_channel()) : -1;
    }

    bool exists(const std::string& name) const {
        struct stat sb;
        return stat(path(name).c_str(), &sb) == 0;
    }

    // Runs a bash command line in the work directory; VORN stands for the program.
    RunResult run(const std::string& args) const {
        std::string line = args;
        // The search restarts at the beginning after each replacement, so the path in VORN_BINARY
        // must not contain these four letters, or the loop would not end.
        for (size_t p; (p = line.find("VORN")) != std::string::npos;) line.replace(p, 4, VORN_BINARY);
        // The unnamed stream is closed at the end of this statement, which puts the whole script
        // on disk before bash reads it. pipefail lets a failing program show through a following
        // cat, unsetting VORNOPT keeps the caller's environment out of the results, and cd lets
        // the cases use bare file names.
        std::ofstream(path("run.sh")) << "set -o pipefail\nunset VORNOPT\ncd '" << dir_ << "'\n"
                                      << line << " 2> '" << path("stderr.txt") << "'\n";
        RunResult r;
        int st = std::system(("bash '" + path("run.sh") + "'").c_str());
        // system() returns a wait status, not an exit code: a script that exits with 255 has to be
        // unpacked to give 255 here.
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.err = read("stderr.txt");
        return r;
    }

    std::string dir_;
};

// One row of the table below. A null setup or check is skipped, and an empty message matches
// whatever was printed, because find("") returns 0.
struct DriverCase {
    const char* what;
    std::function<void(Driver&)> setup;
    std::string command;
    int status;
    const char* message;  // must appear on standard error
    std::function<void(Driver&)> check;
};

// Exit code -1 reaches the shell as 255.
TEST_F(Driver, ExitCodesAndMessages) {
    // 12000 bytes are 3000 samples per channel, at two channels of two bytes each.
    const auto raw = [](Driver& d) { d.write_file("in.raw", 4 * 3000); };
    // Opening the input as output would cut it to zero bytes, so the size alone shows that the
    // program refused in time.
    const auto input_intact = [](Driver& d) { EXPECT_EQ(d.read("in.raw").size(), 4u * 3000); };
    const std::vector<DriverCase> cases = {
        {"no arguments", nullptr, "VORN", 1, "usage:", nullptr},
        {"missing input", nullptr, "VORN -r missing.raw out.mp3", 255, "Can't init infile 'missing.raw'",
         [](Driver& d) { EXPECT_FALSE(d.exists("out.mp3")); }},
        {"directory input", [](Driver& d) { mkdir(d.path("sub").c_str(), 0755); }, "VORN -r sub out.mp3", 255,
         "Can't init infile 'sub'", [](Driver& d) { EXPECT_FALSE(d.exists("out.mp3")); }},
        {"output cannot be created", raw, "VORN -r in.raw nodir/out.mp3", 255, "Can't init outfile 'nodir/out.mp3'",
         [](Driver& d) {
             EXPECT_NE(d.read("stderr.txt").find("cannot open 'nodir/out.mp3' for writing: No such file or directory"),
                       std::string::npos)
                 << "the system's reason";
         }},
        {"same name", raw, "VORN -r in.raw in.raw", 255, "Input file and Output file are the same. Abort.",
         input_intact},
        {"hard link to the input",
         [raw](Driver& d) {
             raw(d);
             // The two names differ but lead to one file, so comparing the names would not catch
             // this case. A failed ASSERT leaves only this lambda; the command still runs.
             ASSERT_EQ(link(d.path("in.raw").c_str(), d.path("link.raw").c_str()), 0);
         },
         "VORN -r in.raw link.raw", 255, "Input file and Output file are the same. Abort.", input_intact},
        {"symbolic link to the input",
         [raw](Driver& d) {
             raw(d);
             // The relative target is resolved from the link's own directory, so it needs no path.
             ASSERT_EQ(symlink("in.raw", d.path("sym.raw").c_str()), 0);
         },
         "VORN -r in.raw sym.raw", 255, "Input file and Output file are the same. Abort.", input_intact},
        {"output is the file on standard input", raw, "VORN -r - in.raw < in.raw", 255,
         "Input file and Output file are the same. Abort.", input_intact},
        {"raw file with an odd byte count", [](Driver& d) { d.write_file("odd.raw", 4 * 3000 + 1); },
         "VORN -r odd.raw out.mp3", 1, "Error reading input file", nullptr},
        {"plain encode", raw, "VORN -r in.raw out.mp3", 0, "", [](Driver& d) { EXPECT_TRUE(d.exists("out.mp3")); }},
        {"default output name", raw, "VORN -r in.raw", 0, "", [](Driver& d) { EXPECT_TRUE(d.exists("in.mp3")); }},
        // The rewritten Info frame gives the exact length: a placeholder would not.
        {"empty input", [](Driver& d) { d.write_file("empty.raw", 0); }, "VORN -r empty.raw out.mp3", 0, "",
         [](Driver& d) { EXPECT_EQ(d.decoded_length("out.mp3"), 0); }},
        {"quiet encode still rewrites the Info frame", raw, "VORN -S -r in.raw out.mp3", 0, "",
         [](Driver& d) {
             EXPECT_EQ(d.decoded_length("out.mp3"), 3000);
             EXPECT_EQ(d.read("stderr.txt").find("Writing VORN Tag"), std::string::npos);
             EXPECT_EQ(d.read("stderr.txt").find("ReplayGain"), std::string::npos);
         }},
        {"standard input to standard output", raw, "VORN -r - - < in.raw > out.mp3", 0, "", nullptr},
        // A pipe cannot be rewound: the Info frame must be off, not fail at the end.
        {"output through a pipe", raw, "VORN -r in.raw /dev/stdout | cat > out.mp3", 0, "",
         [](Driver& d) {
             EXPECT_EQ(d.read("stderr.txt").find("can't update"), std::string::npos);
         }},
        {"gapless sequence", [](Driver& d) {
             for (const char* n : {"a.raw", "b.raw", "c.raw"}) d.write_file(n, 4 * 2000);
         },
         "VORN -r --nogap a.raw b.raw c.raw", 0, "",
         [](Driver& d) {
             for (const char* n : {"a.mp3", "b.mp3", "c.mp3"}) EXPECT_TRUE(d.exists(n)) << n;
         }},
        {"encoder parameters refused", raw, "VORN -r --freeformat -b 8 --resample 48 in.raw out.mp3", 255,
         "fatal error during initialization",
         [](Driver& d) {
             EXPECT_NE(d.read("stderr.txt").find("MPEG-2.5 layer III sample frequencies"), std::string::npos);
             // This holds whether the output was never created or was left empty, since read()
             // gives an empty string for both.
             EXPECT_EQ(d.read("out.mp3").size(), 0u);
         }},
        {"gapless output name too long", nullptr, "VORN -r --nogap " + std::string(1019, 'n') + ".raw",
         1, "error: output file name too long\nprocessing nogap file 1: nnn", nullptr},
        {"gapless sequence with a missing file", [](Driver& d) {
             for (const char* n : {"a.raw", "c.raw"}) d.write_file(n, 4 * 2000);
         },
         "VORN -r --nogap a.raw b.raw c.raw", 1, "Can't init infile 'b.raw'",
         [](Driver& d) {
             EXPECT_TRUE(d.exists("a.mp3"));
             // c.raw comes after the missing file, so its output shows that the sequence went on
             // although the run ends with 1.
             EXPECT_TRUE(d.exists("c.mp3"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The star stands outside the quotes so that the shell expands it. Without this step an
        // out.mp3 from an earlier case would satisfy or break the exists() checks of a later one.
        std::system(("rm -rf '" + dir_ + "'/*").c_str());
        if (c.setup) c.setup(*this);
        RunResult r = run(c.command);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.check) c.check(*this);
    }
}

TEST_F(Driver, UnreadableInput) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    write_file("in.raw", 4000);
    // Deleting a file needs rights on its directory, not on the file, so TearDown can still remove
    // it.
    chmod(path("in.raw").c_str(), 0);
    RunResult r = run("VORN -r in.raw out.mp3");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.err.find("Can't init infile 'in.raw'"), std::string::npos) << r.err;
}

// A full disk must fail the run; with no bytes to write there is nothing to fail.
TEST_F(Driver, WriteErrorsFailTheRun) {
    write_file("in.raw", 4 * 20000);
    // This control run proves that the same input does produce output bytes, so the failure below
    // comes from the device.
    RunResult ok = run("VORN -r in.raw out.mp3");
    ASSERT_EQ(ok.status, 0) << ok.err;
    ASSERT_FALSE(read("out.mp3").empty()) << "no frames written";
    // /dev/full can be opened but refuses each write, so the run ends with 1 and not with the 255
    // of a failed start.
    RunResult full = run("VORN -r in.raw /dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("Error writing mp3 output"), std::string::npos) << full.err;
}

// The encoded file decodes, with the whole input in it.
TEST_F(Driver, EncodedFileDecodes) {
    write_file("in.raw", 4 * 44100);
    RunResult r = run("VORN -r in.raw out.mp3");
    ASSERT_EQ(r.status, 0) << r.err;
    auto bytes = vorn_test::read_file(path("out.mp3"));
    ASSERT_FALSE(bytes.empty()) << "no frames written";
    auto d = vorn_test::decode_mp3_bytes(bytes, false);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.channels, 2);
    // The length is not cut here, so the encoder's delay and padding may add to the 44100 samples
    // put in; hence a lower bound.
    EXPECT_GE(d.frames_per_channel(), 44100u);
}

}  // namespace

namespace {

// The same sine goes to both channels, interleaved. The step is 0.05 radian per frame whatever the
// rate, so the pitch follows the rate: about 351 Hz at 44100 and 382 Hz at 48000.
vorn_test::Bytes tone_wave(uint32_t rate, int frames) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < frames; i++) {
        const int16_t v = static_cast<int16_t>(8000 * std::sin(i * 0.05));
        pcm.push_back(v);
        pcm.push_back(v);
    }
    return vorn_test::wave16(pcm, 2, rate);
}

// Each file of a gapless sequence is read as its own name says; a file whose format differs from
// the first one's is refused by name before its output exists, the sequence goes on, and the run
// fails.
TEST_F(Driver, GaplessSequenceOfMixedInputs) {
    for (const char* n : {"a.wav", "d.wav"}) vorn_test::write_file(path(n), tone_wave(44100, 8000));
    vorn_test::write_file(path("c.wav"), tone_wave(48000, 8000));
    // b.mp3 is an input of the next run, so the test stops here if it cannot be made.
    ASSERT_EQ(run("VORN -S a.wav b.mp3").status, 0);

    RunResult r = run("VORN -S --nogap a.wav b.mp3 c.wav d.wav");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: nogap file 'c.wav' has 48000 Hz"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("c.mp3"));
    // An input already named .mp3 gets a second extension, so b.mp3 is not overwritten by its own
    // output.
    for (const char* n : {"a.mp3", "b.mp3.mp3", "d.mp3"}) {
        SCOPED_TRACE(n);
        auto d = vorn_test::decode_mp3_file(path(n), false);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.errors, 0);
        EXPECT_EQ(d.channels, 2);
        // A loose bound, half of the 8000 frames in each source.
        EXPECT_GT(d.frames_per_channel(), 4000u);
    }

    // Here the refused file ends the sequence, with no later one to encode; the run must still
    // fail.
    RunResult last_refused = run("VORN -S --nogap a.wav c.wav");
    EXPECT_EQ(last_refused.status, 1);
}

}  // namespace
