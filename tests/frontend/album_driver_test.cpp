// The program's gapless figures in the ID3v2 tag, run as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/decode.h"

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

}  // namespace
