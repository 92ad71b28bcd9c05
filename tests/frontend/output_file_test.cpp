// Outputs are complete or absent: regular files appear under their final name only when they
// are whole, a file already standing there survives every failure and signal, and outputs
// that are not regular files (FIFO, device, standard output) are written directly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/decode.h"
#include "tests/support/wav_writer.h"

namespace {

using vorn_test::Bytes;
namespace fs = std::filesystem;

Bytes tone_wave(int frames) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < frames; i++) {
        const int16_t v = static_cast<int16_t>(8000 * std::sin(i * 0.05));
        pcm.push_back(v);
        pcm.push_back(static_cast<int16_t>(-v));
    }
    return vorn_test::wave16(pcm, 2, 44100);
}

// The program started with the given arguments, standard input from stdin_fd (or /dev/null),
// standard error into a file.
struct Child {
    pid_t pid = -1;
    int wait_status() {
        int st = 0;
        if (waitpid(pid, &st, 0) != pid) return -1;
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    }
    bool running() {
        int st = 0;
        return waitpid(pid, &st, WNOHANG) == 0;
    }
};

Child spawn(const std::vector<std::string>& args, const std::string& err_file, int stdin_fd = -1) {
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        const int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        for (int fd = 3; fd < 1024; fd++) close(fd);  // the test's end of the input pipe above all
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(VORN_BINARY));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        unsetenv("VORNOPT");
        execv(VORN_BINARY, argv.data());
        _exit(127);
    }
    return c;
}

std::string read_text(const std::string& path) {
    auto b = vorn_test::read_file(path);
    return std::string(b.begin(), b.end());
}

// Names in the directory that look like our temporary outputs.
std::vector<std::string> temporaries(const std::string& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() > 9 && n.compare(n.size() - 9, 9, ".vorn-tmp") == 0) found.push_back(n);
    }
    return found;
}

bool wait_for_temporary(const std::string& dir) {
    for (int i = 0; i < 500; i++) {
        if (!temporaries(dir).empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) n++;
    return n;
}

const Bytes OLD_CONTENT = {'o', 'l', 'd', '\n'};

// A FIFO nobody reads yet: the program waits for its reader and delivers the whole stream,
// instead of reporting success for bytes nobody received.
TEST(Outputs, FifoWaitsForItsReader) {
    vorn_test::TempDir dir;
    const std::string in = dir.put("in.wav", tone_wave(44100));
    const std::string fifo = dir.file("out.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    Child c = spawn({"-S", in, fifo}, dir.file("err.txt"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(c.running()) << "finished without a reader: " << read_text(dir.file("err.txt"));
    const int fd = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> bytes;
    unsigned char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
    close(fd);
    EXPECT_EQ(c.wait_status(), 0) << read_text(dir.file("err.txt"));
    const auto d = vorn_test::decode_mp3_bytes(bytes, false);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.errors, 0);
    EXPECT_GE(d.frames_per_channel(), 44100u);
    EXPECT_TRUE(temporaries(dir.path).empty());
}

// Ends of a run with a file already under the output name. The input comes through a pipe
// that the test holds open, so the signals arrive while the encode is under way.
TEST(Outputs, AnExistingFileSurvivesFailuresAndSignals) {
    struct Case {
        const char* what;
        int signal;  // 0: the input ends (cleanly or not), else sent while the encode waits
        bool odd_input;  // raw input that ends inside a sample: a read error
        int status;  // exit code, or 1000 + signal when killed
        bool replaced;  // the old file gave way to a complete new one
    };
    const Case cases[] = {
        {"complete encode", 0, false, 0, true},
        {"read error", 0, true, 1, true},  // damaged input: finished with what it held
        {"SIGINT", SIGINT, false, 130, false},
        {"SIGTERM", SIGTERM, false, 143, false},
        {"SIGHUP", SIGHUP, false, 129, false},
        {"SIGPIPE", SIGPIPE, false, 141, false},
        {"SIGKILL", SIGKILL, false, 1000 + SIGKILL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vorn_test::TempDir dir;
        const std::string out = dir.put("out.mp3", OLD_CONTENT);
        ASSERT_EQ(chmod(out.c_str(), 0640), 0);
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        Child child = spawn({"-S", "-r", "-", out}, dir.file("err.txt"), p[0]);
        close(p[0]);
        Bytes raw(4 * 44100 + (c.odd_input ? 1 : 0), 0);
        for (size_t i = 0; i < raw.size(); i++) raw[i] = static_cast<unsigned char>((i * 37) & 0xFF);
        ASSERT_EQ(write(p[1], raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
        if (c.signal != 0) {
            ASSERT_TRUE(wait_for_temporary(dir.path));
            kill(child.pid, c.signal);
        }
        close(p[1]);
        EXPECT_EQ(child.wait_status(), c.status) << read_text(dir.file("err.txt"));
        struct stat sb;
        ASSERT_EQ(stat(out.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
        if (c.replaced) {
            const auto d = vorn_test::decode_mp3_file(out, true);
            EXPECT_TRUE(d.ok);
            EXPECT_EQ(d.errors, 0);
            EXPECT_EQ(d.frames_per_channel(), 44100u);
        } else {
            EXPECT_EQ(vorn_test::read_file(out), OLD_CONTENT);
        }
        // Only a kill that cannot be caught may leave its temporary file behind.
        if (c.signal != SIGKILL) {
            EXPECT_TRUE(temporaries(dir.path).empty());
        }
    }
}

// A link to a file is written through: the file it names is replaced, the link stays.
TEST(Outputs, LinkedOutputReplacesTheFileItNames) {
    vorn_test::TempDir dir;
    const std::string in = dir.put("in.wav", tone_wave(4000));
    fs::create_directory(dir.file("store"));
    const std::string target = dir.put("store/real.mp3", OLD_CONTENT);
    ASSERT_EQ(symlink("store/real.mp3", dir.file("link.mp3").c_str()), 0);
    Child c = spawn({"-S", in, dir.file("link.mp3")}, dir.file("err.txt"));
    ASSERT_EQ(c.wait_status(), 0) << read_text(dir.file("err.txt"));
    EXPECT_TRUE(fs::is_symlink(dir.file("link.mp3")));
    const auto d = vorn_test::decode_mp3_file(target, true);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.frames_per_channel(), 4000u);
    EXPECT_TRUE(temporaries(dir.path + "/store").empty());
}

// /dev/stdout names the descriptor the caller opened: the file behind it is written in place
// (with its Info frame), never replaced by another file the caller does not hold.
TEST(Outputs, DevStdoutOntoAFileWritesThatFile) {
    vorn_test::TempDir dir;
    const std::string in = dir.put("in.wav", tone_wave(4000));
    const std::string out = dir.file("out.mp3");
    const int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 1);
        const int err = open(dir.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        unsetenv("VORNOPT");
        execl(VORN_BINARY, VORN_BINARY, "-S", in.c_str(), "/dev/stdout", static_cast<char*>(nullptr));
        _exit(127);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << read_text(dir.file("err.txt"));
    // Read through the descriptor this test holds, not through the name.
    std::vector<unsigned char> bytes(1 << 20);
    const ssize_t n = pread(fd, bytes.data(), bytes.size(), 0);
    close(fd);
    ASSERT_GT(n, 0) << "the file the caller holds received nothing";
    bytes.resize(static_cast<size_t>(n));
    const auto d = vorn_test::decode_mp3_bytes(bytes, true);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.frames_per_channel(), 4000u) << "the Info frame was rewritten in place";
}

// A file the user may not write is refused as before, not replaced through its directory.
TEST(Outputs, ReadOnlyOutputIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes every file";
    vorn_test::TempDir dir;
    const std::string in = dir.put("in.wav", tone_wave(4000));
    const std::string out = dir.put("out.mp3", OLD_CONTENT);
    ASSERT_EQ(chmod(out.c_str(), 0444), 0);
    Child c = spawn({"-S", in, out}, dir.file("err.txt"));
    EXPECT_EQ(c.wait_status(), 255);
    EXPECT_NE(read_text(dir.file("err.txt")).find("Can't init outfile"), std::string::npos);
    EXPECT_EQ(vorn_test::read_file(out), OLD_CONTENT);
}

// A full device fails the run with one message, whether it is named or is standard output.
TEST(Outputs, FullDeviceReportsOneWriteError) {
    vorn_test::TempDir dir;
    const std::string in = dir.put("in.wav", tone_wave(44100));
    for (const bool to_stdout : {false, true}) {
        SCOPED_TRACE(to_stdout ? "standard output" : "named device");
        const std::string err = dir.file("err.txt");
        int status;
        if (to_stdout) {
            const std::string line = std::string("'") + VORN_BINARY + "' -S '" + in + "' - > /dev/full 2> '" + err + "'";
            const int st = std::system(line.c_str());
            status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        } else {
            Child c = spawn({"-S", in, "/dev/full"}, err);
            status = c.wait_status();
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(count_of(read_text(err), "Error writing mp3 output"), 1u) << read_text(err);
    }
}

// A file-size limit fails the write like a full disk: no kill, no temporary file, the old file kept.
TEST(Outputs, FileSizeLimitIsAWriteError) {
    vorn_test::TempDir dir;
    const std::string in = dir.put("in.wav", tone_wave(10 * 44100));
    const std::string out = dir.put("out.mp3", OLD_CONTENT);
    const std::string err = dir.file("err.txt");
    // 16 blocks of 512 bytes: less than the encode of ten seconds at 128 kbps.
    const std::string line = "ulimit -f 16; '" + std::string(VORN_BINARY) + "' -S '" + in + "' '" + out + "' 2> '" + err + "'";
    const int st = std::system(line.c_str());
    ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    EXPECT_EQ(WEXITSTATUS(st), 1) << read_text(err);
    EXPECT_EQ(count_of(read_text(err), "Error writing mp3 output"), 1u) << read_text(err);
    EXPECT_EQ(vorn_test::read_file(out), OLD_CONTENT);
    EXPECT_TRUE(temporaries(dir.path).empty());
}

}  // namespace
