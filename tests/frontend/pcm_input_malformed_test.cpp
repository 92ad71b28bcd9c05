// Input readers facing broken, hostile and unusual inputs: corrupt headers, unsupported content,
// special files, standard input and FIFOs. Each case checks the outcome and the exact messages.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "tests/frontend/input_test_util.h"

using namespace vorn_test;

namespace {

// Both texts end in a newline because the cases compare the printed output whole, so a stray extra
// line would fail too.
const char* const CORRUPT_WAVE = "Warning: corrupt or unsupported WAVE format\n";
const char* const CORRUPT_AIFF = "Warning: corrupt or unsupported AIFF format\n";

// Fields not given here keep WaveFormat's defaults. The values are not checked, so impossible
// headers such as 0 channels or tag 2 can be built.
Bytes fmt_chunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    WaveFormat f;
    f.tag = tag;
    f.channels = channels;
    f.rate = rate;
    f.bits = bits;
    return chunk("fmt ", wave_fmt_payload(f));
}
// 16-bit stereo makes a frame of 4 bytes, so the 16 bytes from data4 are four frames.
Bytes pcm_fmt() { return fmt_chunk(1, 2, 44100, 16); }
Bytes data4() { return chunk("data", Bytes(16, 0)); }

// The chunks are joined into one Bytes, so a whole run of them counts as a single element in
// riff_wave's list. A payload of 2 bytes is even and needs no pad byte.
Bytes junk_chunks(int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) append(b, chunk("junk", Bytes(2, 0)));
    return b;
}

// AIFF is big-endian where RIFF is little-endian; the AIFF chunks pass true as chunk's last
// argument, and the WAVE chunks leave it out.
Bytes comm(AiffFormat f) { return chunk("COMM", aiff_comm_payload(f), true); }
// The default of 8 zero bytes is two frames of 16-bit stereo, which agrees with the two frames
// aiff_format announces by default. The block size is open to the caller because a value other
// than 0 has to be refused.
Bytes ssnd(const Bytes& data = Bytes(8, 0), uint32_t block = 0) {
    return chunk("SSND", aiff_ssnd_payload(data, 0, block), true);
}
// The defaults describe exactly what ssnd() holds by default, so a case that changes one argument
// is refused for that argument and not for a length that disagrees.
AiffFormat aiff_format(uint16_t channels = 2, uint16_t bits = 16, uint32_t frames = 2) {
    AiffFormat f;
    f.channels = channels;
    f.bits = bits;
    f.frames = frames;
    return f;
}
// AIFF stores the rate as an 80-bit extended float: sign and 15-bit exponent in the first two
// bytes, then a 64-bit mantissa. Raw bytes allow values that lie outside the range of a double.
Bytes aiff_with_rate(const uint8_t rate[10]) {
    AiffFormat f = aiff_format();
    f.rate_bytes = rate;
    return form_aiff(false, {comm(f), ssnd()});
}
// This overload serves rates that a double can express; an array argument selects the one above.
Bytes aiff_with_rate(double rate) {
    AiffFormat f = aiff_format();
    f.rate = rate;
    return form_aiff(false, {comm(f), ssnd()});
}

// One row of the header table. The name serves both as the file name and as the trace text, so it
// must be usable as a file name and should be unique.
struct HeaderCase {
    const char* name;
    Bytes file;
    // 1 means opened and ready to read, -1 means refused.
    int result;  // of open_input
    std::string messages;  // everything printed, exactly
};

// The table is built afresh on a call, and its rows own their file bytes, so the local buffers
// below may go out of scope.
std::vector<HeaderCase> header_cases() {
    // Exponent bits all ones with a fraction that is not zero: NaN. The table expects it to be
    // reported as 2147483647, the largest int.
    static const uint8_t nan_rate[10] = {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0};
    // Sign bit set, exponent all ones and a fraction of zero: minus infinity, which is expected to
    // be reported as the smallest int.
    static const uint8_t minus_inf_rate[10] = {0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};
    // Exponent 0x7FFE is the highest one for finite numbers, and the mantissa is all ones. This is
    // the largest finite extended value, far beyond the range of a double.
    static const uint8_t huge_rate[10] = {0x7F, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Exponent 0 and just the lowest mantissa bit: the smallest denormal, which ends up as rate 0.
    static const uint8_t tiny_rate[10] = {0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 1};

    // A plain "fmt " payload has 16 bytes; 15 is the largest size that is too small.
    Bytes fmt15 = wave_fmt_payload(WaveFormat{});
    fmt15.resize(15);
    Bytes truncated = riff_wave({pcm_fmt()});
    // 12 bytes of RIFF header, 8 of chunk header and 10 of the 16 payload bytes: the file ends in
    // the middle of "fmt ".
    truncated.resize(12 + 8 + 10);
    WaveFormat ext;
    ext.tag = 0xFFFE;  // extensible tag without the extension
    // The form says AIFF-C, but the COMM payload is built for plain AIFF and so ends without a
    // compression type.
    Bytes aifc_no_type = form_aiff(true, {chunk("COMM", aiff_comm_payload(aiff_format()), true), ssnd()});
    AiffFormat ulaw = aiff_format();
    ulaw.compression = "ulaw";
    // fl32 means 32-bit floats, so the 16 bits kept from aiff_format contradict it.
    AiffFormat fl32_16 = aiff_format();
    fl32_16.compression = "fl32";
    Bytes form_small = form_aiff(false, {});
    // The form size is big-endian in bytes 4 to 7, so byte 7 is its lowest. A size of 2 cannot
    // hold even the four bytes of the form type.
    form_small[7] = 2;

    // The chunk limit is tested on both sides: 18 junk chunks plus "fmt " make "data" the 20th
    // chunk, which is accepted, and 19 make it the 21st, which is refused. A bit width of 0 prints
    // two messages, the width and then the corrupt header. Without SSND the outcome depends on
    // COMM: 10 announced frames make the file corrupt, 0 frames make it "not PCM". The AIFF cut to
    // 30 bytes ends 10 bytes into the COMM payload (12 + 8 + 10).
    return {
        {"wave_fmt_size_15", riff_wave({chunk("fmt ", fmt15), data4()}), -1, CORRUPT_WAVE},
        {"wave_odd_chunk_before_fmt", riff_wave({chunk("junk", Bytes(3, 7)), pcm_fmt(), data4()}), 1, ""},
        {"wave_data_is_20th_chunk", riff_wave({junk_chunks(18), pcm_fmt(), data4()}), 1, ""},
        {"wave_data_is_21st_chunk", riff_wave({junk_chunks(19), pcm_fmt(), data4()}), -1, CORRUPT_WAVE},
        {"wave_format_tag_2", riff_wave({fmt_chunk(2, 2, 44100, 4), data4()}), -1, "Unsupported data format: 0x0002\n"},
        {"wave_extensible_without_extension", riff_wave({chunk("fmt ", wave_fmt_payload(ext)), data4()}), -1,
         "Unsupported data format: 0xFFFE\n"},
        {"wave_channels_0", riff_wave({fmt_chunk(1, 0, 44100, 16), data4()}), -1,
         "Unsupported number of channels: 0\n"},
        {"wave_channels_3", riff_wave({fmt_chunk(1, 3, 44100, 16), data4()}), -1,
         "Unsupported number of channels: 3\n"},
        {"wave_rate_0", riff_wave({fmt_chunk(1, 2, 0, 16), data4()}), -1, "Unsupported sample rate: 0\n"},
        {"wave_rate_above_int", riff_wave({fmt_chunk(1, 2, 0xFFFFFFFF, 16), data4()}), -1,
         "Unsupported sample rate: 2147483647\n"},
        {"wave_rate_absurd", riff_wave({fmt_chunk(1, 2, 1000001, 16), data4()}), -1,
         "Unsupported sample rate: 1000001\n"},
        {"wave_bits_0", riff_wave({fmt_chunk(1, 2, 44100, 0), data4()}), -1,
         std::string("Unsupported bits per sample: 0\n") + CORRUPT_WAVE},
        {"wave_float_24_bits", riff_wave({fmt_chunk(3, 2, 44100, 24), data4()}), -1,
         "Unsupported bits per sample: 24\n"},
        {"wave_float_16_bits", riff_wave({fmt_chunk(3, 2, 44100, 16), data4()}), -1,
         "Unsupported bits per sample: 16\n"},
        // Integer widths other than 8, 16, 24 and 32 are refused when the header is read.
        {"wave_12_bits", riff_wave({fmt_chunk(1, 2, 44100, 12), data4()}), -1, "Unsupported bits per sample: 12\n"},
        {"wave_20_bits", riff_wave({fmt_chunk(1, 1, 44100, 20), data4()}), -1, "Unsupported bits per sample: 20\n"},
        {"wave_64_bit_integers", riff_wave({fmt_chunk(1, 2, 44100, 64), data4()}), -1,
         "Unsupported bits per sample: 64\n"},
        {"wave_1_bit", riff_wave({fmt_chunk(1, 2, 44100, 1), data4()}), -1, "Unsupported bits per sample: 1\n"},
        {"wave_extensible_12_bits", riff_wave({chunk("fmt ", [] {
             // fmt_chunk has no parameter for the extensible form, so the format is filled in
             // here. The width must be refused on this path as well as for tag 1.
             WaveFormat f;
             f.bits = 12;
             f.extensible = true;
             return wave_fmt_payload(f);
         }()), data4()}),
         -1, "Unsupported bits per sample: 12\n"},
        {"wave_data_before_fmt", riff_wave({data4(), pcm_fmt()}), -1, CORRUPT_WAVE},
        {"wave_no_data", riff_wave({pcm_fmt()}), -1, CORRUPT_WAVE},
        {"wave_chunk_size_all_ones", riff_wave({chunk_sized("junk", 0xFFFFFFFF, Bytes(4, 0)), pcm_fmt(), data4()}),
         -1, CORRUPT_WAVE},
        {"wave_chunk_beyond_file", riff_wave({chunk_sized("junk", 100000, Bytes(4, 0)), pcm_fmt(), data4()}), -1,
         CORRUPT_WAVE},
        {"wave_riff_size_0", [] { Bytes b = riff_wave({pcm_fmt(), data4()}); b[4] = b[5] = b[6] = b[7] = 0; return b; }(),
         -1, CORRUPT_WAVE},
        {"wave_not_wave", [] { Bytes b = riff_wave({pcm_fmt(), data4()}); b[11] = 'X'; return b; }(), -1,
         CORRUPT_WAVE},
        {"wave_truncated_in_fmt", truncated, -1, CORRUPT_WAVE},

        {"aiff_form_size_below_4", form_small, -1, CORRUPT_AIFF},
        {"aiff_unknown_form_type", [] { Bytes b = form_aiff(false, {comm(aiff_format()), ssnd()}); b[11] = 'X'; return b; }(),
         -1, CORRUPT_AIFF},
        {"aiff_comm_16_bytes", form_aiff(false, {chunk("COMM", Bytes(16, 0), true), ssnd()}), -1, CORRUPT_AIFF},
        {"aifc_without_compression_type", aifc_no_type, -1, CORRUPT_AIFF},
        {"aifc_ulaw", form_aiff(true, {comm(ulaw), ssnd()}), -1, CORRUPT_AIFF},
        {"aiff_no_comm", form_aiff(false, {ssnd()}), -1, CORRUPT_AIFF},
        {"aiff_no_ssnd_with_frames", form_aiff(false, {comm(aiff_format(2, 16, 10))}), -1, CORRUPT_AIFF},
        {"aiff_no_ssnd_no_frames", form_aiff(false, {comm(aiff_format(2, 16, 0))}), -1,
         "ERROR: input sound data is not PCM\n"},
        {"aiff_12_bits", form_aiff(false, {comm(aiff_format(2, 12)), ssnd()}), -1,
         "ERROR: input sound data is not 8, 16, 24 or 32 bits\n"},
        {"aiff_3_channels", form_aiff(false, {comm(aiff_format(3)), ssnd()}), -1,
         "ERROR: input sound data is not mono or stereo\n"},
        {"aiff_0_channels", form_aiff(false, {comm(aiff_format(0)), ssnd()}), -1,
         "ERROR: input sound data is not mono or stereo\n"},
        {"aiff_block_size_4", form_aiff(false, {comm(aiff_format()), ssnd(Bytes(8, 0), 4)}), -1,
         "ERROR: block size of input sound data is not 0 bytes\n"},
        {"aifc_fl32_16_bits", form_aiff(true, {comm(fl32_16), ssnd()}), -1, "Unsupported bits per sample: 16\n"},
        {"aiff_chunk_beyond_form", form_aiff(false, {comm(aiff_format()), chunk_sized("junk", 1000, Bytes(4, 0), true), ssnd()}),
         -1, CORRUPT_AIFF},
        {"aiff_chunk_size_all_ones", form_aiff(false, {chunk_sized("junk", 0xFFFFFFFF, Bytes(4, 0), true), comm(aiff_format()), ssnd()}),
         -1, CORRUPT_AIFF},
        {"aiff_truncated_in_comm", [] { Bytes b = form_aiff(false, {comm(aiff_format()), ssnd()}); b.resize(30); return b; }(),
         -1, CORRUPT_AIFF},
        {"aiff_rate_nan", aiff_with_rate(nan_rate), -1, "Unsupported sample rate: 2147483647\n"},
        {"aiff_rate_minus_infinity", aiff_with_rate(minus_inf_rate), -1, "Unsupported sample rate: -2147483648\n"},
        {"aiff_rate_overflowing", aiff_with_rate(huge_rate), -1, "Unsupported sample rate: 2147483647\n"},
        {"aiff_rate_denormal", aiff_with_rate(tiny_rate), -1, "Unsupported sample rate: 0\n"},
        {"aiff_rate_0", aiff_with_rate(0.0), -1, "Unsupported sample rate: 0\n"},
        {"aiff_rate_negative", aiff_with_rate(-44100.0), -1, "Unsupported sample rate: -44100\n"},
        {"aiff_rate_half", aiff_with_rate(0.5), -1, "Unsupported sample rate: 0\n"},
        {"aiff_rate_1e10", aiff_with_rate(1e10), -1, "Unsupported sample rate: 2147483647\n"},
        {"aiff_rate_1e300", aiff_with_rate(1e300), -1, "Unsupported sample rate: 2147483647\n"},
        {"aiff_rate_fractional", aiff_with_rate(44100.75), 1, ""},

        {"empty_file", {}, -1, "Warning: unsupported audio format\n"},
        {"three_bytes", {'R', 'I', 'F'}, -1, "Warning: unsupported audio format\n"},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, -1, "Warning: unsupported audio format\n"},
    };
}

// The checks in the loop are of the EXPECT kind, so one failing row does not hide the rows after
// it.
TEST_F(InputTest, MalformedHeaders) {
    for (const HeaderCase& c : header_cases()) {
        SCOPED_TRACE(c.name);
        std::string msg;
        EXPECT_EQ(open_capturing(dir.put(c.name, c.file), &msg), c.result);
        EXPECT_EQ(msg, c.messages);
        // An accepted header must also lead to readable data: the samples are read to the end, and
        // a last result of 0 means a normal end and not an error.
        if (c.result == 1) {
            Delivered d = read_all_int(&in, h);
            EXPECT_EQ(d.last, 0);
        }
        // This runs after refused files too, and relies on close_input accepting a reader with
        // nothing open.
        close_input(&in);
        // Opening a file leaves rate, channels and sample count in the encoder and can change
        // opt.input_kind. Both are renewed so that one row cannot influence the next.
        enc_close(h);
        h = enc_init();
        frontend_options_defaults(&opt);
    }
}

TEST_F(InputTest, RateOverrideAndIntegerPart) {
    ASSERT_EQ(open(dir.put("r.aif", aiff_with_rate(44100.75))), 1);
    // The fraction is cut off, not rounded: 44100.75 would round to 44101.
    EXPECT_EQ(enc_get_input_rate(h), 44100);
    close_input(&in);
    // An override replaces even an unusable header rate.
    opt.input_rate_override = 32000;
    // Without the override this same NaN is refused as rate 2147483647 (aiff_rate_nan in the table
    // above).
    static const uint8_t nan_rate[10] = {0x7F, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(open(dir.put("n.aif", aiff_with_rate(nan_rate))), 1);
    EXPECT_EQ(enc_get_input_rate(h), 32000);
    close_input(&in);
    // The WAVE reader must honour the override too; a header rate of 0 is otherwise refused.
    ASSERT_EQ(open(dir.put("z.wav", riff_wave({fmt_chunk(1, 2, 0, 16), data4()}))), 1);
    EXPECT_EQ(enc_get_input_rate(h), 32000);
}

TEST_F(InputTest, HeaderDecidesOverTheName) {
    AiffFormat f;
    opt.input_kind = INPUT_WAVE;  // as the parser sets it for ".wav"
    // One stereo frame, stored big-endian as plain AIFF requires.
    ASSERT_EQ(open(dir.put("really_aiff.wav", aiff_file(f, pcm_bytes({0x1234, -2}, 2, true)))), 1);
    // The kind is an input and an output of opening: what the header shows replaces what the name
    // suggested.
    EXPECT_EQ(opt.input_kind, INPUT_AIFF);
    Delivered d = read_all_int(&in, h);
    ASSERT_EQ(d.ch[0].size(), 1u);
    // 16-bit samples are delivered in the upper half of 32 bits, so 0x1234 becomes 0x12340000.
    EXPECT_EQ(d.ch[0][0], 0x12340000);
    EXPECT_EQ(d.ch[1][0], -2 * 65536);
}

// The final true given to aiff_file places the sound data ahead of COMM. The reader learns the
// sample format from COMM and must then go back to the data, which a regular file allows; the FIFO
// test below shows the opposite outcome.
TEST_F(InputTest, SsndBeforeCommIsFoundAgain) {
    AiffFormat f;
    // "sowt" is little-endian 16-bit data, hence pcm_bytes without its big-endian argument.
    f.compression = "sowt";
    ASSERT_EQ(open(dir.put("s.aifc", aiff_file(f, pcm_bytes({1, 2, 3, 4}, 2), true))), 1);
    Delivered d = read_all_int(&in, h);
    ASSERT_EQ(d.ch[0].size(), 2u);
    // Samples 1, 2, 3, 4 form the frames (1, 2) and (3, 4), so index 1 holds 3 on the left and 4
    // on the right.
    EXPECT_EQ(d.ch[0][1], 3 * 65536);
    EXPECT_EQ(d.ch[1][1], 4 * 65536);
}

TEST_F(InputTest, MpegInsideWaveIsRecognised) {
    // 0x50 and 0x55 are the registered WAVE tags for MPEG audio and MPEG layer 3. The bit width of
    // 0 that goes with them must not be refused as it is for PCM.
    for (uint16_t tag : {0x50, 0x55}) {
        Bytes payload = {0xFF, 0xFB, 0x90, 0x00};
        Bytes file = riff_wave({fmt_chunk(tag, 2, 44100, 0), chunk("fact", Bytes(4, 0)), chunk("data", payload)});
        // A memory stream allows read_wave_header to be called directly, without open_input. It
        // reads from file's own storage, so file must outlive it.
        FILE* s = fmemopen(file.data(), file.size(), "rb");
        ASSERT_NE(s, nullptr);
        char id[4];
        // read_wave_header expects the four bytes of "RIFF" to have been consumed already, so they
        // are read here first.
        ASSERT_EQ(std::fread(id, 1, 4, s), 4u);
        // 7 sets MPEG data apart from the results 1 and -1 seen for PCM and refused files.
        EXPECT_EQ(read_wave_header(&in, h, s), 7);
        // The payload ends the file and has an even length, so no pad byte follows and the
        // subtraction gives its exact start.
        EXPECT_EQ(in.data_offset, int64_t(file.size() - payload.size()));
        EXPECT_EQ(in.data_bytes, payload.size());
        EXPECT_EQ(std::fgetc(s), 0xFF);  // the stream stands at the payload
        std::fclose(s);
    }
}

// Raw PCM has no header to refuse: its width is checked when it is read. (A WAVE header with such a
// width is refused when it is read, in the header table above.)
TEST_F(InputTest, UnsupportedWidthsFailOnTheFirstRead) {
    // raw_signed is -1 when nothing was specified, 0 for unsigned and 1 for signed. In the last
    // two rows the width itself is fine, and just the demand for unsigned samples wider than 8
    // bits is at fault.
    const struct {
        int kind, bits, raw_signed;
        const char* message;
    } cases[] = {
        {INPUT_RAW, 12, -1, "Only 8, 16, 24 and 32 bit input files supported \n"},
        {INPUT_RAW, 0, -1, "Only 8, 16, 24 and 32 bit input files supported \n"},
        {INPUT_RAW, -8, -1, "Only 8, 16, 24 and 32 bit input files supported \n"},
        {INPUT_RAW, 16, 0, "Unsigned input only supported with bitwidth 8\n"},
        {INPUT_WAVE, 24, 0, "Unsigned input only supported with bitwidth 8\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.bits);
        frontend_options_defaults(&opt);
        // 9 mutes the note about assuming raw PCM but still lets the errors expected here through.
        opt.verbosity = 9;
        opt.raw_signed = c.raw_signed;
        std::string path;
        if (c.kind == INPUT_RAW) {
            opt.input_kind = INPUT_RAW;
            opt.raw_bits = c.bits;
            path = dir.put("w.raw", Bytes(64, 0));
        } else {
            path = dir.put("w.wav", riff_wave({fmt_chunk(1, 2, 44100, uint16_t(c.bits)), chunk("data", Bytes(64, 0))}));
        }
        ASSERT_EQ(open(path), 1);
        // The capture starts after opening, so the text compared below comes from reading alone.
        StderrCapture cap;
        Delivered d = read_all_int(&in, h);
        EXPECT_EQ(cap.text(), c.message);
        // The failure arrives on the first read, before a single sample has been delivered.
        EXPECT_EQ(d.last, -1);
        EXPECT_TRUE(d.ch[0].empty());
        close_input(&in);
    }
}

TEST_F(InputTest, SpecialFiles) {
    std::string msg;
    // The temporary directory itself serves as the path that is not a file.
    EXPECT_EQ(open_capturing(dir.path, &msg), -1);
    EXPECT_EQ(msg, "Error: \"" + dir.path + "\" is a directory, not an audio file\n");

    std::string missing = dir.file("missing.wav");
    EXPECT_EQ(open_capturing(missing, &msg), -1);
    EXPECT_EQ(msg, "Could not find \"" + missing + "\".\n");

    // /dev/null yields no bytes, so the outcome is the same as for an empty regular file.
    EXPECT_EQ(open_capturing("/dev/null", &msg), -1);
    EXPECT_EQ(msg, "Warning: unsupported audio format\n");

    // As raw PCM, /dev/null is an empty stream of unknown length.
    opt.input_kind = INPUT_RAW;
    opt.verbosity = 9;
    ASSERT_EQ(open_capturing("/dev/null", &msg), 1);
    EXPECT_EQ(enc_get_sample_count(h), SAMPLE_COUNT_UNKNOWN);
    Delivered d = read_all_int(&in, h);
    EXPECT_EQ(d.last, 0);
    EXPECT_TRUE(d.ch[0].empty());
    close_input(&in);

    opt.verbosity = 0;
    // The kind alone causes this refusal: eight zero bytes carry no Ogg signature.
    opt.input_kind = INPUT_OGG;
    EXPECT_EQ(open_capturing(dir.put("a.ogg", Bytes(8, 0)), &msg), -1);
    EXPECT_EQ(msg, "sorry, vorbis support in VORN is deprecated.\n");

    // Verbosity 10 silences the reader.
    opt.input_kind = INPUT_UNKNOWN;
    opt.verbosity = 10;
    // A WAVE without a data chunk, which prints the corrupt-format warning at the default
    // verbosity. The result must still be -1; just the text disappears.
    EXPECT_EQ(open_capturing(dir.put("x.wav", riff_wave({pcm_fmt()})), &msg), -1);
    EXPECT_EQ(msg, "");
}

// Feeds bytes into a pipe from a thread, so that more than the pipe buffer can be written.
class PipeWriter {
public:
    // Takes over fd and closes it after the last byte. That close is what gives the reader its end
    // of file, so the caller must not close fd or keep a copy of the write end open.
    explicit PipeWriter(int fd, Bytes data)
        : thread_([fd, data = std::move(data)] {
              size_t done = 0;
              // write may accept fewer bytes than offered, so the loop goes on from the count
              // reached so far.
              while (done < data.size()) {
                  ssize_t n = write(fd, data.data() + done, data.size() - done);
                  if (n <= 0) break;  // the reader gave up
                  done += size_t(n);
              }
              close(fd);
          }) {}
    // The join blocks while the thread waits on a full pipe, so the reading side must be drained
    // or closed before this object is destroyed.
    ~PipeWriter() { thread_.join(); }

private:
    std::thread thread_;
};

// Standard input reads from a pipe for the lifetime of this object.
class StdinFromPipe {
public:
    explicit StdinFromPipe(Bytes data) {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        // The real standard input is kept under another descriptor so that the destructor can put
        // it back.
        saved_ = dup(0);
        // After this descriptor 0 is the read end, and p[0] is a surplus copy that can be closed.
        dup2(p[0], 0);
        close(p[0]);
        // An end-of-file mark left on stdin by an earlier feed would otherwise make the new data
        // look finished at once.
        std::clearerr(stdin);
        // The writer starts last, when descriptor 0 already leads to the pipe, and takes over the
        // write end.
        writer_ = std::make_unique<PipeWriter>(p[1], std::move(data));
    }
    // The order matters. Draining to the end of file empties stdin's buffer and frees a writer
    // stuck on a full pipe; then the writer can be joined, and after that the real descriptor
    // returns.
    ~StdinFromPipe() {
        while (std::fgetc(stdin) != EOF) {
        }
        writer_.reset();
        std::clearerr(stdin);
        dup2(saved_, 0);
        close(saved_);
    }

private:
    int saved_ = -1;
    // Held by pointer so that the writer can start after the redirection and be joined before it
    // is undone.
    std::unique_ptr<PipeWriter> writer_;
};

TEST_F(InputTest, StandardInputThroughAPipe) {
    // A chunk far larger than the pipe buffer before "fmt " must be read past, not sought.
    std::vector<int32_t> samples;
    // The values run from -2500 to 2499; taken in pairs they make 2500 stereo frames.
    for (int i = 0; i < 5000; ++i) samples.push_back(i - 2500);
    // The LIST payload has an odd length, so its pad byte has to be skipped as well before "fmt "
    // is found.
    Bytes wave = riff_wave({chunk("LIST", Bytes(100001, 0x11)), pcm_fmt(), chunk("data", pcm_bytes(samples, 2))});
    {
        // The block limits the redirection: standard input is restored before the next part sets
        // up its own pipe.
        StdinFromPipe feed(wave);
        ASSERT_EQ(open("-"), 1);
        EXPECT_EQ(in.stream, stdin);
        // The count comes from the data chunk's size, 10000 bytes / 4, so it is known even though
        // a pipe has no file size.
        EXPECT_EQ(enc_get_sample_count(h), 2500u);
        Delivered d = read_all_int(&in, h);
        EXPECT_EQ(d.last, 0);
        ASSERT_EQ(d.ch[0].size(), 2500u);
        EXPECT_EQ(d.ch[0][0], -2500 * 65536);
        EXPECT_EQ(d.ch[1][2499], 2499 * 65536);
        close_input(&in);  // standard input stays open
        EXPECT_NE(fcntl(0, F_GETFD), -1);
    }
    {
        opt.input_kind = INPUT_RAW;
        opt.verbosity = 9;
        StdinFromPipe feed(pcm_bytes(samples, 2));
        ASSERT_EQ(open("-"), 1);
        EXPECT_EQ(enc_get_sample_count(h), SAMPLE_COUNT_UNKNOWN);  // no estimate for standard input
        Delivered d = read_all_int(&in, h);
        EXPECT_EQ(d.last, 0);
        ASSERT_EQ(d.ch[0].size(), 2500u);
        // Frame 1 holds samples 2 and 3 of the list, and sample 3 is 3 - 2500 = -2497.
        EXPECT_EQ(d.ch[1][1], -2497 * 65536);
        close_input(&in);
    }
    {
        // A chunk size of 0xFFFFFFFF on a pipe reads to the end and fails, without hanging.
        opt.input_kind = INPUT_UNKNOWN;
        opt.verbosity = 0;
        // The claimed size swallows the valid "fmt " and "data" chunks that follow. More than 64
        // KiB is sent so that the reader has to keep draining the pipe while the writer is still
        // at work.
        StdinFromPipe feed(riff_wave({chunk_sized("junk", 0xFFFFFFFF, Bytes(70000, 0)), pcm_fmt(), data4()}));
        std::string msg;
        EXPECT_EQ(open_capturing("-", &msg), -1);
        EXPECT_EQ(msg, CORRUPT_WAVE);
    }
}

// A FIFO on the file system, written by a thread once the reader opens it.
class FifoWriter {
public:
    // The FIFO is created before the constructor returns, so the caller can open the path straight
    // away. The thread gets its own copy of the path because the reference may not outlive this
    // call.
    FifoWriter(const std::string& path, Bytes data) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        thread_ = std::thread([path, data = std::move(data)] {
            int fd = -1;
            // The deadline ends the thread if no reader turns up; otherwise the join in the
            // destructor would wait for ever.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // A blocking open would wait for a reader without limit. With O_NONBLOCK the open
            // fails with ENXIO while nobody reads, and that error alone is worth another try.
            while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (fd < 0) return;
            // Writing has to block again: in nonblocking mode a full pipe makes write fail, and
            // the loop below would give up with data left over.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            size_t done = 0;
            while (done < data.size()) {
                ssize_t n = write(fd, data.data() + done, data.size() - done);
                if (n <= 0) break;
                done += size_t(n);
            }
            // Closing the sole write end lets the reader see the end of the data.
            close(fd);
        });
    }
    ~FifoWriter() { thread_.join(); }

private:
    std::thread thread_;
};

TEST_F(InputTest, NamedFifo) {
    {
        // Unknown length stays unknown: a FIFO has no file size to estimate from.
        std::string path = dir.file("w.fifo");
        // The data size of 0xFFFFFFFF means unknown length, while four 16-bit samples, or two
        // stereo frames, are really sent.
        FifoWriter w(path, riff_wave({pcm_fmt(), chunk_sized("data", 0xFFFFFFFF, pcm_bytes({5, 6, 7, 8}, 2))}));
        ASSERT_EQ(open(path), 1);
        EXPECT_EQ(enc_get_sample_count(h), SAMPLE_COUNT_UNKNOWN);
        Delivered d = read_all_int(&in, h);
        EXPECT_EQ(d.last, 0);
        ASSERT_EQ(d.ch[0].size(), 2u);
        EXPECT_EQ(d.ch[1][1], 8 * 65536);
        close_input(&in);
    }
    {
        // Sound data ahead of COMM cannot be gone back to on a FIFO.
        std::string path = dir.file("a.fifo");
        AiffFormat f;
        // The same layout opens without trouble as a regular file in SsndBeforeCommIsFoundAgain;
        // here the way back does not exist.
        FifoWriter w(path, aiff_file(f, pcm_bytes({1, 2, 3, 4}, 2, true), true));
        std::string msg;
        EXPECT_EQ(open_capturing(path, &msg), -1);
        EXPECT_EQ(msg, "Can't rewind stream to audio data position\n");
    }
}

TEST_F(InputTest, SeekOrSkipOnAPipe) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The stream takes over p[0], so the fclose below closes the read end.
    FILE* s = fdopen(p[0], "rb");
    ASSERT_NE(s, nullptr);
    {
        // The inner block joins the writer before the stream is closed.
        PipeWriter w(p[1], Bytes(10000, 1));
        StderrCapture cap;
        EXPECT_EQ(seek_or_skip(&in, s, -1, SEEK_CUR), -1);
        // Even a return to position 0 is refused on a pipe, although nothing has been read yet.
        EXPECT_EQ(seek_or_skip(&in, s, 0, SEEK_SET), -1);
        // 9999 of the 10000 bytes are skipped, so exactly one is left for fgetc and the next skip
        // runs past the end.
        EXPECT_EQ(skip_forward(&in, s, 9999), 0);
        EXPECT_EQ(std::fgetc(s), 1);
        EXPECT_EQ(skip_forward(&in, s, 1), -1);  // beyond the end
        EXPECT_EQ(cap.text(), "");  // refusals on a pipe are silent
        EXPECT_EQ(file_size(s), -1);
    }
    std::fclose(s);

    // On a seekable stream a refused seek is reported.
    FILE* f = std::fopen(dir.put("f", Bytes(10, 0)).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_size(f), 10);
    StderrCapture cap;
    // 100 bytes before the start of the file is no valid position, so the seek itself fails.
    EXPECT_EQ(seek_or_skip(&in, f, -100, SEEK_SET), -1);
    EXPECT_EQ(cap.text(),
              "fskip problem: Mostly the return status of functions is not evaluated, so it is more secure to "
              "pollute <stderr>.\n");
    std::fclose(f);
}

}  // namespace

namespace {

TEST_F(InputTest, StreamErrorEndsTheInput) {
    opt.input_kind = INPUT_RAW;
    opt.verbosity = 9;
    std::string path = dir.put("e.raw", Bytes(64, 0));
    ASSERT_EQ(open(path), 1);
    // A stream that cannot be read stands in for a failing device.
    std::fclose(in.stream);
    // A stream opened for writing sets its error flag when read and does not report an end of
    // file. The reader must tell the two apart, since a plain end would count as success.
    in.stream = std::fopen(dir.file("w").c_str(), "wb");
    ASSERT_NE(in.stream, nullptr);
    StderrCapture cap;
    Delivered d = read_all_int(&in, h);
    EXPECT_EQ(d.last, -1);
    EXPECT_EQ(cap.text(), "Error reading input file\n");
}

}  // namespace
