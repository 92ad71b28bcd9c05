// Configuration reports and version strings, read through the message callback.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

#ifdef VORN_HAVE_OPENMP
#include <omp.h>
#endif

#include "analysis/cpu_features.h"
#include "encoder/vorn.h"
#include "quantize/pow34.h"

namespace {

// The callback receives a format and its arguments but no user pointer, so the captured text has
// to live in a global. It only grows: whoever wants the text of a single call must clear it first.
std::string g_report;

// Appends instead of assigning, because one report may arrive in several calls. A single call
// contributes at most 1023 characters, since vsnprintf cuts longer text to fit the buffer.
void capture(const char* format, va_list args) {
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, format, args);
    g_report += buf;
}

// The report texts of a handle configured by `setup` and resolved (the handle is kept resolved
// only for the duration of the call).
struct Reports {
    // Starts at a value that is neither the 0 of success nor the -1 of a refusal, so an unset
    // result cannot pass for either.
    int resolved = -99;
    std::string config, internals;
};

// Both channels are connected before `setup` runs, so a case may still override them, and
// parameters are resolved before printing because an unresolved handle prints nothing. The texts
// are copied into the result, which therefore outlives the handle.
Reports reports(const std::function<void(EncoderParams*)>& setup) {
    Reports r;
    EncoderParams* h = enc_init();
    enc_set_report_message(h, capture);
    enc_set_report_error(h, capture);
    enc_set_write_id3_auto(h, 0);
    setup(h);
    r.resolved = enc_init_params(h);
    // Drops whatever was reported during resolution, so that `config` holds the text of
    // enc_print_config alone. The second clear separates the two reports in the same way.
    g_report.clear();
    enc_print_config(h);
    r.config = g_report;
    g_report.clear();
    enc_print_internals(h);
    r.internals = g_report;
    enc_close(h);
    return r;
}

// A plain substring search. Callers put "\n" or "\t" into the searched text when the position
// within a line matters.
bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

TEST(VersionStrings, AreTheReleaseTexts) {
    EXPECT_STREQ(enc_get_build_word(), "64bits");
    EXPECT_STREQ(enc_get_short_version(), "3.101 (beta 3)");
    EXPECT_STREQ(enc_get_tag_version(), "VORN3.101b");
    // The two spaces before the day are part of the expected text: a one-digit day is padded to
    // two columns, as __DATE__ does it.
    EXPECT_STREQ(enc_get_long_version(), "3.101 (beta 3, May  8 2026)");
    // rfind with start position 0 can match only at offset 0, which makes this a prefix test. Only
    // the scheme is pinned, not the rest of the address.
    EXPECT_EQ(std::string(enc_get_project_address()).rfind("https://", 0), 0u);
}

TEST(ConfigReport, NeedsResolvedParametersAndACallback) {
    g_report.clear();
    // A null handle has to be tolerated by both printers. The check further down covers these two
    // calls and the two on the unresolved handle together, as nothing clears the text in between.
    enc_print_config(nullptr);
    enc_print_internals(nullptr);
    EncoderParams* h = enc_init();
    enc_set_report_message(h, capture);
    enc_print_config(h);
    enc_print_internals(h);
    EXPECT_EQ(g_report, "");
    enc_set_report_message(h, nullptr);  // a silenced channel stays silent once resolved
    enc_set_write_id3_auto(h, 0);
    // From here on the handle is resolved, so the missing callback is the only condition left that
    // can explain an empty report.
    ASSERT_EQ(enc_init_params(h), 0);
    enc_print_config(h);
    enc_print_internals(h);
    EXPECT_EQ(g_report, "");
    enc_close(h);
}

TEST(ConfigReport, CpuBlockFollowsTheSimdPermission) {
    // The expected list is built from what this machine reports, so the test holds on hosts with
    // different instruction sets.
    const CpuFeatures bits = probe_cpu_features(1);
    std::string list;
    // The order matters: the name at index b belongs to feature bit 1 << b. With bits 2, 3 and 4
    // set (value 28) the loop builds "SSE, SSE2, AVX2".
    const char* names[] = {"MMX", "3DNow!", "SSE", "SSE2", "AVX2", "AVX512F"};
    for (int b = 0; b < 6; b++)
        if (bits & (1 << b)) list += (list.empty() ? "" : ", ") + std::string(names[b]);

    const Reports on = reports([](EncoderParams*) {});
    ASSERT_EQ(on.resolved, 0);
    // A host without any feature bit gets no CPU block, so there is nothing to compare there.
    if (bits != 0) {
        // The text stops before the name of the path, because that depends on the machine.
        EXPECT_TRUE(has(on.config, "SIMD baseline: x64 (SSE2 required)\nSIMD path in use: "));
        EXPECT_TRUE(has(on.config, "\nCPU features: " + list + "\n")) << on.config;
    }
    // Without SIMD permission no feature bit is set, so the block is left out, although the path
    // recorded for it is the baseline one.
    const Reports off = reports([](EncoderParams* h) { enc_set_simd_permission(h, 3, 0); });
    // Takes no handle: the path is recorded outside it and can still be read after reports() has
    // closed the handle.
    EXPECT_STREQ(simd_path_name(), "baseline");
    EXPECT_FALSE(has(off.config, "SIMD baseline")) << off.config;
    EXPECT_FALSE(has(off.config, "SIMD path")) << off.config;
    EXPECT_FALSE(has(off.config, "CPU features")) << off.config;
}

#ifdef VORN_HAVE_OPENMP
// The cap printed is the smaller of the OpenMP maximum and 4: 16 gives 4 and 8 gives 4, while 2
// and 3 stay as they are. Modes 1, 2 and 4 name the VBR quantizer, mode 3 the ABR Huffman stage.
TEST(ConfigReport, WorkerCapOfTheParallelModes) {
    // The thread count outlives this test, so it is saved here and put back after the loop. The
    // loop uses EXPECT, not ASSERT, so a failed case does not skip the restore.
    const int saved = omp_get_max_threads();
    struct Case {
        int threads, vbr_mode;
        const char* line;
    } cases[] = {
        {16, 4, "VBR Quantizer OpenMP: enabled (OpenMP max 16, VORN cap 4)\n"},
        {2, 1, "VBR Quantizer OpenMP: enabled (OpenMP max 2, VORN cap 2)\n"},
        {3, 2, "VBR Quantizer OpenMP: enabled (OpenMP max 3, VORN cap 3)\n"},
        {8, 3, "ABR Huffman OpenMP: enabled (OpenMP max 8, VORN cap 4)\n"},
    };
    for (const Case& c : cases) {
        omp_set_num_threads(c.threads);
        const Reports r = reports([&](EncoderParams* h) { enc_set_vbr_mode(h, c.vbr_mode); });
        EXPECT_TRUE(has(r.config, c.line)) << r.config;
    }
    omp_set_num_threads(saved);
    // With the VBR mode left at its default the stream is constant bitrate, and no OpenMP line may
    // appear whatever the thread count is.
    EXPECT_FALSE(has(reports([](EncoderParams* h) { enc_set_bitrate(h, 128); }).config, "OpenMP"));
}
#endif

// The banner lines that depend on the configuration, one case per decision.
TEST(ConfigReport, FilterResamplingAndFormatLines) {
    // Each case lists texts that must occur and texts that must not. The last two cases pin the
    // limit of the second warning: 448 kbps prints it, exactly 320 does not.
    struct Case {
        const char* what;
        std::function<void(EncoderParams*)> setup;
        std::vector<std::string> present, absent;
    } cases[] = {
        {"defaults", [](EncoderParams*) {},
         {"VORN 3.101 (beta 3, May  8 2026) 64bits (" + std::string(enc_get_project_address()) + ")\n",
          "Using polyphase lowpass filter, transition band: "},
         {"Resampling", "highpass", "Autoconverting", "Warning", "Mode: constrained"}},
        {"lowpass off", [](EncoderParams* h) { enc_set_lowpass_freq(h, -1); },
         {"\npolyphase lowpass filter disabled\n"}, {"Using polyphase lowpass"}},
        {"downmix", [](EncoderParams* h) { enc_set_channel_mode(h, 3); },
         {"\nAutoconverting from stereo to mono. Setting encoding to mono mode.\n"}, {}},
        {"mono input", [](EncoderParams* h) { enc_set_input_channels(h, 1); }, {}, {"Autoconverting"}},
        {"resampled", [](EncoderParams* h) { enc_set_output_rate(h, 22050); },
         {"\nResampling:  input 44.1 kHz  output 22.05 kHz\n"}, {}},
        {"strict minimum", [](EncoderParams* h) { enc_set_vbr_mode(h, 4), enc_set_vbr_strict_min(h, 1); },
         {"\nMode: constrained VBR (strict minimum enabled)\n"}, {}},
        {"free format 448", [](EncoderParams* h) { enc_set_free_format(h, 1), enc_set_bitrate(h, 448); },
         {"\nWarning: many decoders cannot handle free format bitstreams\n"
          "Warning: many decoders cannot handle free format bitrates >320 kbps (see documentation)\n"},
         {}},
        {"free format 320", [](EncoderParams* h) { enc_set_free_format(h, 1), enc_set_bitrate(h, 320); },
         {"\nWarning: many decoders cannot handle free format bitstreams\n"}, {">320"}},
    };
    for (const Case& c : cases) {
        const Reports r = reports(c.setup);
        // A refused configuration would leave the report empty and let every `absent` check pass
        // for the wrong reason, so the test stops here.
        ASSERT_EQ(r.resolved, 0) << c.what;
        for (const auto& s : c.present) EXPECT_TRUE(has(r.config, s)) << c.what << "\n" << r.config;
        for (const auto& s : c.absent) EXPECT_FALSE(has(r.config, s)) << c.what << "\n" << r.config;
    }
}

TEST(InternalsReport, StreamFormatAndRateControl) {
    // Where a text spans several lines, it also pins that those lines follow each other directly;
    // in the second case, for example, the padding line must stand right before the rate control
    // line.
    struct Case {
        std::function<void(EncoderParams*)> setup;
        const char* format;
        const char* rate_control;
    } cases[] = {
        {[](EncoderParams* h) { enc_set_bitrate(h, 128); }, "\tMPEG-1 Layer 3\n\t2 channel - joint stereo\n\tpadding: off\n",
         "\tconstant bitrate - CBR \n"},
        {[](EncoderParams* h) { enc_set_input_rate(h, 22050), enc_set_vbr_mode(h, 1); }, "\tMPEG-2 Layer 3\n",
         "\tpadding: all\n\tvariable bitrate - VBR mt \n"},
        {[](EncoderParams* h) { enc_set_input_rate(h, 11025), enc_set_vbr_mode(h, 2); }, "\tMPEG-2.5 Layer 3\n",
         "\tvariable bitrate - VBR rh \n"},
        {[](EncoderParams* h) { enc_set_vbr_mode(h, 3), enc_set_channel_mode(h, 3); }, "\t1 channel - mono\n",
         "\tvariable bitrate - ABR \n"},
        {[](EncoderParams* h) { enc_set_vbr_mode(h, 4), enc_set_channel_mode(h, 0); }, "\t2 channel - stereo\n",
         "\tvariable bitrate - VBR mtrh (default)\n"},
        {[](EncoderParams* h) { enc_set_free_format(h, 1), enc_set_bitrate(h, 192); }, "\tMPEG-1 Layer 3\n",
         "\tconstant bitrate - CBR (free format)\n"},
    };
    // The two searches are independent, so their relative order is not checked here;
    // SectionsInOrder does that.
    for (const Case& c : cases) {
        const Reports r = reports(c.setup);
        ASSERT_EQ(r.resolved, 0) << c.rate_control;
        EXPECT_TRUE(has(r.internals, c.format)) << r.internals;
        EXPECT_TRUE(has(r.internals, c.rate_control)) << r.internals;
    }
}

TEST(InternalsReport, SectionsInOrder) {
    // Scaling only the left channel gives the two channel lines different values, 0.5 and 1, so
    // swapped channels would show.
    const Reports r = reports([](EncoderParams* h) { enc_set_bitrate(h, 128), enc_set_scale_left(h, 0.5f); });
    ASSERT_EQ(r.resolved, 0);
    const std::string& t = r.internals;
    // The fixed parts of the report in the order they must appear. Values that follow from the
    // tuning, such as the noise shaping numbers, fall into the gaps between the pieces and are not
    // compared.
    const char* in_order[] = {"\nmisc:\n\n\tscaling: ",
                              "\n\tch0 (left) scaling: 0.5\n\tch1 (right) scaling: 1\n"
                              "\thuffman search: ",
                              "\texperimental Y=0\n\t...\n\nstream format:\n\n",
                              "\tusing VORN Tag\n\t...\n\npsychoacoustic:\n\n\tusing short blocks: ",
                              "\n\tsubblock gain: ",
                              "\n\tadjust masking: ",
                              "\n\tadjust masking short: ",
                              "\n\tquantization comparison: ",
                              "\n\t ^ comparison short blocks: ",
                              "\n\tnoise shaping: ",
                              "\n\t ^ amplification: ",
                              "\n\t ^ stopping: ",
                              "\n\tATH: using\n\t ^ type: ",
                              " (only for type 4)\n\t ^ level adjustement: ",
                              " dB\n\t ^ adjust type: ",
                              "\n\t ^ adjust sensitivity power: ",
                              "\n\t   adjust masking bass=-0.5 dB, alto=-0.25 dB, treble=-0.025 dB, sfb21=0.5 dB\n"
                              "\tusing temporal masking effect: ",
                              "\n\tinterchannel masking ratio: ",
                              "\n\t...\n\n"};
    size_t at = 0;
    for (const char* piece : in_order) {
        // Searching from `at` forces the order: a piece that occurs only before the previous one
        // counts as missing.
        const size_t found = t.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << piece << "\n" << t;
        // Moves past the match so that pieces cannot overlap. The first piece is 18 characters
        // long, so if it is found at offset 0, the search for the second starts at 18.
        at = found + std::string(piece).size();
    }
    // The last piece has to end the report; any text after it fails here.
    EXPECT_EQ(at, t.size());
}

}  // namespace
