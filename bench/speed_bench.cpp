// Speed of one file on 1, 2 and 4 threads, peak memory and start-up: the figures of the README.
//
// Input: two minutes of the corpus's music excerpts one after another (44.1 kHz stereo, looped),
// or, without the corpus, two minutes of the generated music-like test signal. Times are wall
// clock, the best of several runs (the machine is shared: the best run is the least disturbed
// one); CPU time sums all threads. The speed-up is given twice: best against best, and the median
// of each turn's own ratio, which a change in the machine's speed between turns moves less. A
// second table compares one thread with four on the same cores (see there). The program prints
// the tables; the Google Benchmark counters repeat the 1-thread figures.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/wait.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "encoder/vorn.h"
#include "tests/support/signals.h"

extern char** environ;

namespace {

constexpr int RATE = 44100;
constexpr int SECONDS = 120;
constexpr int RUNS = 7;  // per setting and thread count, taking turns

// A canonical 16-bit stereo 44.1 kHz WAVE file's samples (fmt then data), appended.
bool read_wav16(const std::string& path, std::vector<int32_t>& l, std::vector<int32_t>& r) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<unsigned char> b;
    unsigned char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) || std::memcmp(b.data() + 8, "WAVE", 4)) return false;
    size_t p = 12;
    bool fmt_ok = false;
    while (p + 8 <= b.size()) {
        const uint32_t size = b[p + 4] | b[p + 5] << 8 | b[p + 6] << 16 | uint32_t(b[p + 7]) << 24;
        const unsigned char* c = b.data() + p + 8;
        if (!std::memcmp(b.data() + p, "fmt ", 4) && size >= 16) {
            const int tag = c[0] | c[1] << 8, ch = c[2] | c[3] << 8, bits = c[14] | c[15] << 8;
            const uint32_t rate = c[4] | c[5] << 8 | c[6] << 16 | uint32_t(c[7]) << 24;
            fmt_ok = tag == 1 && ch == 2 && bits == 16 && rate == RATE;
        } else if (!std::memcmp(b.data() + p, "data", 4)) {
            if (!fmt_ok) return false;
            const size_t frames = std::min<size_t>(size, b.size() - p - 8) / 4;
            for (size_t i = 0; i < frames; ++i) {
                l.push_back(int32_t(int16_t(c[4 * i] | c[4 * i + 1] << 8)) * 65536);
                r.push_back(int32_t(int16_t(c[4 * i + 2] | c[4 * i + 3] << 8)) * 65536);
            }
            return true;
        }
        p += 8 + size + (size & 1);
    }
    return false;
}

// The two-minute input; its description goes to `what`.
void input(std::vector<int32_t>& l, std::vector<int32_t>& r, std::string& what) {
    static const char* const names[] = {"music_band_rock.wav", "music_piano_runs.wav", "real-bright-percussion.wav",
                                        "real-orchestra-wide-dense.wav", "real-sustained-tonal.wav"};
    std::vector<int32_t> cl, cr;
    for (const char* n : names) read_wav16(std::string("/work/shared/corpus/") + n, cl, cr);
    const size_t want = size_t(RATE) * SECONDS;
    if (cl.size() >= size_t(RATE) * 10) {
        what = "corpus music excerpts (rock band, piano, percussion, orchestra, sustained tones), looped";
        l.resize(want);
        r.resize(want);
        for (size_t i = 0; i < want; ++i) l[i] = cl[i % cl.size()], r[i] = cr[i % cr.size()];
    } else {
        what = "generated music-like signal (no corpus here)";
        vorn_test::music_signal(RATE, SECONDS, l, r);
    }
}

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

struct Setting {
    const char* name;
    void (*configure)(EncoderParams*);
};

const Setting SETTINGS[] = {
    {"CBR 128", [](EncoderParams* h) { enc_set_bitrate(h, 128); }},
    {"-V2", [](EncoderParams* h) { enc_set_vbr_mode(h, 4), enc_set_vbr_quality(h, 2); }},
    {"--abr 160", [](EncoderParams* h) { enc_set_vbr_mode(h, 3), enc_set_abr_bitrate(h, 160); }},
    {"--vbr-old -V2", [](EncoderParams* h) { enc_set_vbr_mode(h, 2), enc_set_vbr_quality(h, 2); }},
};

struct Timing {
    double wall = 1e9, cpu = 1e9;
    int64_t bytes = 0;
};

// One encode of the whole signal: its wall clock and CPU time (all threads), and its bytes.
Timing encode(const Setting& s, int threads, const std::vector<int32_t>& l, const std::vector<int32_t>& r) {
    Timing t;
    std::vector<unsigned char> out(147456);
    EncoderParams* h = enc_init();
    enc_set_find_replay_gain(h, 1);
    s.configure(h);
    enc_set_threads(h, threads);
    if (enc_init_params(h) != 0) {
        enc_close(h);
        return t;
    }
    const double c0 = cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    t.bytes = encode_whole_signal(h, l, r, out);
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    t.cpu = cpu_seconds() - c0;
    enc_close(h);
    return t;
}

// Writes the first `frames` samples of the input as a WAVE file.
bool write_wav(const std::string& path, const std::vector<int32_t>& l, const std::vector<int32_t>& r, uint32_t frames) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const uint32_t data = frames * 4;
    auto u32 = [&](uint32_t v) { for (int k = 0; k < 4; ++k) std::fputc(int(v >> (8 * k)) & 255, f); };
    auto u16 = [&](uint32_t v) { std::fputc(int(v) & 255, f), std::fputc(int(v >> 8) & 255, f); };
    std::fputs("RIFF", f), u32(36 + data), std::fputs("WAVEfmt ", f), u32(16), u16(1), u16(2), u32(RATE),
        u32(RATE * 4), u16(4), u16(16), std::fputs("data", f), u32(data);
    for (uint32_t i = 0; i < frames; ++i) u16(uint32_t(l[i % l.size()] >> 16)), u16(uint32_t(r[i % r.size()] >> 16));
    return std::fclose(f) == 0;
}

// The high-water mark of a running process's resident memory (VmHWM) in KiB; -1 when gone. The
// child's own figure: the rusage of a spawned child would start from this (large) process's.
long vm_hwm_kib(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (!std::strncmp(line, "VmHWM:", 6)) kib = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kib;
}

// Runs the program; returns its peak resident memory in MiB (sampled until it ends) and its wall time.
bool run_program(const std::vector<std::string>& args, double* peak_mib, double* wall) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const auto w0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    long peak = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return false;
        const long k = vm_hwm_kib(pid);
        if (k > peak) peak = k;
        usleep(200);
    }
    *wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    *peak_mib = double(peak) / 1024.0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_SpeedTable(benchmark::State& state) {
    std::vector<int32_t> l, r;
    std::string what;
    input(l, r, what);
    double load[1] = {0.0};
    const bool have_load = getloadavg(load, 1) == 1;
    std::printf("\nInput: %d s of %s, 44.1 kHz stereo; best of %d runs, wall clock (CPU = all threads)\n", SECONDS,
                what.c_str(), RUNS);
    if (have_load) std::printf("Machine load (1-minute average) at the start: %.1f on %ld processors\n", load[0],
                               sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-14s %8s %10s %9s %9s %8s %9s\n", "setting", "threads", "x realtime", "speed-up", "(median)",
                "CPU s", "kbps");
    double first_realtime = 0.0;
    for (auto _ : state) {
        for (const Setting& s : SETTINGS) {
            // The thread counts take turns, so that a change in the machine's load between runs
            // does not fall on one of them alone.
            const int counts[3] = {1, 2, 4};
            Timing best[3];
            double ratio[3][RUNS];  // per turn: the 1-thread time over this count's
            for (int run = 0; run < RUNS; ++run) {
                double wall[3];
                for (int k = 0; k < 3; ++k) {
                    const Timing t = encode(s, counts[k], l, r);
                    wall[k] = t.wall;
                    best[k].wall = std::min(best[k].wall, t.wall);
                    best[k].cpu = std::min(best[k].cpu, t.cpu);
                    best[k].bytes = t.bytes;
                }
                for (int k = 0; k < 3; ++k) ratio[k][run] = wall[0] / wall[k];
            }
            double one = 0.0;
            for (int k = 0; k < 3; ++k) {
                const int threads = counts[k];
                const Timing& t = best[k];
                const double realtime = SECONDS / t.wall;
                if (threads == 1) one = realtime;
                if (first_realtime == 0.0) first_realtime = realtime;
                std::sort(ratio[k], ratio[k] + RUNS);
                std::printf("%-14s %8d %10.1f %8.2fx %8.2fx %8.2f %9.1f\n", s.name, threads, realtime, realtime / one,
                            ratio[k][RUNS / 2], t.cpu, double(t.bytes) * 8.0 / SECONDS / 1000.0);
            }
        }
    }
    state.counters["cbr128_1thread_x_realtime"] = first_realtime;

    // Paired speed-up on the same cores: short pieces on four threads held to four cores, and on
    // one thread held to one of those four (each in turn), back to back, the order alternating.
    // The virtual cores of a shared machine need not run at one speed; this compares one thread
    // with four on the same cores, where the table above may set a fast core against slow ones.
    constexpr int PIECES = 12, ROUNDS = 3;
    const size_t piece_len = l.size() / PIECES;
    std::vector<std::vector<int32_t>> pl(PIECES), pr(PIECES);
    for (int k = 0; k < PIECES; ++k) {
        pl[k].assign(l.begin() + long(k * piece_len), l.begin() + long((k + 1) * piece_len));
        pr[k].assign(r.begin() + long(k * piece_len), r.begin() + long((k + 1) * piece_len));
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    const int sets = int(cpus.size()) / 4;
    const auto hold = [&](int set, int only) {
        cpu_set_t m;
        CPU_ZERO(&m);
        for (int j = 0; j < 4; ++j)
            if (only < 0 || only == j) CPU_SET(cpus[size_t(4 * set + j)], &m);
        sched_setaffinity(0, sizeof m, &m);  // threads started after this inherit it
    };
    if (sets > 0) {
        std::printf("\nSame cores: %d pieces of %d s, %d rounds, the sets of four cores taking turns (%d sets);\n"
                    "4-thread speed-up over one thread on one of the same four cores\n",
                    PIECES, SECONDS / PIECES, ROUNDS, sets);
        std::printf("%-14s %8s %8s %8s %8s\n", "setting", "lowest", "quarter", "median", "3 quart");
        for (const Setting& s : SETTINGS) {
            std::vector<double> ratios;
            for (int round = 0; round < ROUNDS; ++round)
                for (int k = 0; k < PIECES; ++k) {
                    const int n = round * PIECES + k;
                    const int set = n % sets, core = (n / sets) % 4;
                    const bool one_first = n % 2 == 0;
                    double w[2];
                    for (int i = 0; i < 2; ++i) {
                        const bool one = (i == 0) == one_first;
                        hold(set, one ? core : -1);
                        w[one ? 0 : 1] = encode(s, one ? 1 : 4, pl[k], pr[k]).wall;
                    }
                    ratios.push_back(w[0] / w[1]);
                }
            sched_setaffinity(0, sizeof allowed, &allowed);
            std::sort(ratios.begin(), ratios.end());
            const size_t n = ratios.size();
            std::printf("%-14s %7.2fx %7.2fx %7.2fx %7.2fx\n", s.name, ratios[0], ratios[n / 4], ratios[n / 2],
                        ratios[3 * n / 4]);
        }
    }

    // Library start-up: a handle made, resolved and closed.
    double startup = 1e9;
    for (int i = 0; i < 20; ++i) {
        const auto w0 = std::chrono::steady_clock::now();
        EncoderParams* h = enc_init();
        enc_set_find_replay_gain(h, 1);
        enc_init_params(h);
        enc_close(h);
        const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
        if (w < startup) startup = w;
    }
    std::printf("\nLibrary start-up (enc_init + enc_init_params + enc_close): %.2f ms\n", startup * 1000.0);

#ifdef VORN_BINARY
    // The program itself: peak memory on a 30 s and a 120 s file (constant in length), and the
    // whole run on a tenth of a second.
    char dir[] = "/tmp/vorn_speed_XXXXXX";
    if (mkdtemp(dir)) {
        const std::string d = dir;
        const bool ok = write_wav(d + "/30.wav", l, r, 30 * RATE) && write_wav(d + "/120.wav", l, r, 120 * RATE) &&
                        write_wav(d + "/tiny.wav", l, r, RATE / 10);
        for (const char* opt : {"-b128", "-V2"})
            for (const char* len : {"30", "120"}) {
                double peak = 0, wall = 0;
                if (ok && run_program({VORN_BINARY, "--quiet", "--threads", "4", opt, d + "/" + len + ".wav",
                                       d + "/out.mp3"},
                                      &peak, &wall))
                    std::printf("Peak memory, %s, %s s input, 4 threads: %.1f MiB\n", opt, len, peak);
            }
        double best = 1e9;
        for (int i = 0; i < 10; ++i) {
            double peak = 0, wall = 0;
            if (ok && run_program({VORN_BINARY, "--quiet", "--threads", "1", "-t", d + "/tiny.wav", d + "/out.mp3"},
                                  &peak, &wall) &&
                wall < best)
                best = wall;
        }
        std::printf("Whole program on a 0.1 s file, one thread (process start-up, resolution, 4 frames, exit): %.2f ms\n",
                    best * 1000.0);
        for (const char* f : {"/30.wav", "/120.wav", "/tiny.wav", "/out.mp3"}) std::remove((d + f).c_str());
        rmdir(dir);
    }
#endif
    std::fflush(stdout);
}
BENCHMARK(BM_SpeedTable)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
