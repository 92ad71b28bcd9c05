// The files of a sheet read as one disc line: contents across file boundaries, seeking, the
// silence check of the lead-in, and files that break their planned length.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/cue.h"

namespace {

// Files held in memory; `short_by` makes a file end early, `fail_open` refuses to open one,
// `greedy` delivers more than asked.
struct FakeFiles {
    std::vector<std::vector<int32_t>> data;
    // Set to -1 while no file is open. fake_open expects that value, so a reader that opens the
    // next file without closing the last one fails the test.
    int open_file = -1;
    size_t at = 0;
    int opens = 0;
    int short_file = -1;
    size_t short_by = 0;
    int fail_open = -1;
    bool greedy = false;
};

int fake_open(void* c, int file, std::string* error) {
    FakeFiles* f = static_cast<FakeFiles*>(c);
    if (file == f->fail_open) {
        *error = "cannot open " + std::to_string(file);
        return -1;
    }
    EXPECT_EQ(f->open_file, -1) << "one file at a time";
    f->open_file = file;
    f->at = 0;
    f->opens++;
    return 0;
}

int fake_read(void* c, int32_t* l, int32_t* r, int max) {
    FakeFiles* f = static_cast<FakeFiles*>(c);
    const std::vector<int32_t>& d = f->data[static_cast<size_t>(f->open_file)];
    // The short file stops before its data does: 100 samples with short_by 30 end at 70, while the
    // plan still counts 100.
    size_t end = d.size() - (f->open_file == f->short_file ? f->short_by : 0);
    int n = 0;
    // A greedy read can store max + 1 samples, so the buffers need room for one more than was
    // asked.
    const int limit = f->greedy ? max + 1 : max;
    while (n < limit && f->at < end) {
        l[n] = d[f->at];
        // The right channel mirrors the left, which lets Disc::read notice channels that are
        // swapped or out of step.
        r[n] = -d[f->at];
        n++;
        f->at++;
    }
    return n;
}

void fake_close(void* c) { static_cast<FakeFiles*>(c)->open_file = -1; }

// Tests change files after construction, and the callbacks see it through the pointer given to
// cue_disc_open. A Disc must therefore stay where it was built.
struct Disc {
    FakeFiles files;
    CueSheet sheet;
    CuePlan plan;
    CueDiscReader reader;
    explicit Disc(std::vector<std::vector<int32_t>> data) {
        files.data = std::move(data);
        plan.total = 0;
        for (size_t i = 0; i < files.data.size(); i++) {
            std::string name = std::to_string(i);
            // Names run f0.wav, f1.wav and so on; the expected error messages quote them.
            name.insert(0, 1, 'f');
            name += ".wav";
            sheet.files.push_back({name, "", 1});
            // Each start is the total before its own file is added. Sizes 1000, 0, 3 and 2500 give
            // starts 0, 1000, 1000 and 1003 and a total of 3503, so an empty file shares its start
            // with the next.
            plan.file_start.push_back(plan.total);
            plan.total += static_cast<int64_t>(files.data[i].size());
        }
        cue_disc_open(&reader, &sheet, &plan, {&files, fake_open, fake_read, fake_close});
    }
    ~Disc() { cue_disc_close(&reader); }
    // Reads n samples in calls of at most `step`; the values of the left channel.
    std::vector<int32_t> read(int64_t n, int step, std::string* error) {
        std::vector<int32_t> out;
        // step must not exceed 1152, the size of these buffers.
        int32_t l[1152], r[1152];
        while (static_cast<int64_t>(out.size()) < n) {
            int64_t want = n - static_cast<int64_t>(out.size());
            int got = cue_disc_read(&reader, l, r, want < step ? static_cast<int>(want) : step, error);
            // End of disc and failure both stop the loop and keep what was read so far; callers
            // tell them apart by error.
            if (got <= 0) break;
            for (int i = 0; i < got; i++) {
                EXPECT_EQ(r[i], -l[i]);
                out.push_back(l[i]);
            }
        }
        return out;
    }
};

// Consecutive values make a sample equal its disc position, so a lost or repeated sample shows.
std::vector<int32_t> ramp(int32_t from, int n) {
    std::vector<int32_t> v;
    for (int i = 0; i < n; i++) v.push_back(from + i);
    return v;
}

TEST(CueDiscReader, FilesFormOneLine) {
    Disc d({ramp(0, 1000), {}, ramp(1000, 3), ramp(1003, 2500)});
    std::string error;
    // With step 7, a call starting at 994 reaches across the file boundary at 1000.
    for (int step : {1, 7, 1152}) {
        SCOPED_TRACE(step);
        ASSERT_EQ(cue_disc_seek(&d.reader, 0, &error), 0) << error;
        std::vector<int32_t> all = d.read(d.plan.total + 10, step, &error);
        EXPECT_EQ(all, ramp(0, 3503)) << error;
        int32_t l[4], r[4];
        EXPECT_EQ(cue_disc_read(&d.reader, l, r, 4, &error), 0);
    }
    // Seeking forward across files and back into an earlier one.
    ASSERT_EQ(cue_disc_seek(&d.reader, 1002, &error), 0) << error;
    // Sample 1002 is the last of the third file, so this read crosses into the fourth.
    EXPECT_EQ(d.read(5, 1152, &error), ramp(1002, 5));
    ASSERT_EQ(cue_disc_seek(&d.reader, 999, &error), 0) << error;
    // Crosses from the first file over the empty one into the third.
    EXPECT_EQ(d.read(3, 1152, &error), ramp(999, 3));
    ASSERT_EQ(cue_disc_seek(&d.reader, 3503, &error), 0) << error;
    // Seeking to the very end is allowed and yields nothing; one sample further is refused.
    EXPECT_TRUE(d.read(1, 1, &error).empty());
    EXPECT_NE(cue_disc_seek(&d.reader, 3504, &error), 0);
}

TEST(CueDiscReader, LeadInSilence) {
    std::vector<int32_t> a(600, 0), b(600, 0);
    // This puts the only non-zero sample of the first two files at disc position 1199.
    b[599] = 1;
    Disc d({a, b, ramp(5, 10)});
    std::string error;
    EXPECT_EQ(cue_disc_span_silent(&d.reader, 0, 1199, &error), 1);
    EXPECT_EQ(cue_disc_span_silent(&d.reader, 0, 1200, &error), 0);
    // The second number is a length: 100 + 1100 just takes in position 1199.
    EXPECT_EQ(cue_disc_span_silent(&d.reader, 100, 1100, &error), 0);
    EXPECT_EQ(cue_disc_span_silent(&d.reader, 1201, 5, &error), 0);
    // The disc holds 1210 samples, so this span lies outside it and is an error rather than
    // silence.
    EXPECT_EQ(cue_disc_span_silent(&d.reader, 1210, 5, &error), -1);
}

TEST(CueDiscReader, FilesThatBreakTheirLength) {
    {
        Disc d({ramp(0, 100), ramp(100, 100)});
        d.files.short_file = 1;
        d.files.short_by = 30;
        std::string error;
        // The 100 samples of the first file and the 70 present in the second arrive before the
        // error.
        EXPECT_EQ(d.read(200, 64, &error).size(), 170u);
        EXPECT_EQ(error, "\"f1.wav\" ends after 70 samples; it should hold 100");
    }
    {
        Disc d({ramp(0, 100), ramp(100, 100)});
        d.files.fail_open = 1;
        std::string error;
        EXPECT_EQ(d.read(200, 64, &error).size(), 100u);
        EXPECT_EQ(error, "cannot open 1");
    }
    {
        Disc d({ramp(0, 100)});
        d.files.greedy = true;
        std::string error;
        // Nothing of the oversized delivery is passed on, not even the 10 samples asked for.
        EXPECT_TRUE(d.read(50, 10, &error).empty());
        EXPECT_EQ(error, "the reader of \"f0.wav\" delivered more samples than asked for");
    }
}

}  // namespace
