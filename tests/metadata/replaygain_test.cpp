/*
 * Checks a ReplayGain analysis at three levels: the library calls on synthetic signals, the
 * encoder that feeds them, and the built program run through a shell. A slow double-precision
 * model written here filters a signal, sorts its window levels into a histogram and reads off the
 * gain that the library should report. Tests of the library go in a fixed order: rg_init prepares
 * a block, rg_analyze fills it, and rg_title_gain or rg_finish reads the result and clears it, so
 * state has to be compared before the gain is asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <algorithm>
#include <vector>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "analysis/cpu_features.h"
#include "encoder/params.h"
#include "encoder/state.h"
#include "metadata/replaygain.h"

namespace {

// The published equal-loudness coefficients as the reference analysis states them (double precision,
// newest tap first, feedback subtracted), independent of the library's table layout.
struct ReferenceRow {
    int rate;
    double yule_b[11];  // b0 .. b10
    // a0 is taken as 1 and left out, so index 0 holds a1; the filter loop reads a[k - 1] for that
    // reason.
    double yule_a[10];  // a1 .. a10
    double butter_b[3];
    double butter_a[2];
};

// The order matters for the second row: two tests take kReference[1] as the 44.1 kHz row without
// searching for it.
const ReferenceRow kReference[] = {
    {48000,
     {0.03857599435200, -0.02160367184185, -0.00123395316851, -0.00009291677959, -0.01655260341619, 0.02161526843274, -0.02074045215285, 0.00594298065125, 0.00306428023191, 0.00012025322027, 0.00288463683916},
     {-3.84664617118067, 7.81501653005538, -11.34170355132042, 13.05504219327545, -12.28759895145294, 9.48293806319790, -5.87257861775999, 2.75465861874613, -0.86984376593551, 0.13919314567432},
     {0.98621192462708, -1.97242384925416, 0.98621192462708},
     {-1.97223372919527, 0.97261396931306}},
    {44100,
     {0.05418656406430, -0.02911007808948, -0.00848709379851, -0.00851165645469, -0.00834990904936, 0.02245293253339, -0.02596338512915, 0.01624864962975, -0.00240879051584, 0.00674613682247, -0.00187763777362},
     {-3.47845948550071, 6.36317777566148, -8.54751527471874, 9.47693607801280, -8.81498681370155, 6.85401540936998, -4.39470996079559, 2.19611684890774, -0.75104302451432, 0.13149317958808},
     {0.98500175787242, -1.97000351574484, 0.98500175787242},
     {-1.96977855582618, 0.97022847566350}},
    {32000,
     {0.15457299681924, -0.09331049056315, -0.06247880153653, 0.02163541888798, -0.05588393329856, 0.04781476674921, 0.00222312597743, 0.03174092540049, -0.01390589421898, 0.00651420667831, -0.00881362733839},
     {-2.37898834973084, 2.84868151156327, -2.64577170229825, 2.23697657451713, -1.67148153367602, 1.00595954808547, -0.45953458054983, 0.16378164858596, -0.05032077717131, 0.02347897407020},
     {0.97938932735214, -1.95877865470428, 0.97938932735214},
     {-1.95835380975398, 0.95920349965459}},
    {24000,
     {0.30296907319327, -0.22613988682123, -0.08587323730772, 0.03282930172664, -0.00915702933434, -0.02364141202522, -0.00584456039913, 0.06276101321749, -0.00000828086748, 0.00205861885564, -0.02950134983287},
     {-1.61273165137247, 1.07977492259970, -0.25656257754070, -0.16276719120440, -0.22638893773906, 0.39120800788284, -0.22138138954925, 0.04500235387352, 0.02005851806501, 0.00302439095741},
     {0.97531843204928, -1.95063686409857, 0.97531843204928},
     {-1.95002759149878, 0.95124613669835}},
    {22050,
     {0.33642304856132, -0.25572241425570, -0.11828570177555, 0.11921148675203, -0.07834489609479, -0.00469977914380, -0.00589500224440, 0.05724228140351, 0.00832043980773, -0.01635381384540, -0.01760176568150},
     {-1.49858979367799, 0.87350271418188, 0.12205022308084, -0.80774944671438, 0.47854794562326, -0.12453458140019, -0.04067510197014, 0.08333755284107, -0.04237348025746, 0.02977207319925},
     {0.97316523498161, -1.94633046996323, 0.97316523498161},
     {-1.94561023566527, 0.94705070426118}},
    {16000,
     {0.44915256608450, -0.14351757464547, -0.22784394429749, -0.01419140100551, 0.04078262797139, -0.12398163381748, 0.04097565135648, 0.10478503600251, -0.01863887810927, -0.03193428438915, 0.00541907748707},
     {-0.62820619233671, 0.29661783706366, -0.37256372942400, 0.00213767857124, -0.42029820170918, 0.22199650564824, 0.00613424350682, 0.06747620744683, 0.05784820375801, 0.03222754072173},
     {0.96454515552826, -1.92909031105652, 0.96454515552826},
     {-1.92783286977036, 0.93034775234268}},
    {12000,
     {0.56619470757641, -0.75464456939302, 0.16242137742230, 0.16744243493672, -0.18901604199609, 0.30931782841830, -0.27562961986224, 0.00647310677246, 0.08647503780351, -0.03788984554840, -0.00588215443421},
     {-1.04800335126349, 0.29156311971249, -0.26806001042947, 0.00819999645858, 0.45054734505008, -0.33032403314006, 0.06739368333110, -0.04784254229033, 0.01639907836189, 0.01807364323573},
     {0.96009142950541, -1.92018285901082, 0.96009142950541},
     {-1.91858953033784, 0.92177618768381}},
    {11025,
     {0.58100494960553, -0.53174909058578, -0.14289799034253, 0.17520704835522, 0.02377945217615, 0.15558449135573, -0.25344790059353, 0.01628462406333, 0.06920467763959, -0.03721611395801, -0.00749618797172},
     {-0.51035327095184, -0.31863563325245, -0.20256413484477, 0.14728154134330, 0.38952639978999, -0.23313271880868, -0.05246019024463, -0.02505961724053, 0.02442357316099, 0.01818801111503},
     {0.95856916599601, -1.91713833199203, 0.95856916599601},
     {-1.91542108074780, 0.91885558323625}},
    {8000,
     {0.53648789255105, -0.42163034350696, -0.00275953611929, 0.04267842219415, -0.10214864179676, 0.14590772289388, -0.02459864859345, -0.11202315195388, -0.04060034127000, 0.04788665548180, -0.02217936801134},
     {-0.25049871956020, -0.43193942311114, -0.03424681017675, -0.04678328784242, 0.26408300200955, 0.15113130533216, -0.17556493366449, -0.18823009262115, 0.05477720428674, 0.04704409688120},
     {0.94597685600279, -1.89195371200558, 0.94597685600279},
     {-1.88903307939452, 0.89487434461664}},
};

// Direct-form recursive filter: y[n] is the weighted sum of the current and past inputs minus the
// weighted past outputs. x and y must be different vectors, because y is cleared before x is read.
void reference_filter(const double* b, const double* a, int order, const std::vector<double>& x, std::vector<double>& y) {
    y.assign(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); n++) {
        double acc = 0.0;
        // The bound k <= n treats samples before the start as zero, so a run begins with empty
        // history and nothing is read in front of the vectors.
        for (int k = 0; k <= order && static_cast<size_t>(k) <= n; k++) acc += b[k] * x[n - k];
        for (int k = 1; k <= order && static_cast<size_t>(k) <= n; k++) acc -= a[k - 1] * y[n - k];
        y[n] = acc;
    }
}

// Title gain of a stereo signal by the reference method, all in double precision.
double reference_gain(const ReferenceRow& row, const std::vector<float>& left, const std::vector<float>& right) {
    // Both channels must have the same length; the window loop below is bounded by the left one
    // alone.
    std::vector<double> out[2];
    const std::vector<float>* in[2] = {&left, &right};
    for (int ch = 0; ch < 2; ch++) {
        std::vector<double> x(in[ch]->begin(), in[ch]->end()), y;
        // The order-10 stage runs first and its output feeds the order-2 stage. In between,
        // nothing is rounded to float, which is what makes this usable as a reference for a
        // single-precision filter.
        reference_filter(row.yule_b, row.yule_a, 10, x, y);
        reference_filter(row.butter_b, row.butter_a, 2, y, out[ch]);
    }
    // A window is a twentieth of a second, rounded up to whole samples: 44100 gives 2205 exactly,
    // while 11025 / 20 = 551.25 gives 552.
    const size_t window = static_cast<size_t>((row.rate + 19) / 20);
    std::vector<int> hist(12000, 0);
    int windows = 0;
    // A last window that is not full is dropped, so it adds neither a level nor a count.
    for (size_t start = 0; start + window <= left.size(); start += window) {
        double sum = 0.0;
        for (size_t i = start; i < start + window; i++) sum += out[0][i] * out[0][i] + out[1][i] * out[1][i];
        // The mean power of the two channels in hundredths of a dB, hence 1000 and not 10. The
        // added 1e-37 keeps the logarithm finite for silence, which comes out near -37000 and
        // falls into bin 0.
        double v = 1000.0 * std::log10(sum / window * 0.5 + 1e-37);
        // Levels are cut down to whole bins and clamped to 0 .. 11999, so 58.994 dB goes to bin
        // 5899.
        int bin = v <= 0 ? 0 : (v >= 11999 ? 11999 : static_cast<int>(v));
        hist[bin]++;
        windows++;
    }
    // The number of loudest windows to count down through. The 1.5 second signals give 29 or 30
    // windows, and 1.45 or 1.5 rounds up to 2. A plain 0.05 gives exactly 1 for 20 windows,
    // whereas the histogram test below expects 2 from its slightly larger factor.
    const int limit = static_cast<int>(std::ceil(windows * 0.05));
    int running = 0, i = 11999;
    // Walks down from the loudest bin until enough windows are passed. Bin 0 is not tested: when
    // the loop runs out, i is 0 and the gain is 64.82, the value for silence.
    for (; i > 0; i--) {
        running += hist[i];
        if (running >= limit) break;
    }
    // The bin is turned back into dB and subtracted from the 64.82 dB reference level, so a louder
    // title gets a lower gain.
    return 64.82 - i / 100.0;
}

// An encoder state that owns only its analysis block.
struct Analysis {
    // Both blocks live on the heap because the encoder state keeps a plain pointer to the analysis
    // block. That pointer is valid as long as this object exists.
    std::unique_ptr<EncoderState> st = std::make_unique<EncoderState>();
    std::unique_ptr<ReplayGainState> rg = std::make_unique<ReplayGainState>();
    explicit Analysis(int rate) {
        st->replay_gain = rg.get();
        // EXPECT and not ASSERT, since ASSERT returns from the enclosing function and does not
        // compile in a constructor. A failed init is therefore reported, but the test goes on.
        EXPECT_EQ(rg_init(st.get(), rate), 1);
    }
    // get() hands out the encoder state that the rg_ functions take, while the arrow reaches the
    // analysis block, so a test can call the library and look at its state through one object.
    EncoderState* get() { return st.get(); }
    ReplayGainState* operator->() { return rg.get(); }
};

std::vector<float> sine(int rate, double freq, double amplitude, int count) {
    std::vector<float> v(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) v[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * freq * i / rate));
    return v;
}

// Repeatable noise from a 32-bit congruential generator that relies on unsigned wrap-around. The
// top 24 bits are scaled to -1 .. just below 1, since the low bits of such a generator have short
// periods. Seed 1 steps to 1015568748, whose top bits are 3967065, giving about -0.527 times the
// amplitude. The same seed repeats the same sequence.
std::vector<float> noise(uint32_t seed, double amplitude, int count) {
    std::vector<float> v(static_cast<size_t>(count));
    for (auto& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<float>(amplitude * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0));
    }
    return v;
}

// The vector filter forms this machine can run, with their names.
std::vector<std::pair<const char*, RgFilterKernel>> vector_filters() {
    std::vector<std::pair<const char*, RgFilterKernel>> v;
#if defined(__x86_64__) || defined(_M_X64)
    // SSE2 is part of the x86-64 baseline and needs no check, but AVX2 has to be asked for at run
    // time, or calling it would stop the test with an illegal instruction. On other processors the
    // list stays empty.
    v.push_back({"SSE2", rg_filter_sse2});
    if (cpu_has_avx2()) v.push_back({"AVX2", rg_filter_avx2});
#endif
    return v;
}

// Compares bytes and not values: == would call two identical NaNs different and +0 and -0 equal.
bool same_bits(const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

}  // namespace

// Every rate's filter against the double-precision reference: a 1 kHz tone at -20 dBFS and
// broadband noise (which exercises the whole response, so a wrong coefficient anywhere shows).
TEST(ReplayGain, MatchesDoublePrecisionReferenceAtEveryRate) {
    for (const ReferenceRow& row : kReference) {
        SCOPED_TRACE(row.rate);
        // One and a half seconds, about 30 windows, so the 5 % limit is not a whole number and
        // rounding up gives 2 without depending on the last bit of the factor.
        const int count = row.rate * 3 / 2;
        const auto tone = sine(row.rate, 1000.0, 3276.8, count);
        const auto hiss_l = noise(1, 6000.0, count), hiss_r = noise(2, 3000.0, count);
        // The cases hold references to the vectors above and do not copy them, so those vectors
        // have to outlive the loop.
        struct Case { const std::vector<float>& l; const std::vector<float>& r; } cases[] = {{tone, tone}, {hiss_l, hiss_r}};
        for (const Case& c : cases) {
            // A new analysis for both signals, so no filter history or window of the tone reaches
            // the noise.
            Analysis rg(row.rate);
            ASSERT_EQ(rg_analyze(rg.get(), c.l.data(), c.r.data(), count, 2), 1);
            // The tolerance is one histogram bin of 0.01 dB plus a little for float rounding: a
            // level close to a bin edge may land in the neighbouring bin when filtered in single
            // precision.
            EXPECT_NEAR(rg_title_gain(rg.get()), reference_gain(row, c.l, c.r), 0.0101);
        }
    }
    // Anchor the reference itself: -20 dBFS at 1 kHz through a filter that is -8.31 dB there (44.1 kHz)
    // is 10 log10(3276.8^2 / 2) - 8.31 = 58.99 dB, so about 64.82 - 58.99.
    const auto tone = sine(44100, 1000.0, 3276.8, 44100);
    EXPECT_NEAR(reference_gain(kReference[1], tone, tone), 5.83, 0.03);
}

TEST(ReplayGain, CoefficientRowsOf48And441kHz) {
    // The library rows run the other way round from the reference rows: b10 down to b0, then a10
    // down to a1. The short rows interleave the two sets as b2, a2, b1, a1, b0.
    const float yule48[21] = {0.0028846369f, 0.00012025322f, 0.0030642801f, 0.0059429808f, -0.020740451f,
                              0.021615269f, -0.016552603f, -9.291678e-05f, -0.0012339532f, -0.021603672f,
                              0.038575996f, 0.13919315f, -0.8698438f, 2.7546587f, -5.8725786f, 9.482938f,
                              -12.287599f, 13.055042f, -11.341703f, 7.8150167f, -3.846646f};
    const float yule441[21] = {-0.0018776378f, 0.006746137f, -0.0024087904f, 0.016248649f, -0.025963385f,
                               0.022452932f, -0.008349909f, -0.008511657f, -0.008487094f, -0.029110078f,
                               0.054186564f, 0.13149318f, -0.751043f, 2.196117f, -4.39471f, 6.8540154f,
                               -8.814987f, 9.476936f, -8.547515f, 6.363178f, -3.4784596f};
    const float butter48[5] = {0.9862119f, 0.972614f, -1.9724238f, -1.9722338f, 0.9862119f};
    const float butter441[5] = {0.98500174f, 0.9702285f, -1.9700035f, -1.9697785f, 0.98500174f};
    // The loops below read rows 0 and 1 directly, so the rate lookup has to agree with that order
    // first.
    ASSERT_EQ(rg_rate_index(48000), 0);
    ASSERT_EQ(rg_rate_index(44100), 1);
    for (int i = 0; i < 21; i++) {
        // Exact equality is meant here: a coefficient that differs in its last bit changes the
        // filter output.
        EXPECT_EQ(RG_YULE_COEFFS[0][i], yule48[i]) << i;
        EXPECT_EQ(RG_YULE_COEFFS[1][i], yule441[i]) << i;
    }
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(RG_BUTTER_COEFFS[0][i], butter48[i]) << i;
        EXPECT_EQ(RG_BUTTER_COEFFS[1][i], butter441[i]) << i;
    }
}

// The result must not depend on how the intake splits the samples into calls.
TEST(ReplayGain, ChunkingDoesNotChangeTheAnalysis) {
    // 45334 samples are 20 full windows of 2205 plus 1234, so the comparison also covers a window
    // that is still open.
    const int count = 44100 + 1234;
    const auto l = noise(7, 9000.0, count), r = noise(8, 9000.0, count);
    Analysis whole(44100);
    ASSERT_EQ(rg_analyze(whole.get(), l.data(), r.data(), count, 2), 1);

    Analysis pieces(44100);
    // Sizes below, at and just above the ten samples of filter history, one exact window (2205)
    // and one call that spans more than two windows (5000).
    const int sizes[] = {1, 3, 10, 11, 9, 576, 2205, 5000, 2};
    int pos = 0;
    for (int k = 0; pos < count; k++) {
        // The last call is cut to what is left, so both analyses see exactly the same samples.
        int n = std::min(sizes[k % 9], count - pos);
        ASSERT_EQ(rg_analyze(pieces.get(), l.data() + pos, r.data() + pos, n, 2), 1);
        pos += n;
    }
    EXPECT_EQ(whole->window_pos, pieces->window_pos);
    EXPECT_EQ(0, std::memcmp(whole->level_histogram, pieces->level_histogram, sizeof whole->level_histogram));
    EXPECT_EQ(0, std::memcmp(whole->output_buffer, pieces->output_buffer, sizeof whole->output_buffer));
    for (int ch = 0; ch < 2; ch++)  // the kept history; the second half is scratch
        EXPECT_EQ(0, std::memcmp(whole->input_history[ch], pieces->input_history[ch], RG_ORDER * sizeof(float)));
}

// A null right channel is accepted with one channel. Averaging two equal channel powers gives the
// power of one, so even the bins have to match exactly.
TEST(ReplayGain, MonoEqualsIdenticalStereo) {
    const int count = 22050;
    const auto x = noise(3, 7000.0, count);
    Analysis mono(22050), stereo(22050);
    ASSERT_EQ(rg_analyze(mono.get(), x.data(), nullptr, count, 1), 1);
    ASSERT_EQ(rg_analyze(stereo.get(), x.data(), x.data(), count, 2), 1);
    // The histograms are compared before the gains are read, because reading a gain empties them.
    EXPECT_EQ(0, std::memcmp(mono->level_histogram, stereo->level_histogram, sizeof mono->level_histogram));
    EXPECT_EQ(rg_title_gain(mono.get()), rg_title_gain(stereo.get()));
}

TEST(ReplayGain, RejectsWhatItCannotAnalyse) {
    Analysis rg(8000);
    EXPECT_EQ(rg_init(rg.get(), 44000), 0);
    EXPECT_EQ(rg_init(rg.get(), 96000), 0);
    auto bare = std::make_unique<EncoderState>();
    EXPECT_EQ(rg_init(bare.get(), 8000), 0);  // no analysis block
    // Set up again after the refused rates, so the calls below start from a prepared analysis
    // whatever those attempts left behind.
    ASSERT_EQ(rg_init(rg.get(), 8000), 1);
    // 8000 / 20 = 400 samples, the same twentieth of a second as in the reference.
    EXPECT_EQ(rg->window_length, 400);
    const float x[4] = {};
    EXPECT_EQ(rg_analyze(rg.get(), x, x, 4, 3), 0);
    EXPECT_EQ(rg_analyze(rg.get(), x, x, -1, 2), 0);
    EXPECT_EQ(rg_analyze(rg.get(), x, x, 0, 2), 1);
    EXPECT_EQ(rg_analyze(rg.get(), x, x, 0, 5), 1);  // nothing to analyse is never an error
}

// Title gain from the histogram: the level exceeded by the loudest 5 % of the windows.
TEST(ReplayGain, TitleGainFromHistogram) {
    // Each entry in bins is a level in hundredths of a dB and the number of windows at that level.
    // In the third case 5 windows at 50 dB fall short of the limit of 6, so the search goes on
    // down to 10 dB; with one window more, the fourth case stops at 50 dB.
    struct Case {
        std::vector<std::pair<int, uint32_t>> bins;
        float gain;
    } cases[] = {
        {{{9000, 1}}, 64.82f - 90.0f},              // one full-scale window
        {{{0, 40}}, 64.82f},                         // silence
        {{{1000, 95}, {5000, 5}}, 64.82f - 10.0f},   // limit is ceil(100 x 0.050000000000000044) = 6
        {{{1000, 94}, {5000, 6}}, 64.82f - 50.0f},
        {{{11999, 2}, {3000, 18}}, 64.82f - 119.99f},  // limit ceil(1.0000000000000009) = 2
    };
    for (const Case& c : cases) {
        Analysis rg(48000);
        for (auto [bin, n] : c.bins) rg->level_histogram[bin] = n;
        // Pretends that a window is partly filled, so the check below can see that reading the
        // gain also restarts the window.
        rg->window_pos = 17;
        EXPECT_FLOAT_EQ(rg_title_gain(rg.get()), c.gain);
        // Reset for the next stream.
        EXPECT_EQ(rg->window_pos, 0);
        // A second read finds an empty histogram and has to report that there is no level, which
        // is different from the gain of silence.
        EXPECT_EQ(rg_title_gain(rg.get()), RG_NO_WINDOW);
    }
}

TEST(ReplayGain, FinishStoresTenthsOfDb) {
    Analysis rg(44100);
    EncoderState* st = rg.get();
    // rg_finish is switched by the configuration; with this flag set it turns the title gain into
    // the stored tenths.
    st->cfg.find_replay_gain = 1;

    // Digital silence: every window is in bin 0.
    std::vector<float> zeros(44100 * 2, 0.0f);
    ASSERT_EQ(rg_analyze(rg.get(), zeros.data(), zeros.data(), 44100 * 2, 2), 1);
    rg_finish(st);
    // 64.82 dB is 648.2 tenths, and floor(648.2 + 0.5) = 648.
    EXPECT_EQ(st->radio_gain, 648);

    // Works as a stream of one window because the previous finish emptied the histogram. With the
    // 40 silent windows still there, this one would be below the limit of 3 and the result would
    // stay at 648.
    rg->level_histogram[9000] = 1;
    rg_finish(st);
    // 64.82 - 90 = -25.18 dB, and floor(-251.8 + 0.5) = -252. Cutting towards zero after adding
    // the half would give -251.
    EXPECT_EQ(st->radio_gain, -252);

    // Shorter than one window: no level, stored as 0.
    st->radio_gain = 77;
    const auto loud = noise(5, 20000.0, 1000);
    ASSERT_EQ(rg_analyze(rg.get(), loud.data(), loud.data(), 1000, 2), 1);
    rg_finish(st);
    EXPECT_EQ(st->radio_gain, 0);
    // The unfinished window of that stream does not leak into the next one.
    ASSERT_EQ(rg_analyze(rg.get(), zeros.data(), zeros.data(), 2205, 2), 1);
    EXPECT_FLOAT_EQ(rg_title_gain(rg.get()), 64.82f);
}

TEST(ReplayGain, ClipValuesFromPeak) {
    auto st = std::make_unique<EncoderState>();
    st->cfg.find_peak = 1;
    // The change is in tenths of a dB against 32767, rounded up: 16000 is -62.26 tenths and gives
    // -62, 40000 is 17.3 and gives 18. A scale is given just for a peak above full scale, rounded
    // down to hundredths: 32767 / 40000 = 0.819 gives 0.81. Otherwise it is -1.
    struct Case { float peak; int change; float scale; } cases[] = {
        {0.0f, 0, -1.0f}, {16000.0f, -62, -1.0f}, {32767.0f, 0, -1.0f}, {40000.0f, 18, 0.81f},
    };
    for (const Case& c : cases) {
        // The same state is used for the four peaks, so the later cases also show that an earlier
        // result is overwritten.
        st->peak_sample = c.peak;
        rg_finish(st.get());
        EXPECT_EQ(st->clip_gain_change, c.change) << c.peak;
        EXPECT_FLOAT_EQ(st->clip_scale, c.scale) << c.peak;
    }
}

// Through the encoder: the intake feeds the analysis, the flush stores the gain.
TEST(ReplayGain, EncoderReportsTheTitleGain) {
    for (int rate : {44100, 16000}) {
        SCOPED_TRACE(rate);
        EncoderParams* h = enc_init();
        ASSERT_NE(h, nullptr);
        enc_set_input_rate(h, rate);
        enc_set_input_channels(h, 2);
        enc_set_write_id3_auto(h, 0);
        enc_set_find_replay_gain(h, 1);
        ASSERT_EQ(enc_init_params(h), 0);
        const int count = 2 * rate;
        const auto tone = sine(rate, 1000.0, 3276.8, count);
        std::vector<int32_t> pcm(static_cast<size_t>(count));
        std::vector<float> as_fed(static_cast<size_t>(count));
        for (int i = 0; i < count; i++) {
            // The 16-bit value is moved to the top half of the 32-bit sample. It is multiplied and
            // not shifted, as shifting a negative number left is undefined before C++20.
            pcm[i] = static_cast<int32_t>(std::lround(tone[i])) * 65536;
            // The reference has to see the rounded samples that the encoder gets, not the exact
            // sine. The division is exact and gives the rounded value back.
            as_fed[i] = static_cast<float>(pcm[i] / 65536);
        }
        std::vector<unsigned char> out(147456);
        // The tone is fed in steps of 1152 samples and a shorter last one, 648 at 44.1 kHz, so the
        // analysis gets its input in pieces that do not line up with its windows.
        for (int pos = 0; pos < count; pos += 1152) {
            const int n = std::min(1152, count - pos);
            ASSERT_GE(enc_encode_buffer_int(h, pcm.data() + pos, pcm.data() + pos, n, out.data(), int(out.size())), 0);
        }
        // The gain has to be read after this call; before the flush it has not been stored yet.
        ASSERT_GE(enc_encode_flush(h, out.data(), int(out.size())), 0);
        // The encoder's own gain on the samples (a preset may scale them) shifts the level.
        const float scale = enc_get_scale(h);
        for (float& v : as_fed) v *= scale;
        const ReferenceRow* row = nullptr;
        for (const ReferenceRow& r : kReference)
            if (r.rate == rate) row = &r;
        ASSERT_NE(row, nullptr);
        // Rounded to tenths in the same way as rg_finish does it, floor(x * 10 + 0.5), so that
        // both sides are whole numbers and may differ by one tenth.
        const double want = std::floor(reference_gain(*row, as_fed, as_fed) * 10.0 + 0.5);
        EXPECT_NEAR(enc_get_radio_gain(h), want, 1.0);
        enc_close(h);
    }
}

// Through the program: the gain line after the encode (with the range warning beyond +-51 dB),
// none with -S or --noreplaygain, and the radio word of the Info tag agreeing with the line.
TEST(ReplayGain, ProgramPrintsTheGainAndStoresItInTheTag) {
    // A writable array and not a string literal, because mkdtemp replaces the X characters in
    // place.
    char dir_template[] = "/tmp/vorn_rg_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    // Two seconds of 44.1 kHz stereo as raw 16-bit PCM: silence, and 1 kHz at -20 dBFS.
    const int count = 2 * 44100;
    const auto tone = sine(44100, 1000.0, 3276.8, count);
    std::vector<float> as_fed(tone.size());
    // Silence has to come first: both rounds fill as_fed, and the cases below need it to hold the
    // tone afterwards.
    for (const bool silent : {true, false}) {
        std::ofstream f(dir + (silent ? "/silence.raw" : "/tone.raw"), std::ios::binary);
        for (int i = 0; i < count; i++) {
            const int16_t v = silent ? 0 : static_cast<int16_t>(std::lround(tone[i]));
            as_fed[i] = v;
            // Interleaved stereo with the low byte first and the same sample in both channels; -2
            // is written as FE FF.
            for (int ch = 0; ch < 2; ch++) f.put(static_cast<char>(v & 0xFF)).put(static_cast<char>((v >> 8) & 0xFF));
        }
    }
    const std::string warning = "WARNING: ReplayGain exceeds the -51dB to +51dB range. Such a result is too\n"
                                "         high to be stored in the header.\n";
    struct Case {
        const char* options;
        const char* input;
        std::string line;  // "" when no line may be printed; "tone" for the reference analysis's value
        bool warned;
        // 0x2DFE is 0x2C00 | 510: silence asks for 64.8 dB, but the stored value stops at 51.0. -S
        // hides the line and leaves the word in place, while --noreplaygain leaves 0. The tone
        // rows do not use this field, as their word is computed from the reference.
        uint32_t word;
    } cases[] = {
        {"", "silence.raw", "ReplayGain: +64.8dB\n", true, 0x2DFE},
        {"-S", "silence.raw", "", false, 0x2DFE},
        {"--noreplaygain", "silence.raw", "", false, 0},
        {"--verbose", "tone.raw", "tone", false, 0},
        {"--verbose -V 2", "tone.raw", "tone", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.options << " " << c.input);
        // VORNOPT is unset so that a value in the tester's environment cannot reach the program.
        // Messages go to err.txt, where the gain line is looked for.
        const std::string cmd = "cd '" + dir + "' && unset VORNOPT && '" VORN_BINARY "' -r " + c.options + " " +
                                c.input + " out.mp3 2> err.txt";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream ef(dir + "/err.txt", std::ios::binary);
        const std::string err((std::istreambuf_iterator<char>(ef)), std::istreambuf_iterator<char>());
        // The colon matters: the range warning also contains the word ReplayGain, but without a
        // colon, so it is not taken for the gain line.
        EXPECT_EQ(err.find("ReplayGain:") != std::string::npos, !c.line.empty()) << err;
        std::string line = c.line;
        int tone_gain = 0;
        if (line == "tone") {
            // The analysis sees the samples after the encoder's own scaling (the internals report it).
            const size_t at = err.find("\tscaling: ");
            ASSERT_NE(at, std::string::npos) << err;
            // Skips the 10 characters of the label, tab included; atof then stops at the first
            // character that is not part of the number.
            const double scale = std::atof(err.c_str() + at + 10);
            std::vector<float> scaled(as_fed);
            for (float& v : scaled) v = static_cast<float>(v * scale);
            tone_gain = static_cast<int>(std::floor(reference_gain(kReference[1], scaled, scaled) * 10.0 + 0.5));
            char text[64];
            // printf writes the minus of a negative gain itself, so just the plus is added by
            // hand. Unscaled, the tone gives 5.83 dB, which is 58 tenths and prints as +5.8dB.
            std::snprintf(text, sizeof text, "ReplayGain: %s%.1fdB\n", tone_gain > 0 ? "+" : "", tone_gain / 10.0);
            line = text;
        }
        if (!line.empty()) {
            EXPECT_NE(err.find(line), std::string::npos) << err;
        }
        EXPECT_EQ(err.find(warning) != std::string::npos, c.warned) << err;

        std::ifstream mf(dir + "/out.mp3", std::ios::binary);
        const std::string mp3((std::istreambuf_iterator<char>(mf)), std::istreambuf_iterator<char>());
        // A name that is not found gives npos, the largest value, so the minimum picks the one
        // that is there. If both are missing, the check below fails.
        const size_t t = std::min(mp3.find("Info"), mp3.find("Xing"));
        ASSERT_LT(t, 64u) << "the Info frame opens the stream";
        ASSERT_GT(mp3.size(), t + 137);
        // High byte first. The casts through uint8_t keep a byte above 0x7F from being
        // sign-extended where char is signed.
        uint32_t word = (uint32_t(uint8_t(mp3[t + 135])) << 8) | uint8_t(mp3[t + 136]);
        if (c.line == "tone") {
            // A positive gain can be combined with 0x2C00 as it is, without dealing with a sign;
            // 58 tenths give 0x2C3A.
            ASSERT_GT(tone_gain, 0);
            EXPECT_EQ(word, 0x2C00u | static_cast<uint32_t>(tone_gain));
        } else {
            EXPECT_EQ(word, c.word);
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

// The vector filters against the scalar reference, bit for bit: outputs, kept history and sums,
// for run lengths around every vector width and the passes over the stack buffers (256), on
// noise, silence, subnormals, huge values (which overflow to infinities) and one signal fed
// to both channels through the same pointer, as mono does.
TEST(ReplayGain, VectorFiltersEqualTheScalarFilter) {
    const auto paths = vector_filters();
    if (paths.empty()) GTEST_SKIP() << "no vector forms in this build";
    // The length of a 48 kHz window plus 3, so the longest run also leaves a remainder after
    // four-sample steps.
    constexpr int kMax = 2400 + 3;
    const int lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 15, 16, 17, 255, 256, 257, 263, 512, 513, 2205, kMax};
    // Below the smallest normal float, about 1.18e-38, so a form that flushed such values to zero
    // would show a difference.
    const float tiny = 1e-41f;  // subnormal
    struct Signal {
        const char* name;
        float left_scale, right_scale;  // of noise in -1 .. 1
        bool one_pointer;
    } signals[] = {
        {"noise", 30000.0f, 9000.0f, false}, {"silence", 0.0f, 0.0f, false}, {"subnormal", tiny, -tiny, false},
        {"huge", 3e38f, 1e30f, false},       {"mono", 20000.0f, 20000.0f, true},
    };
    for (const auto& [path, filter] : paths) {
        for (int rate = 0; rate < RG_RATE_COUNT; rate++) {
            for (const Signal& sig : signals) {
                for (int n : lengths) {
                    SCOPED_TRACE(testing::Message() << path << " row " << rate << " " << sig.name << " n " << n);
                    // The first RG_ORDER samples serve as the input history in front of the run,
                    // because the filter reads backwards from the pointer it is given.
                    const auto xl = noise(11 + rate, sig.left_scale, kMax + RG_ORDER);
                    const auto xr = noise(29 + n, sig.right_scale, kMax + RG_ORDER);
                    // Stage and output histories of a running filter: some earlier outputs.
                    const auto history = noise(5, sig.left_scale * 0.5, 4 * RG_ORDER);
                    std::vector<float> stage[2][2], out[2][2];  // [form][channel]
                    for (int f = 0; f < 2; f++)
                        for (int ch = 0; ch < 2; ch++) {
                            // The filler beyond the run exposes stray writes: whole buffers are
                            // compared, so a vector form that stores past n differs from the
                            // scalar one.
                            stage[f][ch].assign(kMax + RG_ORDER, -7.0f);
                            out[f][ch].assign(kMax + RG_ORDER, -7.0f);
                            std::copy(history.begin() + 2 * ch * RG_ORDER, history.begin() + (2 * ch + 1) * RG_ORDER,
                                      stage[f][ch].begin());
                            std::copy(history.begin() + (2 * ch + 1) * RG_ORDER, history.begin() + (2 * ch + 2) * RG_ORDER,
                                      out[f][ch].begin());
                        }
                    // The right sum starts at 12.5 to show that a filter adds to the sum it is
                    // given; a form that started again from zero would differ.
                    float sums[2][2] = {{0.0f, 12.5f}, {0.0f, 12.5f}};
                    const float* x[2] = {xl.data() + RG_ORDER, (sig.one_pointer ? xl : xr).data() + RG_ORDER};
                    for (int f = 0; f < 2; f++) {
                        float* st[2] = {stage[f][0].data() + RG_ORDER, stage[f][1].data() + RG_ORDER};
                        float* o[2] = {out[f][0].data() + RG_ORDER, out[f][1].data() + RG_ORDER};
                        (f == 0 ? rg_filter_scalar : filter)(x, st, o, n, RG_YULE_COEFFS[rate], RG_BUTTER_COEFFS[rate],
                                                             sums[f]);
                    }
                    for (int ch = 0; ch < 2; ch++) {
                        EXPECT_TRUE(same_bits(stage[0][ch].data(), stage[1][ch].data(), stage[0][ch].size())) << ch;
                        EXPECT_TRUE(same_bits(out[0][ch].data(), out[1][ch].data(), out[0][ch].size())) << ch;
                        // Compared as bits because the huge signal can turn a sum into a NaN,
                        // which is not equal to itself.
                        EXPECT_TRUE(same_bits(&sums[0][ch], &sums[1][ch], 1)) << sums[0][ch] << " " << sums[1][ch];
                    }
                }
            }
        }
    }
}

// The whole analysis with the vector filter equals the scalar one: calls of many sizes across the
// window ends (so the short runs after every call start and window end), stereo then mono, at
// every rate.
TEST(ReplayGain, VectorAnalysisEqualsTheScalarAnalysis) {
    // The array has RG_RATE_COUNT elements, so raising that count without adding a rate here
    // leaves a 0 at the end.
    const int rates[RG_RATE_COUNT] = {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    const int sizes[] = {1152, 7, 576, 1, 4000, 10, 333, 2400, 11, 1153};
    for (const auto& [path, filter] : vector_filters()) {
        for (int rate : rates) {
            SCOPED_TRACE(testing::Message() << path << " " << rate);
            const int count = rate / 2 + 4321;
            const auto l = noise(rate, 25000.0, count), r = noise(rate + 1, 12000.0, count);
            Analysis scalar(rate), fast(rate);
            // Set after the constructor, since rg_init runs there; the other analysis keeps the
            // filter that rg_init left in place.
            fast->filter = filter;
            // Nothing is reset between the two rounds, so mono carries on from the history and the
            // open window that stereo left behind.
            for (int channels : {2, 1}) {
                int pos = 0;
                for (int k = 0; pos < count; k++) {
                    const int n = std::min(sizes[k % 10], count - pos);
                    ASSERT_EQ(rg_analyze(scalar.get(), l.data() + pos, r.data() + pos, n, channels), 1);
                    ASSERT_EQ(rg_analyze(fast.get(), l.data() + pos, r.data() + pos, n, channels), 1);
                    pos += n;
                }
                // Checked after both rounds and before the title gain below, which would clear
                // this state.
                EXPECT_EQ(scalar->window_pos, fast->window_pos);
                EXPECT_EQ(scalar->sum_left, fast->sum_left);
                EXPECT_EQ(scalar->sum_right, fast->sum_right);
                EXPECT_EQ(0, std::memcmp(scalar->input_history, fast->input_history, sizeof fast->input_history));
                EXPECT_EQ(0, std::memcmp(scalar->stage_buffer, fast->stage_buffer, sizeof fast->stage_buffer));
                EXPECT_EQ(0, std::memcmp(scalar->output_buffer, fast->output_buffer, sizeof fast->output_buffer));
                EXPECT_EQ(0, std::memcmp(scalar->level_histogram, fast->level_histogram, sizeof fast->level_histogram));
            }
            EXPECT_EQ(rg_title_gain(scalar.get()), rg_title_gain(fast.get()));
        }
    }
}
