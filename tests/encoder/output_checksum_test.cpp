// Recorded output of a table of settings: the stream bytes and the Info frame must stay exactly
// as they are, for any worker count and on every SIMD path the processor has. A change that
// moves a checksum changes what users get; it has to be deliberate and shown to be harmless.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "analysis/cpu_features.h"
#include "encoder/vorn.h"
#include "quantize/pow34.h"
#include "tests/support/signals.h"

#ifdef VORN_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

// Encodes one synthetic signal under a table of settings and compares a 64-bit hash of the output
// with the value recorded for each row. The parameterized test takes one row through the available
// SIMD paths and several worker settings, while two plain tests compare one thread with three
// directly and need no recorded value. The hash is chained: each call starts from the sum of the
// one before, so hashing the output piece by piece equals hashing it in one go. The SIMD limit and
// the OpenMP thread count live outside the encoder handle, so the parameterized test restores both
// through a guard object.
uint64_t fnv1a(uint64_t h, const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The byte goes in before the multiplication. Swapping the two steps would give a
        // different hash and invalidate the whole table.
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

// Rows are filled by position, so reordering these fields means rewriting the table entries too.
struct Row {
    const char* name;
    // Used twice: to generate the test signal and as the encoder's input rate, so the two cannot
    // drift apart.
    int rate;
    int channels;
    // Runs after the common setters and before enc_init_params, so a row can override the common
    // settings.
    std::function<void(EncoderParams*)> configure;
    uint64_t checksum;
};

// workers > 0: the handle's own setting; workers < 0: the handle's default, with the OpenMP
// runtime's count set to -workers (as OMP_NUM_THREADS would).
void set_workers(EncoderParams* h, int workers) {
    // Returns without touching the OpenMP count, which may still hold the value of an earlier
    // negative case.
    if (workers > 0) {
        enc_set_threads(h, workers);
        return;
    }
#ifdef VORN_HAVE_OPENMP
    // For example, -4 sets a count of 4. Zero must not be passed, as OpenMP needs a positive
    // count. In a build without OpenMP a negative value changes nothing, so -1 and -4 then encode
    // with the same defaults.
    omp_set_num_threads(-workers);
#endif
}

// Whole stream with its finished Info frame, hashed; the intake is fed `chunk` samples at a time.
uint64_t encode_checksum(const Row& row, int workers, int chunk = 1000, int* radio_gain = nullptr) {
    std::vector<int32_t> l, r;
    vorn_test::music_signal(row.rate, 2.5, l, r);
    EncoderParams* h = enc_init();
    EXPECT_NE(h, nullptr);
    // A gtest ASSERT needs a function returning void, so this one records the failure and leaves
    // by hand.
    if (!h) return 0;
    enc_set_input_rate(h, row.rate);
    enc_set_input_channels(h, row.channels);
    enc_set_find_replay_gain(h, 1);
    row.configure(h);
    set_workers(h, workers);
    EXPECT_EQ(enc_init_params(h), 0);
    // One buffer serves every call. Only the first `got` bytes are fresh after each, so only those
    // are hashed.
    std::vector<unsigned char> out(1 << 20);
    uint64_t sum = 0xcbf29ce484222325ull;
    for (size_t pos = 0; pos < l.size(); pos += chunk) {
        // The last piece takes what is left: 2500 samples with a chunk of 1000 give pieces of
        // 1000, 1000 and 500.
        const int n = static_cast<int>(l.size() - pos < size_t(chunk) ? l.size() - pos : size_t(chunk));
        // Both channels are generated even for mono rows, but mono passes a null right channel.
        const int got = enc_encode_buffer_int(h, l.data() + pos, row.channels > 1 ? r.data() + pos : nullptr, n,
                                              out.data(), static_cast<int>(out.size()));
        EXPECT_GE(got, 0);
        // A negative result is an error code. Cast to size_t it would become a huge length, so the
        // loop stops before hashing; the handle is still flushed and closed below.
        if (got < 0) break;
        sum = fnv1a(sum, out.data(), size_t(got));
    }
    // The flush must come before the Info frame is fetched, so that the frame belongs to the
    // finished stream.
    const int got = enc_encode_flush(h, out.data(), static_cast<int>(out.size()));
    EXPECT_GE(got, 0);
    if (got > 0) sum = fnv1a(sum, out.data(), size_t(got));
    unsigned char info[4096];
    const size_t info_len = enc_get_info_frame(h, info, sizeof info);
    // Continues from the stream's sum, so one number covers both, and a change in either one moves
    // the checksum.
    sum = fnv1a(sum, info, info_len);
    // Read before enc_close, because the handle is gone afterwards.
    if (radio_gain) *radio_gain = enc_get_radio_gain(h);
    enc_close(h);
    return sum;
}

const std::vector<Row>& rows() {
    // Built once, on the first call, and kept for the rest of the run, so references to its rows
    // stay valid. Position matters: the ReplayGain test picks its row by index.
    static const std::vector<Row> table = {
        {"cbr32", 44100, 2, [](EncoderParams* h) { enc_set_bitrate(h, 32); }, 0xb08928ce60890054ull},
        {"cbr128", 44100, 2, [](EncoderParams* h) { enc_set_bitrate(h, 128); }, 0x5f4060699c47f0ccull},
        {"cbr128_q0", 44100, 2,
         [](EncoderParams* h) {
             enc_set_bitrate(h, 128);
             // The only row that sets a quality level. It otherwise matches cbr128, so a change in
             // this checksum alone points to code that depends on quality.
             enc_set_quality(h, 0);
         },
         0x1fbc5cf5c3bbbedbull},
        {"cbr320", 44100, 2, [](EncoderParams* h) { enc_set_bitrate(h, 320); }, 0xcc201aa7134ae432ull},
        {"abr160", 44100, 2,
         [](EncoderParams* h) {
             enc_set_vbr_mode(h, 3);
             enc_set_abr_bitrate(h, 160);
         },
         0x0e984da5b4861d77ull},
        {"v0", 44100, 2,
         [](EncoderParams* h) {
             enc_set_vbr_mode(h, 4);
             enc_set_vbr_quality(h, 0);
         },
         0x06836332f33d2f47ull},
        {"v2", 44100, 2,
         [](EncoderParams* h) {
             enc_set_vbr_mode(h, 4);
             enc_set_vbr_quality(h, 2);
         },
         0x5daa837f058fb2acull},
        {"v5", 44100, 2,
         [](EncoderParams* h) {
             enc_set_vbr_mode(h, 4);
             enc_set_vbr_quality(h, 5);
         },
         0xf75e00d75a8df034ull},
        {"v9", 44100, 2,
         [](EncoderParams* h) {
             enc_set_vbr_mode(h, 4);
             enc_set_vbr_quality(h, 9);
         },
         0x5c4b5e149993d808ull},
        {"vbr_old_v4", 44100, 2,
         [](EncoderParams* h) {
             enc_set_vbr_mode(h, 2);
             enc_set_vbr_quality(h, 4);
         },
         0xe1080046fcf5537dull},
        {"mono_cbr64", 44100, 1, [](EncoderParams* h) { enc_set_bitrate(h, 64); }, 0xcfdb9a70217d851cull},
        {"mono_v2", 44100, 1,
         [](EncoderParams* h) {
             enc_set_vbr_mode(h, 4);
             enc_set_vbr_quality(h, 2);
         },
         0x0163bc3a00f5b9c4ull},
        {"resampled_22k_cbr64", 44100, 2,
         [](EncoderParams* h) {
             // Half the input rate, so this row takes the signal through the resampler.
             enc_set_output_rate(h, 22050);
             enc_set_bitrate(h, 64);
         },
         0x34559b3f7a2cc358ull},
        {"resampled_48k_to_44k_v2", 48000, 2,
         [](EncoderParams* h) {
             // The ratio is 147 to 160 here, not a simple halving as in the 22050 Hz row.
             enc_set_output_rate(h, 44100);
             enc_set_vbr_mode(h, 4);
             enc_set_vbr_quality(h, 2);
         },
         0x3e355903ae7c565dull},
        {"rate32k_cbr128", 32000, 2, [](EncoderParams* h) { enc_set_bitrate(h, 128); }, 0x9a8793cb2c87739bull},
        {"rate48k_v2", 48000, 2,
         [](EncoderParams* h) {
             enc_set_vbr_mode(h, 4);
             enc_set_vbr_quality(h, 2);
         },
         0x4dd5c0bffc2de13aull},
        {"rate48k_abr128", 48000, 2,
         [](EncoderParams* h) {
             enc_set_vbr_mode(h, 3);
             enc_set_abr_bitrate(h, 128);
         },
         0xd38ae4eab6eb0cc5ull},
    };
    return table;
}

struct Path {
    const char* name;
    int bits;  // CpuFeatures the selection may use
    // False when the processor lacks the instructions. The test then skips the path instead of
    // failing.
    bool available;
};

std::vector<Path> paths() {
    std::vector<Path> p = {{"baseline", 0, true}};
#ifdef VORN_HAVE_X86_KERNELS
    // Each entry also includes the bits of the one before it, so a wider path can still use the
    // narrower kernels.
    p.push_back({"sse2", CPU_SSE | CPU_SSE2, true});
    p.push_back({"avx2", CPU_SSE | CPU_SSE2 | CPU_AVX2, cpu_has_avx2() != 0});
    p.push_back({"avx512", CPU_SSE | CPU_SSE2 | CPU_AVX2 | CPU_AVX512F, cpu_has_avx512f() != 0});
#endif
    return p;
}

// Puts the process-wide settings back when it goes out of scope, even if a test returns early, so
// later tests do not inherit a limited path or a changed thread count.
struct RestoreDefaults {
#ifdef VORN_HAVE_OPENMP
    // Read at construction, so the object has to exist before anything changes the count.
    int saved = omp_get_max_threads();
#endif
    ~RestoreDefaults() {
        // All bits set, so no path is excluded.
        simd_limit_paths(~0);
#ifdef VORN_HAVE_OPENMP
        omp_set_num_threads(saved);
#endif
    }
};

// The parameter is an index into rows(), not the row itself.
class OutputChecksum : public ::testing::TestWithParam<size_t> {};

// Six worker settings on each path must all give the same recorded number, so with four paths a
// row is encoded 24 times.
TEST_P(OutputChecksum, SameBytesForEveryWorkerCountAndSimdPath) {
    const Row& row = rows()[GetParam()];
    RestoreDefaults restore;
    for (const Path& path : paths()) {
        if (!path.available) continue;
        // Set before encode_checksum creates its handle, so the whole encode, set-up included,
        // runs under the limit.
        simd_limit_paths(path.bits);
        for (int workers : {1, 2, 3, 4, -1, -4}) {
            const uint64_t got = encode_checksum(row, workers);
            // The worker count is printed before std::hex and so stays decimal. The new hash
            // follows in hex, the form used in the table.
            EXPECT_EQ(got, row.checksum) << row.name << " on " << path.name << " with " << workers
                                         << " workers: 0x" << std::hex << got;
        }
    }
}

// The ReplayGain analysis runs on the worker in the pieces the intake made; pieces of any size
// give the same stream, Info frame and gain as on one thread.
TEST(OutputChecksum, ReplayGainOnTheWorkerKeepsTheIntakePieces) {
    // Fixed by index: inserting a row before it in the table would change which settings this test
    // uses.
    const Row& row = rows()[1];  // CBR 128
    // From single samples to more than four frames of 1152 at once, with exactly one frame in
    // between.
    for (int chunk : {1, 7, 1152, 5000}) {
        int gain1 = 0, gain3 = 0;
        const uint64_t one = encode_checksum(row, 1, chunk, &gain1);
        const uint64_t three = encode_checksum(row, 3, chunk, &gain3);
        EXPECT_EQ(one, three) << "pieces of " << chunk;
        EXPECT_EQ(gain1, gain3) << "pieces of " << chunk;
        // Two zero gains would also be equal, so this shows that the analysis really produced a
        // value.
        EXPECT_NE(gain1, 0);
    }
}

// A gapless sequence: the frames still in the pipeline at the end of each file are coded by its
// flush, so every file gets the same bytes with a worker as without.
TEST(OutputChecksum, GaplessFilesGetTheSameBytesWithAWorker) {
    std::vector<int32_t> l, r;
    vorn_test::music_signal(44100, 1.3, l, r);
    // Indexed by pass, then by file: pass 0 uses one thread and pass 1 three.
    std::vector<std::vector<unsigned char>> files[2];
    for (int pass = 0; pass < 2; ++pass) {
        EncoderParams* h = enc_init();
        ASSERT_NE(h, nullptr);
        enc_set_vbr_mode(h, 4);
        enc_set_vbr_quality(h, 2);
        enc_set_find_replay_gain(h, 1);
        enc_set_nogap_total(h, 3);
        enc_set_threads(h, pass == 0 ? 1 : 3);
        ASSERT_EQ(enc_init_params(h), 0);
        std::vector<unsigned char> out(1 << 20);
        for (int file = 0; file < 3; ++file) {
            // The first file follows enc_init_params directly; each later one starts a new
            // bitstream on the same handle.
            if (file > 0) {
                ASSERT_EQ(enc_init_bitstream(h), 0);
            }
            std::vector<unsigned char> bytes;
            // The files are 0, 4000 and 8000 samples shorter than the signal. The signal must be
            // longer than 8000 samples, or the unsigned subtraction would wrap.
            const size_t n = l.size() - 4000 * file;  // files of different lengths
            for (size_t pos = 0; pos < n; pos += 777) {
                const int k = int(std::min<size_t>(777, n - pos));
                const int got = enc_encode_buffer_int(h, l.data() + pos, r.data() + pos, k, out.data(), int(out.size()));
                ASSERT_GE(got, 0);
                bytes.insert(bytes.end(), out.begin(), out.begin() + got);
            }
            // The first two files end with the gapless flush so that the handle can go on to the
            // next. Only the last gets the full flush.
            const int got = file < 2 ? enc_encode_flush_nogap(h, out.data(), int(out.size()))
                                     : enc_encode_flush(h, out.data(), int(out.size()));
            ASSERT_GE(got, 0);
            bytes.insert(bytes.end(), out.begin(), out.begin() + got);
            files[pass].push_back(bytes);
        }
        enc_close(h);
    }
    for (int file = 0; file < 3; ++file) {
        // Guards against two empty or nearly empty files passing as equal.
        EXPECT_GT(files[0][file].size(), 1000u);
        // Compared as a plain bool so that a failure does not print both byte vectors.
        EXPECT_TRUE(files[0][file] == files[1][file]) << "file " << file;
    }
}

// Row names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, OutputChecksum, ::testing::Range(size_t{0}, rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) { return std::string(rows()[i.param].name); });

}  // namespace
