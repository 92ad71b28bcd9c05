// The option parser: VORNOPT and command-line words into encoder and front-end settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "encoder/params.h"
#include "frontend/encode_driver.h"
#include "frontend/frontend.h"
#include "frontend/naming.h"
#include "frontend/options.h"

namespace {

using Names = char[NOGAP_CAPACITY][FRONTEND_PATH_CHARS + 1];

// Runs the option parser on given words and compares its return code, messages and resulting
// settings with expected values. Each parse fills its own Parsed, which owns the encoder handle
// and the gapless name list and releases both at the end of its scope, so no setting carries over
// to the next parse. parse() sets the environment variable for its one call only, and split()
// turns table rows into words. Two tests leave this route: one calls the environment splitter
// directly, the other runs the whole driver to check exit codes and printed texts.
struct Parsed {
    int rc = 0;
    std::string out, err;
    EncoderParams* h = nullptr;
    FrontEndOptions options{};
    char input[FRONTEND_PATH_CHARS + 1] = {};
    char output[FRONTEND_PATH_CHARS + 1] = {};
    // One block of NOGAP_CAPACITY path buffers on the heap, handed to the parser as *nogap.
    Names* nogap = nullptr;
    // Set to the capacity before the parse; afterwards the number of names found, or -1 when the
    // list was refused.
    int nogap_count = 0;
    // calloc zeroes the block, so each name starts out as an empty string.
    Parsed() : nogap(static_cast<Names*>(std::calloc(1, sizeof(Names)))) {}
    ~Parsed() {
        enc_close(h);
        std::free(nogap);
    }
    // A copy would close the same handle and free the same block a second time.
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;
};

// One parse on a fresh handle, as the driver runs it; VORNOPT set only when env is given.
void parse(Parsed& p, const std::vector<std::string>& args, const char* env = nullptr, int capacity = NOGAP_CAPACITY) {
    frontend_options_defaults(&p.options);
    // The variable is removed when no value is given, so that a setting from the caller's shell
    // cannot change the results.
    if (env != nullptr) setenv("VORNOPT", env, 1);
    else unsetenv("VORNOPT");
    // The program name takes position 0, as in main, and so counts as one of the words in the
    // limits tested below.
    std::vector<std::string> words = {"vorn"};
    words.insert(words.end(), args.begin(), args.end());
    // The pointers refer to the strings inside words, so they are collected only after the last
    // insertion; growing the vector later would leave them dangling. No null pointer ends the
    // array, which makes the count passed to the parser its only bound.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    p.h = enc_init();
    p.nogap_count = capacity;
    // Capturing starts after the handle is made, so out and err hold the text of the parse alone.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    p.rc = parse_with_environment(p.h, &p.options, static_cast<int>(argv.size()), argv.data(), p.input, p.output, *p.nogap,
                                  &p.nogap_count);
    p.out = testing::internal::GetCapturedStdout();
    p.err = testing::internal::GetCapturedStderr();
    // Keeps the value from reaching a later test in the same process.
    unsetenv("VORNOPT");
}

// Splits at single spaces and drops empty pieces: "a  b" gives a and b, because the second space
// is found at j == i. A row therefore cannot hold an empty word or a word with a space in it;
// tests that need one pass the vector directly or use the environment.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> v;
    size_t i = 0;
    while (i < line.size()) {
        size_t j = line.find(' ', i);
        if (j == std::string::npos) j = line.size();
        if (j > i) v.push_back(line.substr(i, j - i));
        i = j + 1;
    }
    return v;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// One row of the tables in the next two tests. The first treats err_part and check as optional.
// The second looks for err_part without testing it for null and does not call check, so each of
// its rows needs a message.
struct Case {
    const char* args;  // space-separated words
    const char* env;  // VORNOPT, or null
    int rc;
    const char* err_part;  // expected on standard error, or null
    // A nullptr here makes an empty function, which the loop has to test for, since calling an
    // empty std::function throws.
    std::function<void(const Parsed&)> check;
};

TEST(Options, EdgeCasesSetTheirAccessorValues) {
    const std::vector<Case> cases = {
        // The rest of the cluster is not a number: b warns, then S is an option of its own.
        {"-bS in.wav", nullptr, 0, "WARNING: argument missing for 'b'\n",
         [](const Parsed& p) {
             // The bitrate is still 0, so the failed switch changed nothing.
             EXPECT_EQ(p.h->bitrate, 0);
             EXPECT_EQ(p.options.verbosity, 5);
         }},
        {"-b 128 in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             EXPECT_EQ(p.h->bitrate, 128);
             // The same number also becomes the lower bound for variable bitrate.
             EXPECT_EQ(p.h->vbr_min_bitrate, 128);
             EXPECT_STREQ(p.input, "in.wav");
         }},
        {"-b128 in.wav", nullptr, 0, nullptr, [](const Parsed& p) { EXPECT_EQ(p.h->bitrate, 128); }},
        {"in.wav", nullptr, 0, nullptr, [](const Parsed& p) { EXPECT_EQ(enc_get_threads(p.h), 0); }},
        {"--threads 1 in.wav", nullptr, 0, nullptr, [](const Parsed& p) { EXPECT_EQ(enc_get_threads(p.h), 1); }},
        {"--threads 64 in.wav", nullptr, 0, nullptr, [](const Parsed& p) { EXPECT_EQ(enc_get_threads(p.h), 64); }},
        {"-b x in.wav", nullptr, 0, "WARNING: argument missing for 'b'\n",
         [](const Parsed& p) {
             EXPECT_STREQ(p.input, "x");  // the word that was not a number is the next argument
             EXPECT_STREQ(p.output, "in.wav");
         }},
        {"-V2 in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             // Mode 4 is what -V picks by itself; in the next row --vbr-old has already chosen
             // mode 2, and -V then sets the quality without changing the mode.
             EXPECT_EQ(p.h->vbr_mode, 4);
             EXPECT_EQ(p.h->vbr_quality, 2);
         }},
        {"--vbr-old -V2 in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             EXPECT_EQ(p.h->vbr_mode, 2);
             EXPECT_EQ(p.h->vbr_quality, 2);
         }},
        {"-V 2.5 -hq4 in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             EXPECT_FLOAT_EQ(enc_get_vbr_quality_float(p.h), 2.5f);
             // The cluster is read from left to right: h alone would give quality 2, then q takes
             // the 4 behind it and wins.
             EXPECT_EQ(p.h->quality, 4);
         }},
        {"--preset fast standard in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             // The word fast only modifies the preset that follows it, and the outcome equals that
             // of -V2. Before a bitrate or insane it is refused, as other rows show.
             EXPECT_EQ(p.h->vbr_quality, 2);
             EXPECT_EQ(p.h->vbr_mode, 4);
         }},
        {"--preset fast 128 in.wav", nullptr, -1, "Error: You did not enter a valid profile", nullptr},
        {"--preset cbr 192 in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             EXPECT_EQ(p.h->preset, 192);
             // Mode 0 is constant bitrate, asked for by the word cbr before the number.
             EXPECT_EQ(p.h->vbr_mode, 0);
         }},
        {"--preset phone in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             EXPECT_EQ(p.h->preset, 16);
             EXPECT_EQ(p.h->channel_mode, 3);
             // This preset also declares the input to be mono, unlike -a further down, which
             // leaves it at 2 channels.
             EXPECT_EQ(p.h->input_channels, 1);
         }},
        {"--alt-preset cbr fast cd in.wav", nullptr, -1, "Error: You did not enter a valid profile", nullptr},
        {"--preset insane in.wav", nullptr, 0, nullptr, nullptr},
        {"--preset fast insane in.wav", nullptr, -1, "Error: You did not enter a valid profile", nullptr},
        {"--preset 7 in.wav", nullptr, -1, "out of the valid range for this preset", nullptr},
        {"--preset 99999999999999999999 in.wav", nullptr, -1, "out of the valid range for this preset", nullptr},
        {"--preset", nullptr, -1, "For further information try: \"vorn --preset help\"\n", nullptr},
        {"--resample 44100 in.wav", nullptr, 0, nullptr, [](const Parsed& p) { EXPECT_EQ(p.h->output_rate, 44100); }},
        {"--resample 44.1 in.wav", nullptr, 0, nullptr, [](const Parsed& p) { EXPECT_EQ(p.h->output_rate, 44100); }},
        {"--resample 48 --resample 96 in.wav", nullptr, -1, "Illegal resample frequency: 96.000 kHz\n", nullptr},
        {"--abr 128000 in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             // The value 128000 ends up as 128, so large numbers are taken as bits per second.
             // Values that are too small are raised instead of refused: 5 and -5 both give 8 in
             // the rows that follow.
             EXPECT_EQ(p.h->abr_bitrate, 128);
             EXPECT_EQ(p.h->vbr_mode, 3);
         }},
        {"--abr 5 in.wav", nullptr, 0, nullptr, [](const Parsed& p) { EXPECT_EQ(p.h->abr_bitrate, 8); }},
        {"--abr -5 in.wav", nullptr, 0, nullptr, [](const Parsed& p) { EXPECT_EQ(p.h->abr_bitrate, 8); }},
        {"--gain 30 in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) { EXPECT_NEAR(p.h->scale, std::pow(10.0, 12.0 / 20.0), 1e-5); }},
        {"-s 48 -ml in.raw", nullptr, 0, nullptr,
         [](const Parsed& p) {
             // The rate is given in kilohertz, so 48 becomes 48000. It is stored twice, in the
             // encoder handle and as an override in the front-end options.
             EXPECT_EQ(p.h->input_rate, 48000);
             EXPECT_EQ(p.options.input_rate_override, 48000);
             EXPECT_EQ(p.h->channel_mode, 3);
             // The l after m selects the left channel for mono. With factors 2 and 0, a downmix
             // that averages both channels gives (2L + 0R) / 2 = L, the left channel at its own
             // level.
             EXPECT_EQ(p.h->scale_left, 2.0f);
             EXPECT_EQ(p.h->scale_right, 0.0f);
         }},
        {"-s 0 in.raw", nullptr, -1, "unsupported input sample frequency",
         [](const Parsed& p) { EXPECT_EQ(p.options.input_rate_override, 0); }},
        {"-e x in.wav", nullptr, -1, "vorn: -e emp must be n/5/c not x\n", nullptr},
        {"-ec -cpo in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             EXPECT_EQ(p.h->emphasis, 3);
             EXPECT_EQ(p.h->copyright_flag, 1);
             EXPECT_EQ(p.h->error_protection, 1);
             // Unlike c and p before it, o clears its flag.
             EXPECT_EQ(p.h->original_flag, 0);
         }},
        {"-Z in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             // Without a number -Z stands for 1, and the word after it must remain available as
             // the file name.
             EXPECT_EQ(p.h->experimental_z, 1);
             EXPECT_STREQ(p.input, "in.wav");
         }},
        {"-Z 6 -X 3,4 in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             EXPECT_EQ(p.h->experimental_z, 6);
             // in.wav being the input proves that both 6 and 3,4 were consumed as values.
             EXPECT_STREQ(p.input, "in.wav");
         }},
        {"--athtype 3 --noshort in.wav", nullptr, 0,
         "WARNING: ignoring developer-only switch --athtype 3\nWARNING: ignoring developer-only switch --noshort\n",
         [](const Parsed& p) { EXPECT_STREQ(p.input, "in.wav"); }},
        {"--noasm sse --noasm SSE in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             EXPECT_EQ(p.h->asm_sse, 0);
             // Turning one instruction set off leaves the other at 1.
             EXPECT_EQ(p.h->asm_mmx, 1);
         }},
        {"--lowpass 15 --highpass 0.1 --lowpass-width 2 --highpass-width 20 in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             // Small values are read as kilohertz: 15 becomes 15000, 0.1 becomes 100 and the width
             // 2 becomes 2000. The highpass width of 20 stays 20, so it was taken as hertz.
             EXPECT_EQ(p.h->lowpass_freq, 15000);
             EXPECT_EQ(p.h->highpass_freq, 100);
             EXPECT_EQ(p.h->lowpass_width, 2000);
             EXPECT_EQ(p.h->highpass_width, 20);
         }},
        {"--lowpass -1 in.wav", nullptr, 0, nullptr, [](const Parsed& p) { EXPECT_EQ(p.h->lowpass_freq, -1); }},
        {"--lowpass abc in.wav", nullptr, 0, "WARNING: argument missing for 'lowpass'\n",
         [](const Parsed& p) {
             // As with -b x, the switch leaves its setting alone and the word it could not use
             // becomes the input name.
             EXPECT_EQ(p.h->lowpass_freq, 0);
             EXPECT_STREQ(p.input, "abc");
         }},
        {"--lowpass 0.0001 in.wav", nullptr, -1, "Must specify lowpass with --lowpass freq", nullptr},
        {"--buffer-constraint Strict in.wav", nullptr, -1, "unknown buffer constraint 'Strict'\n", nullptr},
        {"--comp 0.5 in.wav", nullptr, -1, "Must specify compression ratio >= 1.0\n", nullptr},
        // Names compare without regard to case; values keep theirs.
        {"--PRESET standard --Out-Dir Music in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             EXPECT_EQ(p.h->vbr_quality, 2);
             // The directory keeps its capital M, and the separator is added because the argument
             // does not end in one.
             EXPECT_STREQ(p.output, "Music/in.mp3");
         }},
        {"in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             EXPECT_STREQ(p.output, "in.mp3");
             EXPECT_EQ(p.h->find_replay_gain, 1);
             EXPECT_EQ(p.h->write_info_tag, 1);
             EXPECT_EQ(p.options.input_kind, INPUT_WAVE);
         }},
        {"--noreplaygain --decode in.mp3", nullptr, 0, nullptr,
         [](const Parsed& p) {
             // Decoding turns the default extension round, from .mp3 to .wav.
             EXPECT_STREQ(p.output, "in.wav");
             EXPECT_EQ(p.h->find_replay_gain, 0);
         }},
        {"-", nullptr, 0, nullptr,
         [](const Parsed& p) {
             EXPECT_STREQ(p.input, "-");
             // With standard input as the source and no second name, the output goes to standard
             // output. That also leaves verbosity at 1 and the Info tag off.
             EXPECT_STREQ(p.output, "-");
             EXPECT_EQ(p.options.verbosity, 1);
             EXPECT_EQ(p.h->write_info_tag, 0);
         }},
        {"-r --bitwidth 24 --big-endian --unsigned -x in.pcm out.mp3", nullptr, 0, nullptr,
         [](const Parsed& p) {
             EXPECT_EQ(p.options.input_kind, INPUT_RAW);
             EXPECT_EQ(p.options.raw_bits, 24);
             EXPECT_EQ(p.options.raw_big_endian, 1);
             // Signedness, byte order and -x are separate fields; -x sets swap_bytes without
             // undoing --big-endian.
             EXPECT_EQ(p.options.raw_signed, 0);
             EXPECT_EQ(p.options.swap_bytes, 1);
             // A second name is used exactly as given, with no derivation from the input.
             EXPECT_STREQ(p.output, "out.mp3");
         }},
        {"-ma in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             // Here a is the value of -m. Read as the separate switch -a, it would have given mode
             // 3, as the next row does.
             EXPECT_EQ(p.h->channel_mode, 1);
             EXPECT_EQ(p.h->input_channels, 2);
         }},
        {"-a in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) {
             EXPECT_EQ(p.h->channel_mode, 3);
             EXPECT_EQ(p.h->input_channels, 2);  // downmixed: the raw input is still stereo
         }},
        {"--freeformat in.wav", nullptr, -1, "For free format, specify a bitrate between 8 and 640 kbps\n", nullptr},
        {"--freeformat -b 448 in.wav", nullptr, 0, nullptr,
         [](const Parsed& p) { EXPECT_EQ(p.h->disable_reservoir, 1); }},
        {"a.wav b.mp3 c.wav", nullptr, -1, "vorn: excess arg c.wav\n", nullptr},
        {"--ogginput in.ogg", nullptr, -1, "sorry, vorbis support in VORN is deprecated.\n", nullptr},
        {"--nosuch in.wav", nullptr, -1, "vorn: unrecognized option --nosuch\n", nullptr},
        {"-bj in.wav", nullptr, -1, "vorn: unrecognized option -j\n", nullptr},
        {"-dk in.wav", nullptr, 0, "WARNING: -d is obsolete.\nWARNING: -k is obsolete.\n", nullptr},
        {"-b 128", nullptr, -1, "usage: vorn [options] <infile> [outfile]", nullptr},
        {"--decode --nogap a.mp3 b.mp3", nullptr, -1, "combination of nogap and decode not supported!\n", nullptr},
        {"--priority 7 in.wav", nullptr, 0, "==> Priority set to Normal.\n", nullptr},
        // The environment's words come first, so the command line overrides them.
        {"-b 192 in.wav", "-b 96 -h", 0, nullptr,
         [](const Parsed& p) {
             EXPECT_EQ(p.h->bitrate, 192);
             // The command line replaced only the bitrate; the -h from the environment still
             // applies.
             EXPECT_EQ(p.h->quality, 2);
         }},
        {"in.wav", "--out-dir \"my music\"", 0, nullptr,
         [](const Parsed& p) { EXPECT_STREQ(p.output, "my music/in.mp3"); }},
        {"in.wav", "\"--out-dir my music\"", -1, "vorn: unrecognized option --out-dir my music\n", nullptr},
        {"in.wav", "--out-dir \"my music", 0, nullptr,
         [](const Parsed& p) { EXPECT_STREQ(p.output, "my music/in.mp3"); }},
    };
    for (const Case& c : cases) {
        // Failures inside a check function carry this text too, which is the only way to tell
        // which row they belong to.
        SCOPED_TRACE(std::string(c.args) + (c.env ? std::string(" | VORNOPT=") + c.env : std::string()));
        // Declared inside the loop so that each row starts with a new handle and the previous one
        // is closed.
        Parsed p;
        parse(p, split(c.args), c.env);
        EXPECT_EQ(p.rc, c.rc) << p.err;
        if (c.err_part != nullptr) {
            EXPECT_TRUE(contains(p.err, c.err_part)) << p.err;
        }
        // Runs for rows that expect an error as well: -s 0 uses it to show that the refused rate
        // was not stored.
        if (c.check) c.check(p);
    }
}

// Numbers that do not fit are refused and not wrapped or clamped. For example, 4294967424 is 2^32
// + 128 and would turn into an ordinary bitrate of 128 if cut to 32 bits. The last rows leave out
// a value at the end of the line, where no further word exists to be read.
TEST(Options, BadValuesAreRefusedWithAMessage) {
    const std::vector<Case> cases = {
        {"-V nan in.wav", nullptr, -1, "vorn: value 'nan' of option -V is not a finite number\n", nullptr},
        {"--scale inf in.wav", nullptr, -1, "is not a finite number", nullptr},
        {"--disptime 1e999 in.wav", nullptr, -1, "is not a finite number", nullptr},
        {"--scale 1e300 in.wav", nullptr, -1, "is not a finite number", nullptr},  // beyond single precision
        {"-b 4294967424 in.wav", nullptr, -1, "vorn: value '4294967424' of option -b does not fit a 32-bit integer\n",
         nullptr},
        {"--abr -99999999999 in.wav", nullptr, -1, "does not fit a 32-bit integer", nullptr},
        {"-Z99999999999 in.wav", nullptr, -1, "does not fit a 32-bit integer", nullptr},
        {"-b", nullptr, -1, "WARNING: argument missing for 'b'\n", nullptr},
        {"--threads 0 in.wav", nullptr, -1, "vorn: --threads 0: the number of threads must be 1 to 64\n", nullptr},
        {"--threads 65 in.wav", nullptr, -1, "the number of threads must be 1 to 64", nullptr},
        {"in.wav -e", nullptr, -1, "-e emp must be n/5/c not \n", nullptr},
        {"in.wav --buffer-constraint", nullptr, -1, "unknown buffer constraint ''\n", nullptr},
        {"--out-dir", nullptr, -1, "usage:", nullptr},  // the empty value is taken; no file name follows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Parsed p;
        parse(p, split(c.args), c.env);
        EXPECT_EQ(p.rc, c.rc) << p.err;
        EXPECT_TRUE(contains(p.err, c.err_part)) << p.err;
    }

    // Empty words: an empty file name can never be opened, an empty number is missing.
    Parsed empty_name;
    // Passed as a vector because split() would drop the empty word.
    parse(empty_name, {"", "in.wav"});
    EXPECT_EQ(empty_name.rc, -1);
    EXPECT_TRUE(contains(empty_name.err, "vorn: empty file name\n"));
    Parsed empty_number;
    parse(empty_number, {"-q", "", "--tt", "", "--tg", "", "in.wav"});
    EXPECT_EQ(empty_number.rc, -1);  // the empty word after -q is read next: an empty file name
    EXPECT_TRUE(contains(empty_number.err, "WARNING: argument missing for 'q'\n"));
}

TEST(Options, LimitsOfWordsAndNames) {
    // 599 switches, the file name and the program name make the 601 words that the message
    // reports.
    std::vector<std::string> many(599, "-h");
    many.push_back("in.wav");
    Parsed too_many;
    parse(too_many, many);
    EXPECT_EQ(too_many.rc, -1);
    EXPECT_TRUE(contains(too_many.err, "too many words: 601")) << too_many.err;

    // 510 switches, the file name and the program name make 512 words, which are still accepted.
    std::vector<std::string> exactly(510, "-h");
    exactly.push_back("in.wav");
    Parsed fits;
    parse(fits, exactly);
    EXPECT_EQ(fits.rc, 0);

    // 100 KB of environment: many words are too many; one long word is a name that does not fit.
    std::string words;
    while (words.size() < 100000) words += "-b 128 ";
    // The text repeats 7 characters until it reaches 100000, which takes 14286 rounds and gives
    // 28572 words.
    Parsed env_words;
    parse(env_words, {"in.wav"}, words.c_str());
    EXPECT_EQ(env_words.rc, -1);
    EXPECT_TRUE(contains(env_words.err, "too many words"));
    Parsed env_word;
    // A single word passes the word count, so it gets as far as the length check for file names.
    parse(env_word, {"in.wav"}, std::string(100000, 'a').c_str());
    EXPECT_EQ(env_word.rc, -1);
    EXPECT_TRUE(contains(env_word.err, "file name of 100000 characters exceeds the limit of 1024")) << env_word.err;
    // The long word starts with two dashes and is therefore an option, not a name. Only the
    // refusal is checked here, not its wording.
    Parsed env_option;
    parse(env_option, {"in.wav"}, ("--" + std::string(100000, 'x')).c_str());
    EXPECT_EQ(env_option.rc, -1);

    Parsed long_dir;
    // A directory of exactly 1024 characters is already refused, so the longest one that can pass
    // has 1023.
    parse(long_dir, {"--out-dir", std::string(1024, 'd'), "in.wav"});
    EXPECT_EQ(long_dir.rc, -1);
    EXPECT_TRUE(contains(long_dir.err, "vorn: --out-dir argument length (1024) exceeds limit (1024)\n"));
    Parsed long_out;
    parse(long_out, {"in.wav", std::string(1025, 'o')});
    EXPECT_EQ(long_out.rc, -1);
}

// Words end at space, tab, newline, carriage return, vertical tab or form feed. A quote counts
// only at the start of a word: it then groups everything up to the next quote, or to the end of
// the text if none follows. Inside a word, as in say"hi", quotes are ordinary characters. A pair
// of quotes with nothing between them gives an empty word, whereas an empty text gives no word.
TEST(Options, EnvironmentWordsSplitOnSpacesAndQuotes) {
    struct Split {
        const char* text;
        std::vector<std::string> words;
    };
    const Split cases[] = {
        {"--tt \"two words\"", {"--tt", "two words"}},
        {"\"--tt two words\"", {"--tt two words"}},
        {" \t-b\n128\r\v\f", {"-b", "128"}},
        {"say\"hi\" \"open quote to the end", {"say\"hi\"", "open quote to the end"}},
        {"\"\" x", {"", "x"}},
        {"", {}},
    };
    for (const Split& c : cases) {
        // The splitter takes a writable buffer, so the literal is copied first; the copy lives
        // until the words have been compared.
        std::string text = c.text;
        char* words[8];
        int n = split_environment_words(text.data(), words, 8);
        // Has to stop the test on a mismatch, because the loop below indexes the expected words
        // with n.
        ASSERT_EQ(n, static_cast<int>(c.words.size())) << c.text;
        for (int i = 0; i < n; i++) EXPECT_EQ(words[i], c.words[i]) << c.text;
    }
    std::string many = "a b c d e";
    char* three[3];
    EXPECT_EQ(split_environment_words(many.data(), three, 3), 5);  // counted, not stored past capacity
}

// With a gapless list the parser fills nogap, and output holds a directory or nothing instead of a
// file name. Each output name is derived later, one input at a time.
TEST(Options, GaplessListAndItsNames) {
    Parsed p;
    parse(p, {"--nogap", "dir/a.wav", "dir/b.wav"});
    ASSERT_EQ(p.rc, 0) << p.err;
    ASSERT_EQ(p.nogap_count, 2);
    EXPECT_STREQ((*p.nogap)[0], "dir/a.wav");
    EXPECT_STREQ((*p.nogap)[1], "dir/b.wav");
    EXPECT_STREQ(p.output, "");  // no directory: each output goes next to its input
    EXPECT_EQ(p.h->write_info_tag, 0);
    EXPECT_TRUE(contains(p.err, "Note: Disabling VBR Xing/Info tag since it interferes with --nogap\n"));
    char name[FRONTEND_PATH_CHARS + 1];
    // An empty directory acts like none at all, so b.mp3 is placed in dir beside b.wav.
    ASSERT_EQ(derive_output_name((*p.nogap)[1], p.output, ".mp3", name), 0);
    EXPECT_STREQ(name, "dir/b.mp3");

    Parsed with_dir;
    // --nogaptags keeps the Info tag that --nogap switched off in the first parse.
    parse(with_dir, {"--nogaptags", "--out-dir", "out", "--nogap", "a.wav", "b.wav"});
    ASSERT_EQ(with_dir.rc, 0);
    EXPECT_STREQ(with_dir.output, "out");
    EXPECT_EQ(with_dir.h->write_info_tag, 1);

    Parsed full;
    // Three names meet a capacity of 2: the parse fails and the count comes back as -1, not as the
    // part that would have fitted.
    parse(full, {"--nogap", "a.wav", "b.wav", "c.wav"}, nullptr, 2);
    EXPECT_EQ(full.rc, -1);
    EXPECT_EQ(full.nogap_count, -1);
    EXPECT_TRUE(contains(full.err, "Error: 'nogap option'.  Calling program does not allow nogap option"));
}

// What the driver makes of the parser's results.
TEST(Options, InformationalTextsEndTheRun) {
    struct Run {
        std::vector<std::string> args;
        int exit_code;
        const char* out_part;
    };
    // Asking for help ends with 0, but --preset help and -? end with 1. Words before --help are
    // applied first, so after -V 2 the text names 2 as the default where it otherwise names 4.
    const Run runs[] = {
        {{"--preset", "help"}, 1, "phone => 16kbps/mono"},
        {{"--help"}, 0, "default n=4"},
        {{"-V", "2", "--help"}, 0, "default n=2"},
        {{"--usage", "ID3"}, 0, "  ID3 tag options:\n"},
        {{"--help", "dev"}, 0, "aren't available in this build"},
        {{"--version"}, 0, "the VORN developers"},
        {{"--longhelp"}, 0, "MPEG-2.5 layer III"},
        {{"-?"}, 1, "  Filter options:\n"},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.args[0]);
        unsetenv("VORNOPT");
        std::vector<std::string> words = {"vorn"};
        words.insert(words.end(), r.args.begin(), r.args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        EncoderParams* h = enc_init();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Calls the driver and not parse(), because the exit code is decided there from the
        // parser's result.
        int code = run_frontend(h, static_cast<int>(argv.size()), argv.data());
        std::string out = testing::internal::GetCapturedStdout();
        // The text is not used, but fetching it ends the capture and gives standard error back
        // before the next round.
        testing::internal::GetCapturedStderr();
        enc_close(h);
        EXPECT_EQ(code, r.exit_code);
        EXPECT_TRUE(contains(out, r.out_part)) << out;
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means that the text begins with the banner.
        EXPECT_EQ(out.rfind("VORN ", 0), 0u) << "every text starts with the banner";
    }
}

}  // namespace
