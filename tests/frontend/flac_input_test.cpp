// FLAC input end to end: the program reads libFLAC-made files, writes the MP3 that the same
// samples in a WAVE file give, and reports damaged, truncated and unsupported files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/metadata/mutagen_support.h"
#include "tests/support/decode.h"
#include "tests/support/flac_writer.h"
#include "tests/support/id3_fixtures.h"
#include "tests/support/wav_writer.h"

using namespace vorn_test;

namespace {

struct VornRun {
    int status = -1;
    std::string log;
};

// `piped`: a file fed to the program's standard input through a pipe.
VornRun vorn(const TempDir& dir, const std::string& args, const std::string& piped = "") {
    const std::string log = dir.file("log.txt");
    const std::string cmd = (piped.empty() ? std::string() : "cat '" + piped + "' | ") + "'" + VORN_BINARY + "' " +
                            args + " >'" + log + "' 2>&1";
    VornRun r;
    const int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(log, std::ios::binary);
    r.log.assign(std::istreambuf_iterator<char>(in), {});
    return r;
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Two tones, at `level` of full scale, in the range of `bits`.
std::vector<int32_t> tones(unsigned channels, unsigned bits, unsigned rate, int frames, double level = 0.5) {
    std::vector<int32_t> v;
    const double full = std::ldexp(1.0, int(bits) - 1) - 1.0;
    for (int i = 0; i < frames; i++)
        for (unsigned c = 0; c < channels; c++)
            v.push_back(int32_t(std::lround(level * full * std::sin(2.0 * M_PI * (440.0 + 220.0 * c) * i / rate))));
    return v;
}

// The same samples as a WAVE file of `wave_bits` (8-bit WAVE data is unsigned); a width WAVE
// cannot hold goes into the next wider one, shifted up as a left-justified reader sees it.
Bytes wave_of(const FlacFixture& f, unsigned wave_bits = 0) {
    if (wave_bits == 0) wave_bits = f.bits;
    WaveFormat w;
    w.channels = uint16_t(f.channels);
    w.rate = f.rate;
    w.bits = uint16_t(wave_bits);
    std::vector<int32_t> v = f.samples;
    for (int32_t& s : v) s = int32_t(uint32_t(s) << (wave_bits - f.bits));
    if (wave_bits == 8)
        for (int32_t& s : v) s += 128;
    return wave_file(w, pcm_bytes(v, int(wave_bits / 8)));
}

double rms(const std::vector<int16_t>& pcm) {
    double sum = 0;
    for (int16_t s : pcm) sum += double(s) * s;
    return pcm.empty() ? 0.0 : std::sqrt(sum / double(pcm.size()));
}

struct Format {
    const char* what;
    unsigned channels, bits, rate;
    const char* options;
    unsigned wave_bits;  // 0: the same width
};

// The MP3 of a FLAC file is the MP3 of a WAVE file with the same samples, byte for byte, and it
// decodes to the input's length and level.
TEST(FlacInput, SameMp3AsTheWaveOfTheSameSamples) {
    const Format formats[] = {
        { "16-bit stereo 44.1 kHz", 2, 16, 44100, "", 0 },
        { "24-bit stereo 96 kHz", 2, 24, 96000, "", 0 },
        // VBR: the default CBR frames of low-rate mono are too small for the Info frame that
        // makes the decoded length exact.
        { "16-bit mono 16 kHz", 1, 16, 16000, "-V 2", 0 },
        { "8-bit mono 22.05 kHz", 1, 8, 22050, "-V 2", 0 },
        { "24-bit stereo 48 kHz at -V 2", 2, 24, 48000, "-V 2", 0 },
        // Widths WAVE has no room for, against the WAVE width that holds them.
        { "12-bit stereo 44.1 kHz", 2, 12, 44100, "", 16 },
        { "20-bit stereo 44.1 kHz", 2, 20, 44100, "", 24 },
        { "32-bit stereo 44.1 kHz", 2, 32, 44100, "", 0 },
        { "4-bit mono 32 kHz", 1, 4, 32000, "-V 2", 16 },
    };
    TempDir dir;
    for (const Format& f : formats) {
        SCOPED_TRACE(f.what);
        FlacFixture fx;
        fx.channels = f.channels;
        fx.bits = f.bits;
        fx.rate = f.rate;
        const int frames = int(f.rate / 2) + 77;
        fx.samples = tones(f.channels, f.bits, f.rate, frames);
        const std::string flac = dir.put("in.flac", flac_file(fx));
        const std::string wav = dir.put("in.wav", wave_of(fx, f.wave_bits));
        const VornRun a = vorn(dir, std::string(f.options) + " '" + flac + "' '" + dir.file("a.mp3") + "'");
        const VornRun b = vorn(dir, std::string(f.options) + " '" + wav + "' '" + dir.file("b.mp3") + "'");
        ASSERT_EQ(a.status, 0) << a.log;
        ASSERT_EQ(b.status, 0) << b.log;
        const Bytes mp3 = read_file(dir.file("a.mp3"));
        ASSERT_FALSE(mp3.empty());
        EXPECT_TRUE(mp3 == read_file(dir.file("b.mp3")));

        const Decoded d = decode_mp3_bytes(mp3);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.channels, int(f.channels));
        const double expected = double(frames) * double(d.rate) / double(f.rate);
        EXPECT_NEAR(double(d.frames_per_channel()), expected, d.rate == long(f.rate) ? 0.0 : 2.0);
        // The level of the input (a sine at half scale, as coarse as its width makes it).
        double sum = 0;
        for (int32_t v : fx.samples) sum += std::pow(double(v) / std::ldexp(1.0, int(f.bits) - 1), 2);
        EXPECT_NEAR(rms(d.pcm) / 32768.0, std::sqrt(sum / double(fx.samples.size())), 0.02);
    }
}

// A FLAC file is known by its signature, whatever its name, also on a pipe; a STREAMINFO without
// length (a FLAC written to a pipe) is read to its end like a pipe.
TEST(FlacInput, SignatureNotNameAndUnknownLength) {
    TempDir dir;
    FlacFixture fx;
    fx.samples = tones(2, 16, 44100, 30000);
    const Bytes known = flac_file(fx), unknown = flac_file(fx, false);
    ASSERT_FALSE(unknown.empty());
    dir.put("in.wav", wave_of(fx));
    ASSERT_EQ(vorn(dir, "'" + dir.file("in.wav") + "' '" + dir.file("ref.mp3") + "'").status, 0);
    const Decoded ref = decode_mp3_bytes(read_file(dir.file("ref.mp3")));

    struct Case {
        const char* what;
        std::string args;
        bool same_bytes;  // a known length gives the reference file itself
    } cases[] = {
        { "named .wav", "'" + dir.put("looks.wav", known) + "' '" + dir.file("o1.mp3") + "'", true },
        { "no extension", "'" + dir.put("plain", known) + "' '" + dir.file("o2.mp3") + "'", true },
        { "unknown length", "'" + dir.put("u.flac", unknown) + "' '" + dir.file("o3.mp3") + "'", false },
        { "from a pipe", "- '" + dir.file("o4.mp3") + "' < '" + dir.file("plain") + "'", false },
    };
    int k = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const VornRun r = vorn(dir, c.args);
        ASSERT_EQ(r.status, 0) << r.log;
        const Bytes mp3 = read_file(dir.file("o" + std::to_string(k++) + ".mp3"));
        if (c.same_bytes) {
            EXPECT_TRUE(mp3 == read_file(dir.file("ref.mp3")));
        }
        // Without a length the Info frame cannot tell the padding: the decoded audio is the
        // reference's at its start, and nothing is lost.
        const Decoded d = decode_mp3_bytes(mp3, c.same_bytes);
        ASSERT_TRUE(d.ok);
        EXPECT_GE(d.frames_per_channel(), ref.frames_per_channel());
    }
}

// --decode turns a 16-bit FLAC file into the WAVE file of its samples.
TEST(FlacInput, DecodeModeWritesTheSamples) {
    TempDir dir;
    FlacFixture fx;
    fx.channels = 1;
    fx.rate = 48000;
    fx.samples = tones(1, 16, 48000, 12345);
    dir.put("in.flac", flac_file(fx));
    const VornRun r = vorn(dir, "--decode '" + dir.file("in.flac") + "' '" + dir.file("out.wav") + "'");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(read_file(dir.file("out.wav")) == wave_of(fx));
    EXPECT_EQ(r.log.find("Warning"), std::string::npos) << r.log;
}

// --decode writes 16-bit samples whatever the input's width: a wider input's samples lose their
// low bits by truncation (the upper 16 bits, rounded toward minus infinity), and it says so once.
TEST(FlacInput, DecodeModeWarnsOfTruncatedWideSamples) {
    TempDir dir;
    struct Case {
        const char* what;
        unsigned bits;
        bool flac;
        const char* warning;  // null: none
    } cases[] = {
        { "24-bit FLAC", 24, true, "the input's 24-bit samples are truncated" },
        { "20-bit FLAC", 20, true, "the input's 20-bit samples are truncated" },
        { "32-bit FLAC", 32, true, "the input's 32-bit samples are truncated" },
        { "12-bit FLAC", 12, true, nullptr },
        { "24-bit WAVE", 24, false, "the input's 24-bit samples are truncated" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FlacFixture fx;
        fx.bits = c.bits;
        fx.samples = tones(2, c.bits, 44100, 5000);
        // Small negative and positive values, where truncation and rounding differ.
        for (int32_t v : { -1, 1, -3, 3 }) fx.samples.insert(fx.samples.end(), { v, -v });
        const std::string in = c.flac ? dir.put("in.flac", flac_file(fx)) : dir.put("in.wav", wave_of(fx));
        const VornRun r = vorn(dir, "--decode '" + in + "' '" + dir.file("out.wav") + "'");
        ASSERT_EQ(r.status, 0) << r.log;
        if (c.warning) {
            const std::string full = std::string("Warning: --decode writes 16-bit samples; ") + c.warning + "\n";
            const size_t at = r.log.find(full);
            EXPECT_NE(at, std::string::npos) << r.log;
            EXPECT_EQ(r.log.find("Warning", at + 1), std::string::npos) << "once only\n" << r.log;
        } else {
            EXPECT_EQ(r.log.find("Warning"), std::string::npos) << r.log;
        }
        // The 16-bit WAVE of the upper 16 bits of the left-justified samples.
        FlacFixture narrow = fx;
        narrow.bits = 16;
        for (int32_t& v : narrow.samples)
            v = c.bits >= 16 ? int32_t(int64_t(v) >> (c.bits - 16)) : int32_t(uint32_t(v) << (16 - c.bits));
        EXPECT_TRUE(read_file(dir.file("out.wav")) == wave_of(narrow));
    }
    // Float samples are named as such.
    WaveFormat w;
    w.tag = 3;
    w.bits = 32;
    Bytes data;
    for (float f : { 0.25f, -0.25f, 0.5f, -0.5f }) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put_le(data, u, 4);
    }
    const std::string in = dir.put("float.wav", wave_file(w, data));
    const VornRun r = vorn(dir, "--decode '" + in + "' '" + dir.file("f.wav") + "'");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_NE(r.log.find("Warning: --decode writes 16-bit samples; the input's 32-bit float samples are truncated"),
              std::string::npos)
        << r.log;
}

// Damage is reported with the file's name and how far decoding got; a piped output is finished
// with what came before and decodes cleanly; more than two channels and Ogg FLAC are refused
// before any output.
TEST(FlacInput, DamagedTruncatedWrongMd5AndSixChannels) {
    TempDir dir;
    FlacFixture fx;
    fx.samples = tones(2, 16, 44100, 44100);
    const Bytes good = flac_file(fx);
    ASSERT_GT(good.size(), 10000u);
    const size_t full = 44100;

    Bytes broken = good;
    for (size_t i = good.size() / 2; i < good.size() / 2 + 8; i++) broken[i] ^= 0x5A;
    const Bytes truncated(good.begin(), good.begin() + long(good.size() * 6 / 10));
    Bytes wrong_md5 = good;
    wrong_md5[26] ^= 0xFF;  // the first MD5 byte of STREAMINFO: "fLaC", block header, 18 bytes in

    struct Case {
        const char* what;
        Bytes file;
        const char* message;
        bool all_samples;
    } cases[] = {
        { "a broken frame", broken, "is damaged", false },
        { "truncated", truncated, "", false },
        { "a wrong MD5", wrong_md5, "does not match the MD5 signature", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = dir.put("bad.flac", c.file), out = dir.file("bad.mp3");
        // Damage fails the run, yet the output (a file or a pipe) is finished with what was
        // decoded, as for every damaged input.
        VornRun r = vorn(dir, "'" + in + "' '" + out + "'");
        EXPECT_EQ(r.status, 1) << r.log;
        EXPECT_TRUE(exists(out));
        const std::string status = dir.file("status");
        const std::string piped = dir.file("piped.mp3");
        std::system(("('" + std::string(VORN_BINARY) + "' '" + in + "' - 2>'" + dir.file("log.txt") + "'; echo $? >'" +
                     status + "') | cat >'" + piped + "'")
                        .c_str());
        std::ifstream log(dir.file("log.txt"));
        r.log.assign(std::istreambuf_iterator<char>(log), {});
        EXPECT_EQ(read_file(status), (Bytes{ '1', '\n' })) << r.log;
        EXPECT_NE(r.log.find(in), std::string::npos) << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        if (!c.all_samples) {
            EXPECT_NE(r.log.find(" after "), std::string::npos) << r.log;
        }
        // No Info frame on a pipe: the decoder's length includes the encoder's delay and padding.
        const Decoded d = decode_mp3_bytes(read_file(piped), false);
        ASSERT_TRUE(d.ok);
        if (c.all_samples) {
            EXPECT_GE(d.frames_per_channel(), full);
        } else {
            EXPECT_GT(d.frames_per_channel(), full / 10);
            EXPECT_LT(d.frames_per_channel(), full);
        }
    }

    FlacFixture six;
    six.channels = 6;
    six.samples = tones(6, 16, 44100, 4000);
    const std::string in = dir.put("six.flac", flac_file(six)), out = dir.file("six.mp3");
    const VornRun r = vorn(dir, "'" + in + "' '" + out + "'");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.log.find("channels: 6"), std::string::npos) << r.log;
    EXPECT_FALSE(exists(out));

    // Ogg FLAC is not read: refused at the start, whatever the name.
    Bytes ogg = { 'O', 'g', 'g', 'S', 0, 2 };
    ogg.resize(200, 0);
    const std::string ogg_in = dir.put("ogg.flac", ogg);
    const VornRun o = vorn(dir, "'" + ogg_in + "' '" + out + "'");
    EXPECT_EQ(o.status, 255);
    EXPECT_NE(o.log.find("Ogg files (Ogg FLAC, Ogg Vorbis) are not supported"), std::string::npos) << o.log;
    EXPECT_FALSE(exists(out));
}

// A FLAC file some tagger gave an ID3v2 tag in front of "fLaC": the audio is read as from the
// plain file, also on a pipe, and the tag is carried: whole when the stream has no Vorbis
// comments, else beneath them (the comments' fields win, the tag fills the rest).
TEST(FlacInput, Id3v2TagInFrontOfTheStream) {
    if (id3_test::python_with_mutagen().empty()) GTEST_SKIP() << "python3 with mutagen is not available";
    using namespace vorn_test::id3;
    TempDir dir;
    FlacFixture plain;
    plain.samples = tones(2, 16, 44100, 30000);
    FlacFixture commented = plain;
    commented.comments = { { "TITLE", "Vorbis title" }, { "ARTIST", "Vorbis artist" }, { "YEAR", "2001" } };
    const auto text = [](int v, const char* id, const char* value) {
        return frame(v, id, cat({ { 0 }, latin1(value) }));
    };
    const auto frames = [&](int v) {
        return std::vector<Bytes>{ text(v, "TIT2", "Id3 title"), text(v, "TALB", "Id3 album"),
                                   text(v, "TPE1", "Id3 artist"), text(v, v == 3 ? "TYER" : "TDRC", "1999"),
                                   frame(v, "WOAR", latin1("http://example.org/a")),
                                   frame(v, "APIC", cat({ { 0 }, latin1("image/png"), NUL1, { 3 }, latin1("Cover"), NUL1,
                                                          picture_bytes() })) };
    };
    const Bytes v3 = tag(TagShape{ 3, false, false, 100 }, frames(3));
    const Bytes v4 = tag(TagShape{ 4, false, true, 0 }, frames(4));  // a footer after the frames

    ASSERT_EQ(vorn(dir, "'" + dir.put("plain.flac", flac_file(plain)) + "' '" + dir.file("plain.mp3") + "'").status, 0);
    ASSERT_EQ(vorn(dir, "'" + dir.put("vc.flac", flac_file(commented)) + "' '" + dir.file("vc.mp3") + "'").status, 0);
    // The frames between the ID3v2 tag and the ID3v1 tag.
    const auto frames_of = [](const Bytes& mp3) {
        size_t n = mp3.size() >= 10 && mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3'
                       ? 10 + (size_t(mp3[6]) << 21 | size_t(mp3[7]) << 14 | size_t(mp3[8]) << 7 | mp3[9])
                       : 0;
        if (n && mp3[3] == 4 && (mp3[5] & 0x10)) n += 10;  // the footer
        size_t end = mp3.size();
        if (end >= n + 128 && mp3[end - 128] == 'T' && mp3[end - 127] == 'A' && mp3[end - 126] == 'G') end -= 128;
        return Bytes(mp3.begin() + long(std::min(n, end)), mp3.begin() + long(end));
    };
    const auto has_line = [](const std::string& dump, const std::string& line) {
        return ("\n" + dump).find("\n" + line + "\n") != std::string::npos;
    };

    struct Case {
        const char* what;
        Bytes tag;
        bool comments;
        bool pipe;
        std::vector<std::string> lines;  // in mutagen's reading of the MP3
    } cases[] = {
        { "ID3v2.3 only", v3, false, false,
          { "v2|3.0|100", "TIT2|0|Id3 title", "TPE1|0|Id3 artist", "TALB|0|Id3 album", "TYER|0|1999",
            "WOAR|http://example.org/a" } },
        { "ID3v2.4 with a footer, from a pipe", v4, false, true,
          { "v2|4.0|0", "TIT2|0|Id3 title", "TDRC|0|1999", "WOAR|http://example.org/a" } },
        { "ID3v2.3 beneath Vorbis comments", v3, true, false,
          { "TIT2|0|Vorbis title", "TPE1|0|Vorbis artist", "TYER|0|2001", "TALB|0|Id3 album",
            "WOAR|http://example.org/a" } },
        { "ID3v2.4 beneath Vorbis comments, from a pipe", v4, true, true,
          { "TIT2|0|Vorbis title", "TALB|0|Id3 album", "TYER|0|2001" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = c.tag;
        append(file, flac_file(c.comments ? commented : plain));
        const std::string in = dir.put("tagged.flac", file), out = dir.file("tagged.mp3");
        const VornRun r = c.pipe ? vorn(dir, "- '" + out + "'", in) : vorn(dir, "'" + in + "' '" + out + "'");
        ASSERT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(r.log.find("Warning"), std::string::npos) << r.log;
        const Bytes mp3 = read_file(out);
        // The audio (and the Info frame) of the file without the ID3 tag in front.
        EXPECT_TRUE(frames_of(mp3) == frames_of(read_file(dir.file(c.comments ? "vc.mp3" : "plain.mp3"))));
        if (!c.comments) {
            EXPECT_TRUE(Bytes(mp3.begin(), mp3.begin() + long(std::min(c.tag.size(), mp3.size()))) == c.tag)
                << "carried byte for byte";
        }
        const std::string dump = id3_test::read_back({ mp3 }, "--lists")[0];
        for (const std::string& line : c.lines) EXPECT_TRUE(has_line(dump, line)) << line << "\n" << dump;
        EXPECT_NE(dump.find("APIC|0|image/png|3|Cover|"), std::string::npos) << dump;
        if (c.comments) {
            EXPECT_EQ(dump.find("Id3 title"), std::string::npos) << dump;
        }
    }

    // A tag option replaces one field of the carried tag and keeps the rest.
    Bytes file = v3;
    append(file, flac_file(plain));
    const std::string in = dir.put("tagged.flac", file);
    ASSERT_EQ(vorn(dir, "--tt New '" + in + "' '" + dir.file("tt.mp3") + "'").status, 0);
    const std::string dump = id3_test::read_back({ read_file(dir.file("tt.mp3")) }, "--lists")[0];
    for (const char* line : { "TIT2|1|New", "TALB|0|Id3 album", "TPE1|0|Id3 artist" })
        EXPECT_TRUE(has_line(dump, line)) << line << "\n" << dump;
}

// The tag in front is bounded by its own size and the file's: a size past the end, a stream
// that ends inside the tag, or no "fLaC" behind it refuse the input before any output.
TEST(FlacInput, Id3v2TagInFrontRefusals) {
    using namespace vorn_test::id3;
    TempDir dir;
    FlacFixture fx;
    fx.samples = tones(2, 16, 44100, 4000);
    const Bytes flac = flac_file(fx);
    const Bytes small = tag(TagShape{ 3, false, false, 0 }, { frame(3, "TIT2", cat({ { 0 }, latin1("T") })) });
    Bytes hostile = small;
    hostile[6] = hostile[7] = hostile[8] = hostile[9] = 0x7F;  // 256 MiB stated
    append(hostile, flac);
    Bytes not_flac = small;
    append(not_flac, { 'R', 'I', 'F', 'F', 0, 0, 0, 0 });
    not_flac.resize(400, 0);
    Bytes one_past = small;  // one byte more than the file holds
    one_past[9] = uint8_t(one_past[9] + 1);

    struct Case {
        const char* what;
        Bytes file;
        bool pipe;
        const char* message;
    } cases[] = {
        { "a size past the end", hostile, false, "states 268435465 bytes, more than the file holds" },
        { "one byte past the end", one_past, false, "more than the file holds" },
        { "a size past the end, from a pipe", hostile, true, "<stdin> ends inside the ID3v2 tag at its start" },
        { "no FLAC stream behind the tag", not_flac, false, "unsupported audio format" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = dir.put("bad.flac", c.file), out = dir.file("bad.mp3");
        const VornRun r = c.pipe ? vorn(dir, "- '" + out + "'", in) : vorn(dir, "'" + in + "' '" + out + "'");
        EXPECT_EQ(r.status, 255) << r.log;
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        EXPECT_FALSE(exists(out));
    }
}

}  // namespace
