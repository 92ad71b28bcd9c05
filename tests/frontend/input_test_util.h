// Shared scaffolding of the input reader tests: a fresh handle and options per test, capture of
// the messages on standard error, and reading a whole input.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "encoder/vorn.h"
#include "frontend/console.h"
#include "frontend/frontend.h"
#include "frontend/pcm_input.h"
#include "tests/support/wav_writer.h"

namespace vorn_test {

// Collects what is written to file descriptor 2 between construction and text().
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(2);
        if (file_) dup2(fileno(file_), 2);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        std::string out;
        if (!file_) return out;
        std::rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
    }
    FILE* file_ = nullptr;
    int saved_ = -1;
};

struct Delivered {
    std::vector<int32_t> ch[2];
    int last = 0;  // the result that ended the reading (0 end, negative error)
    int calls = 0;
};

inline Delivered read_all_int(InputSource* in, EncoderParams* h, int max_calls = 100000) {
    Delivered d;
    static int32_t buf[2][INPUT_FRAME_MAX];
    for (;;) {
        int r = read_samples_int(in, h, buf);
        ++d.calls;
        if (r <= 0 || d.calls > max_calls) {
            d.last = r;
            return d;
        }
        for (int c = 0; c < 2; ++c) d.ch[c].insert(d.ch[c].end(), buf[c], buf[c] + r);
    }
}

inline Delivered read_all_short(InputSource* in, EncoderParams* h) {
    Delivered d;
    static int16_t buf[2][INPUT_FRAME_MAX];
    for (;;) {
        int r = read_samples_short(in, h, buf);
        ++d.calls;
        if (r <= 0) {
            d.last = r;
            return d;
        }
        for (int c = 0; c < 2; ++c) d.ch[c].insert(d.ch[c].end(), buf[c], buf[c] + r);
    }
}

// A fresh encoder handle and default front-end options for every test.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);  // writers feeding a reader that gave up must not kill the test
        frontend_options_defaults(&opt);
        input_source_init(&in, &opt);
        console_open();
        h = enc_init();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        close_input(&in);
        enc_close(h);
        frontend_options_defaults(&opt);
    }
    // open_input as the driver does it, followed by the resolution that reading needs. Like a
    // gapless sequence, later files on the same handle keep the first file's resolution.
    int open(const std::string& path) {
        int r = open_input(&in, h, path.c_str());
        if (r == 1 && enc_get_frame_samples(h) == 0) {
            EXPECT_EQ(enc_init_params(h), 0);
        }
        return r;
    }
    // Opens, capturing the messages.
    int open_capturing(const std::string& path, std::string* messages) {
        StderrCapture cap;
        int r = open(path);
        *messages = cap.text();
        return r;
    }
    EncoderParams* h = nullptr;
    FrontEndOptions opt{};
    // The reader under test, working with opt; zeroed, so that the tear-down of a test skipped
    // before SetUp has nothing to close.
    InputSource in{};
    TempDir dir;
};

}  // namespace vorn_test
