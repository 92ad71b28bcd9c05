// Batch encoding: a tree of inputs mirrored below --out-dir, each output byte for byte what a
// single run writes, whatever the number of jobs; refused combinations and clashing names; an
// interrupted batch leaves only complete files and --skip-existing finishes the rest.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/frontend/program_run.h"

namespace {

using vorn_test::Bytes;
namespace fs = std::filesystem;

std::vector<int16_t> tone(int frames, double step) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < frames; i++) {
        pcm.push_back(static_cast<int16_t>(9000 * std::sin(i * step)));
        pcm.push_back(static_cast<int16_t>(7000 * std::sin(i * step * 1.5)));
    }
    return pcm;
}

Bytes aiff16(const std::vector<int16_t>& pcm, uint32_t rate) {
    vorn_test::AiffFormat f{};
    f.channels = 2;
    f.frames = static_cast<uint32_t>(pcm.size() / 2);
    f.bits = 16;
    f.rate = rate;
    Bytes data;
    for (int16_t v : pcm) vorn_test::put_be(data, static_cast<uint16_t>(v), 2);
    return vorn_test::aiff_file(f, data);
}

std::vector<std::string> temporaries_below(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() > 9 && n.compare(n.size() - 9, 9, ".vorn-tmp") == 0) found.push_back(e.path().string());
    }
    return found;
}

class Batch : public vorn_test::ProgramTest {
protected:
    void put(const std::string& name, const Bytes& b) {
        fs::create_directories(fs::path(path(name)).parent_path());
        vorn_test::write_file(path(name), b);
    }
    // Samples per channel of a gapless decode, -1 when the stream does not decode cleanly.
    long decoded_length(const std::string& name) {
        const auto d = vorn_test::decode_mp3_file(path(name), true);
        return d.ok && d.errors == 0 ? static_cast<long>(d.frames_per_channel()) : -1;
    }
};

const char* const OPTIONS = "-V 4 --tt Batch --ta 'Some Artist'";

TEST_F(Batch, TreeIsMirroredAndEveryOutputIsWhatASingleRunWrites) {
    put("tree/a.wav", vorn_test::wave16(tone(30000, 0.02), 2, 44100));
    put("tree/b.aiff", aiff16(tone(25000, 0.03), 44100));
    put("tree/sub/d.wav", vorn_test::wave16(tone(20000, 0.05), 2, 32000));
    put("tree/bad.wav", Bytes(3000, 'z'));
    put("tree/notes.txt", Bytes(100, 'n'));
    ASSERT_EQ(run("VORN -S -b 160 tree/a.wav made.mp3").status, 0);
    put("tree/c.mp3", bytes("made.mp3"));

    const struct {
        const char* input;
        const char* output;
        long frames;
    } expected[] = {
        {"tree/a.wav", "a.mp3", 30000},
        {"tree/b.aiff", "b.mp3", 25000},
        {"tree/c.mp3", "c.mp3", 30000},
        {"tree/sub/d.wav", "sub/d.mp3", 20000},
    };
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string out = std::string("out") + jobs;
        const vorn_test::ProgramResult r =
            run(std::string("VORN --batch ") + OPTIONS + " --jobs " + jobs + " --out-dir " + out + " tree");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Batch: 4 encoded, 0 skipped, 1 failed (5 files)"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Failed:\n  tree/bad.wav: "), std::string::npos) << r.err;
        // Not a terminal: one line per finished file.
        EXPECT_NE(r.err.find("] done tree/sub/d.wav -> " + out + "/sub/d.mp3"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(out + "/bad.mp3"));
        EXPECT_FALSE(exists(out + "/notes.mp3"));
        EXPECT_FALSE(exists(out + "/notes.txt.mp3"));
        EXPECT_TRUE(temporaries_below(path(out)).empty());
        for (const auto& e : expected) {
            SCOPED_TRACE(e.output);
            EXPECT_EQ(decoded_length(out + "/" + e.output), e.frames);
        }
    }
    for (const auto& e : expected) {
        SCOPED_TRACE(e.output);
        ASSERT_EQ(run(std::string("VORN -S ") + OPTIONS + " " + e.input + " single.mp3").status, 0);
        EXPECT_EQ(bytes(std::string("out1/") + e.output), bytes("single.mp3")) << "as a single run writes it";
        EXPECT_EQ(bytes(std::string("out4/") + e.output), bytes("single.mp3")) << "whatever the number of jobs";
    }
}

// Beside the inputs, a second run in place takes the first run's outputs for what they are.
TEST_F(Batch, OutputsBesideTheInputsAndClashingNames) {
    put("music/x.wav", vorn_test::wave16(tone(8000, 0.02), 2, 44100));
    put("music/y.wav", vorn_test::wave16(tone(8000, 0.03), 2, 44100));
    put("music/y.aiff", aiff16(tone(8000, 0.04), 44100));
    vorn_test::ProgramResult r = run("VORN --batch -S music");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error: 'music/y.aiff' and 'music/y.wav' would both be written to 'music/y.mp3'; "
                         "neither is encoded"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(decoded_length("music/x.mp3"), 8000);
    EXPECT_FALSE(exists("music/y.mp3"));

    fs::remove(path("music/y.aiff"));
    r = run("VORN --batch -S music");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Batch: 2 encoded, 0 skipped, 0 failed (2 files)"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("music/x.mp3.mp3"));
}

// An output that would be written over another input the user named (the output folder named
// as an input, or a link to that input elsewhere) would destroy a file that is never encoded:
// both are refused before anything is written. Only the .mp3 beside its own source is taken for
// that source's earlier output.
TEST_F(Batch, OutputOverAnotherInputIsRefusedForBoth) {
    const Bytes users_song = vorn_test::wave16(tone(12000, 0.07), 2, 44100);
    put("src.wav", users_song);
    ASSERT_EQ(run("VORN -S src.wav song.mp3").status, 0);
    const Bytes song = bytes("song.mp3");
    const struct {
        const char* what;
        const char* setup;
        const char* args;
        const char* victim;  // the input that must survive, unchanged
    } cases[] = {
        {"the output folder named as an input", "mkdir -p A && cp song.mp3 A/e.mp3", "--out-dir A A B", "A/e.mp3"},
        {"a link to the output elsewhere", "mkdir -p A C && cp song.mp3 A/e.mp3 && ln -s ../A/e.mp3 C/link.mp3",
         "--out-dir A C B", "C/link.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path("A"));
        fs::remove_all(path("C"));
        put("B/e.wav", vorn_test::wave16(tone(9000, 0.02), 2, 32000));
        ASSERT_EQ(run(c.setup).status, 0);
        const vorn_test::ProgramResult r = run(std::string("VORN --batch -S ") + c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("Error: the output 'A/e.mp3' of 'B/e.wav' would be written over the input '" +
                             std::string(c.victim) + "'; neither is encoded"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("Batch: 0 encoded, 0 skipped, 2 failed (2 files)"), std::string::npos) << r.err;
        EXPECT_EQ(bytes("A/e.mp3"), song);
        EXPECT_TRUE(temporaries_below(path("A")).empty());
    }

    // The output folder alone: its file is not taken, and the summary says why.
    vorn_test::ProgramResult r = run("VORN --batch -S --out-dir A A");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("skipped A/e.mp3: it is in the output directory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Batch: 0 encoded, 1 skipped, 0 failed (1 file)"), std::string::npos) << r.err;

    // An .mp3 beside its own source is that source's earlier output, with --out-dir as well.
    put("lib/e.wav", vorn_test::wave16(tone(9000, 0.02), 2, 32000));
    put("lib/e.mp3", song);
    r = run("VORN --batch -S --out-dir out lib");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Batch: 1 encoded, 0 skipped, 0 failed (1 file)"), std::string::npos) << r.err;
    EXPECT_EQ(decoded_length("out/e.mp3"), 9000);
    EXPECT_EQ(bytes("lib/e.mp3"), song);
}

// An output name taken by a FIFO nobody reads, a folder or a device is refused in the plan,
// named, and the rest of the batch is encoded: no stall, nothing written through it.
TEST_F(Batch, OutputNameThatIsNoRegularFileIsRefused) {
    for (const char* name : {"a", "b", "c", "d"}) put(std::string("in/") + name + ".wav", vorn_test::wave16(tone(6000, 0.02), 2, 44100));
    fs::create_directories(path("out/b.mp3"));
    ASSERT_EQ(mkfifo(path("out/a.mp3").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", path("out/c.mp3"));
    const vorn_test::ProgramResult r = run("timeout 60 VORN --batch -S --jobs 2 --out-dir out in");
    EXPECT_EQ(r.status, 1) << r.err;
    for (const char* name : {"a", "b", "c"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(r.err.find(std::string("Error: the output 'out/") + name + ".mp3' of 'in/" + name +
                             ".wav' is not a regular file; it is not encoded"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_NE(r.err.find("Batch: 1 encoded, 0 skipped, 3 failed (4 files)"), std::string::npos) << r.err;
    EXPECT_EQ(decoded_length("out/d.mp3"), 6000);
    EXPECT_TRUE(fs::is_directory(path("out/b.mp3")) && fs::is_empty(path("out/b.mp3")));
    EXPECT_TRUE(temporaries_below(path("out")).empty());
}

TEST_F(Batch, RefusedCombinations) {
    put("in.wav", vorn_test::wave16(tone(2000, 0.02), 2, 44100));
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--batch --nogap in.wav", "--batch and --nogap cannot be combined"},
        {"--batch --decode in.wav", "cannot be combined with --decode"},
        {"--batch - < in.wav", "not standard input or output"},
        {"--batch in.wav -", "not standard input or output"},
        {"--batch --jobs 0 in.wav", "--jobs needs a number of files of at least 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const vorn_test::ProgramResult r = run(std::string("VORN ") + c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(exists("in.mp3"));
    }
}

// SIGINT while the jobs run: every file under a final name is complete and no temporary file is
// left; --skip-existing then encodes the rest and leaves what was done alone.
TEST_F(Batch, InterruptedBatchResumesWithSkipExisting) {
    constexpr int FILES = 16, FRAMES = 441000;
    for (int i = 0; i < FILES; i++)
        put("lib/t" + std::to_string(10 + i) + ".wav", vorn_test::wave16(tone(FRAMES, 0.01 + 0.002 * i), 2, 44100));
    const std::string err = path("batch.err");
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir_.path.c_str()) != 0) _exit(127);
        std::freopen(err.c_str(), "w", stderr);
        unsetenv("VORNOPT");
        execl(VORN_BINARY, VORN_BINARY, "--batch", "-V", "4", "--jobs", "2", "--out-dir", "mp3", "lib",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until a file is finished and others are under way, then interrupt.
    bool finished_one = false;
    for (int i = 0; i < 3000 && !finished_one; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fs::exists(path("mp3")))
            for (const auto& e : fs::directory_iterator(path("mp3")))
                finished_one = finished_one || e.path().extension() == ".mp3";
    }
    ASSERT_TRUE(finished_one);
    kill(pid, SIGINT);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 130);
    EXPECT_TRUE(temporaries_below(path("mp3")).empty());
    const Bytes said = bytes("batch.err");
    const std::string told(said.begin(), said.end());
    const size_t note = told.find("Batch interrupted: ");
    ASSERT_NE(note, std::string::npos) << told;
    EXPECT_NE(told.find(" skipped, 0 failed, ", note), std::string::npos) << told;
    EXPECT_NE(told.find(" not finished (outputs in progress removed)\n", note), std::string::npos) << told;
    const long told_encoded = std::atol(told.c_str() + note + 19);

    std::vector<std::string> done;
    std::vector<fs::file_time_type> times;
    for (const auto& e : fs::directory_iterator(path("mp3"))) {
        const std::string name = "mp3/" + e.path().filename().string();
        EXPECT_EQ(decoded_length(name), FRAMES) << name << " stands under its final name, so it is complete";
        done.push_back(name);
        times.push_back(fs::last_write_time(e.path()));
    }
    ASSERT_LT(done.size(), static_cast<size_t>(FILES)) << "the interrupt came too late to test anything";
    // A job may have renamed its file and not yet counted it when the signal came.
    EXPECT_LE(told_encoded, static_cast<long>(done.size())) << told;
    EXPECT_GE(told_encoded + 2, static_cast<long>(done.size())) << told;

    const vorn_test::ProgramResult r = run("VORN --batch --skip-existing -V 4 --jobs 2 --out-dir mp3 lib");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Batch: " + std::to_string(FILES - done.size()) + " encoded, " +
                         std::to_string(done.size()) + " skipped, 0 failed"),
              std::string::npos)
        << r.err;
    for (size_t i = 0; i < done.size(); i++) EXPECT_EQ(fs::last_write_time(path(done[i])), times[i]) << done[i];
    for (int i = 0; i < FILES; i++) {
        const std::string name = "mp3/t" + std::to_string(10 + i) + ".mp3";
        EXPECT_EQ(decoded_length(name), FRAMES) << name;
    }
}

// An output older than its input is encoded again; a newer one is kept.
TEST_F(Batch, SkipExistingComparesTimes) {
    put("in/a.wav", vorn_test::wave16(tone(4000, 0.02), 2, 44100));
    put("in/b.wav", vorn_test::wave16(tone(4000, 0.03), 2, 44100));
    ASSERT_EQ(run("VORN --batch -S in").status, 0);
    const auto later = fs::last_write_time(path("in/a.mp3")) + std::chrono::seconds(5);
    fs::last_write_time(path("in/b.wav"), later);  // b changed after its output was made
    const vorn_test::ProgramResult r = run("VORN --batch -S --skip-existing in");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Batch: 1 encoded, 1 skipped, 0 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("skipped in/a.wav: its output is newer"), std::string::npos) << r.err;
}

// A damaged input keeps the output finished with what it held, yet that output never counts as
// done: a resumed batch takes the file up again and fails it again.
TEST_F(Batch, DamagedInputIsRetriedOnResume) {
    put("in/a.wav", vorn_test::wave16(tone(4000, 0.02), 2, 44100));
    Bytes cut = vorn_test::wave16(tone(8000, 0.03), 2, 44100);
    cut.resize(cut.size() - 4 * 3000);  // the header still promises every sample
    put("in/cut.wav", cut);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "first run" : "resumed run");
        const vorn_test::ProgramResult r = run(std::string("VORN --batch -S ") + (round ? "--skip-existing " : "") + "in");
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("1 failed"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("in/cut.wav: input file ends 3000 samples before"), std::string::npos) << r.err;
        EXPECT_EQ(decoded_length("in/cut.mp3"), 5000);
    }
}

// The README's recipe for several hosts, with GNU parallel's local login standing in for them.
TEST_F(Batch, ReadmeParallelRecipeRunsLocally) {
    if (std::system("command -v parallel > /dev/null 2>&1") != 0) GTEST_SKIP() << "GNU parallel is not installed";
    for (int i = 0; i < 6; i++)
        put("shared/music/album" + std::to_string(i % 2) + "/t" + std::to_string(i) + ".wav",
            vorn_test::wave16(tone(6000, 0.02 + 0.01 * i), 2, 44100));
    const std::string recipe =
        "find shared/music -name '*.wav' | parallel --sshlogin : vorn --batch --skip-existing --jobs 1 {}";
    // The documented line, with VORN for the program this build made.
    std::string line = recipe;
    line.replace(line.find("vorn"), 4, "VORN");
    vorn_test::ProgramResult r = run(line);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 6; i++) {
        const std::string name = "shared/music/album" + std::to_string(i % 2) + "/t" + std::to_string(i) + ".mp3";
        EXPECT_EQ(decoded_length(name), 6000) << name;
    }
    r = run(line);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("] done"), std::string::npos) << "a re-run finds everything done: " << r.err;

    // The second recipe on the same tree: the MP3s the first one left beside their sources are
    // that run's outputs, not sources that would clash with them below --out-dir.
    const std::string per_album = "find shared/music -mindepth 1 -maxdepth 1 -type d | parallel --sshlogin :,host1,host2 "
                                  "vorn --batch --skip-existing --jobs 4 --out-dir shared/mp3/{/} {}";
    line = per_album;
    line.replace(line.find(":,host1,host2"), 13, ":");
    line.replace(line.find("vorn"), 4, "VORN");
    for (int pass = 0; pass < 2; pass++) {
        r = run(line);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("neither is encoded"), std::string::npos) << r.err;
    }
    for (int i = 0; i < 6; i++) {
        const std::string album = "album" + std::to_string(i % 2), t = "/t" + std::to_string(i) + ".mp3";
        EXPECT_EQ(bytes("shared/mp3/" + album + t), bytes("shared/music/" + album + t)) << "encoded from the WAVE";
    }
    EXPECT_FALSE(exists("shared/mp3/album0/t0.mp3.mp3"));

    const std::string readme = [] {
        const auto b = vorn_test::read_file(VORN_SOURCE_DIR "/README.md");
        return std::string(b.begin(), b.end());
    }();
    EXPECT_NE(readme.find(recipe), std::string::npos) << "the recipe tested here is the README's";
    EXPECT_NE(readme.find(per_album), std::string::npos) << "the recipe tested here is the README's";
}

}  // namespace

namespace {

// On a terminal the jobs' lines and an overall line are redrawn in place; on a pipe each finished
// file gets one plain line.
TEST_F(Batch, ProgressOnATerminalAndOnAPipe) {
    if (std::system("command -v script > /dev/null 2>&1") != 0) GTEST_SKIP() << "script (util-linux) is missing";
    for (int i = 0; i < 4; i++)
        put("lib/t" + std::to_string(i) + ".wav", vorn_test::wave16(tone(200000, 0.01 + 0.01 * i), 2, 44100));
    put("lib/bad.wav", Bytes(100, 'q'));
    // script gives the program a terminal and copies what it shows to standard output.
    vorn_test::ProgramResult r = run("script -qec 'VORN --batch --jobs 2 --out-dir t lib' /dev/null > screen.txt");
    EXPECT_EQ(r.status, 1) << r.err;
    const Bytes shown = bytes("screen.txt");
    const std::string screen(shown.begin(), shown.end());
    EXPECT_NE(screen.find("files 5/5  audio "), std::string::npos) << screen;
    EXPECT_NE(screen.find("\033[K"), std::string::npos) << "lines are cleared as they are redrawn";
    EXPECT_NE(screen.find("FAILED lib/bad.wav: "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("] done"), std::string::npos) << "finished files show in the overall line";

    r = run("VORN --batch --jobs 2 --out-dir p lib");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find('\033'), std::string::npos) << "no cursor movement on a pipe";
    size_t lines = 0;
    for (size_t p = r.err.find("] done "); p != std::string::npos; p = r.err.find("] done ", p + 1)) lines++;
    EXPECT_EQ(lines, 4u) << r.err;
}

}  // namespace

namespace {

// Each failure gets one plain reason (the system's words where the system refused), the summary
// counts in good English, and an album batch counts its audio.
TEST_F(Batch, FailureReasonsAndSummaryWords) {
    put("t/a.wav", vorn_test::wave16(tone(44100, 0.02), 2, 44100));
    put("t/junk.wav", Bytes(3000, 'z'));
    put("t/sub/c.wav", vorn_test::wave16(tone(4000, 0.03), 2, 44100));
    put("t/x/d.wav", vorn_test::wave16(tone(4000, 0.04), 2, 44100));
    fs::create_directories(path("o/a.mp3"));  // an output name taken by a directory
    put("o/sub", Bytes(10, 's'));             // a file where an output directory must go
    vorn_test::ProgramResult r = run("VORN --batch -S --out-dir o t");
    EXPECT_EQ(r.status, 1) << r.err;
    const char* const reasons[] = {
        "FAILED t/a.wav: its output name 'o/a.mp3' is not a regular file\n",
        "FAILED t/junk.wav: not an audio file VORN can read\n",
        "FAILED t/sub/c.wav: its output directory 'o/sub' cannot be created: Not a directory\n",
        "Batch: 1 encoded, 0 skipped, 3 failed (4 files)\n",
    };
    for (const char* reason : reasons) EXPECT_NE(r.err.find(reason), std::string::npos) << reason << "\n" << r.err;

    // An album whose files do not match: each file names the album's reason once.
    put("alb/B/x.wav", vorn_test::wave16(tone(4000, 0.02), 2, 44100));
    put("alb/B/y.wav", vorn_test::wave16(tone(4000, 0.02), 2, 48000));
    r = run("VORN --batch --album -S --out-dir ao alb");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("FAILED alb/B/x.wav: album file 'alb/B/y.wav' has 48000 Hz"), std::string::npos) << r.err;
    for (const char* doubled : {": Error:", ": Warning:", ": error:"})
        EXPECT_EQ(r.err.find(doubled), std::string::npos) << doubled << "\n" << r.err;

    // One file, and an album's audio shared among its files: 1.5 s each, 3 s in all.
    fs::remove(path("alb/B/y.wav"));
    put("alb/B/w.wav", vorn_test::wave16(tone(66150, 0.03), 2, 44100));
    put("alb/B/x.wav", vorn_test::wave16(tone(66150, 0.02), 2, 44100));
    r = run("VORN --batch --album -S --out-dir ao2 alb");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("done alb/B/w.wav -> ao2/B/w.mp3 (0:00:01, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Audio 0:00:03 in "), std::string::npos) << r.err;
    r = run("VORN --batch -S --out-dir one t/x/d.wav");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Batch: 1 encoded, 0 skipped, 0 failed (1 file)\n"), std::string::npos) << r.err;
}

}  // namespace
