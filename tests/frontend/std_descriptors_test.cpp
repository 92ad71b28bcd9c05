// Runs with closed standard descriptors: a file opened later must not take a closed descriptor's
// number, so console text never lands in the output, and a closed standard output or input still
// fails as it did.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/frontend/program_run.h"

using namespace vorn_test;

namespace {

constexpr int SAMPLES = 22050;

bool contains(const Bytes& b, const std::string& text) {
    return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
}

class ClosedDescriptors : public ProgramTest {
protected:
    void SetUp() override {
        std::vector<int16_t> pcm;
        for (int i = 0; i < SAMPLES; ++i) {
            const auto v = int16_t(7000 * std::sin(i * 0.031));
            pcm.push_back(v);
            pcm.push_back(v);
        }
        write_file(path("in.wav"), wave16(pcm, 2, 44100));
        ASSERT_EQ(run("VORN -S in.wav plain.mp3").status, 0);
    }

    // No console text in the file: the words every verbose run prints.
    void expect_no_console_text(const std::string& name) {
        const Bytes out = bytes(name);
        ASSERT_FALSE(out.empty());
        for (const char* text : {"VORN 3.", "Encoding", "ReplayGain", "input:", "Frame", "skipping"})
            EXPECT_FALSE(contains(out, text)) << text;
    }
};

TEST_F(ClosedDescriptors, EncodedOutputHoldsOnlyTheStream) {
    const char* commands[] = {
        "VORN --verbose - out.mp3 < in.wav 2>&-",
        "VORN --verbose in.wav out.mp3 2>&-",
        "VORN --verbose in.wav out.mp3 <&- >&- 2>&-",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        std::remove(path("out.mp3").c_str());
        ProgramResult r = run(command);
        EXPECT_EQ(r.status, 0);
        expect_no_console_text("out.mp3");
        const Decoded d = decode_mp3_file(path("out.mp3"), true);
        EXPECT_TRUE(d.ok);
        EXPECT_EQ(d.errors, 0);
        EXPECT_EQ(d.frames_per_channel(), size_t(SAMPLES));
    }
}

TEST_F(ClosedDescriptors, DecodedOutputHoldsOnlyTheWave) {
    const char* commands[] = {
        "VORN --decode --verbose plain.mp3 out.wav 2>&-",
        "VORN --decode --verbose --mp3input - out.wav < plain.mp3 2>&-",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        std::remove(path("out.wav").c_str());
        ProgramResult r = run(command);
        EXPECT_EQ(r.status, 0);
        expect_no_console_text("out.wav");
        // Exactly a 44-byte header and the samples it announces.
        const Bytes out = bytes("out.wav");
        ASSERT_GE(out.size(), 44u);
        const uint32_t data = uint32_t(out[40]) | uint32_t(out[41]) << 8 | uint32_t(out[42]) << 16 |
                              uint32_t(out[43]) << 24;
        EXPECT_EQ(data, uint32_t(SAMPLES * 4));
        EXPECT_EQ(out.size(), 44u + data);
    }
}

// A closed standard output or input stays unusable: the run fails instead of succeeding into the
// null device.
TEST_F(ClosedDescriptors, ClosedStandardStreamsStillFail) {
    ProgramResult r = run("VORN in.wav - >&-");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("Error writing mp3 output"), std::string::npos) << r.err;

    r = run("VORN - out.mp3 <&-");
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_NE(r.err.find("Can't init infile '-'"), std::string::npos) << r.err;
    EXPECT_FALSE(exists("out.mp3"));
}

}  // namespace
