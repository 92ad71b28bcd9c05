// Album streams through the public interface, checked by decoding each file on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "encoder/vorn.h"
#include "tests/support/decode.h"
#include "tests/support/join_error.h"
#include "tests/support/signals.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Signal {
    std::vector<int32_t> l, r;
    size_t size() const { return l.size(); }
};

// A chord held for the whole signal: the kind of sound where a click at a join shows most.
Signal sustained_chord(int rate, double seconds) {
    Signal s;
    const int n = static_cast<int>(rate * seconds);
    s.l.resize(static_cast<size_t>(n));
    s.r.resize(static_cast<size_t>(n));
    const double notes[4] = {220.0, 277.18, 329.63, 440.0};
    for (int i = 0; i < n; i++) {
        const double t = double(i) / rate;
        double a = 0.0, b = 0.0;
        for (int k = 0; k < 4; k++) {
            a += std::sin(2 * M_PI * notes[k] * t + k) + 0.3 * std::sin(4 * M_PI * notes[k] * t);
            b += std::sin(2 * M_PI * notes[k] * t + 0.5 * k) + 0.2 * std::sin(6 * M_PI * notes[k] * t);
        }
        s.l[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(2500.0 * a)) * 65536;
        s.r[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(2500.0 * b)) * 65536;
    }
    return s;
}

Signal music(int rate, double seconds) {
    Signal s;
    vorn_test::music_signal(rate, seconds, s.l, s.r);
    return s;
}

Signal piece(const Signal& s, size_t from, size_t to) {
    Signal p;
    p.l.assign(s.l.begin() + static_cast<long>(from), s.l.begin() + static_cast<long>(to));
    p.r.assign(s.r.begin() + static_cast<long>(from), s.r.begin() + static_cast<long>(to));
    return p;
}

struct Album {
    std::vector<Bytes> files;
    std::vector<int> track_gains;
    int album_gain = 0;
    bool ok = false;
};

// Encodes the pieces as one album on one handle, as a caller that writes files would: the Info
// frame goes over its placeholder after each file, the album gain into every one at the end.
// `album` false encodes the same pieces as plain separate streams.
Album encode_album(const std::vector<Signal>& pieces, const std::function<void(EncoderParams*)>& configure,
                   bool album = true) {
    Album a;
    const auto open = [&]() -> EncoderParams* {
        EncoderParams* h = enc_init();
        if (!h) return nullptr;
        enc_set_input_channels(h, 2);
        configure(h);
        if (enc_init_params(h) == 0) return h;
        enc_close(h);
        return nullptr;
    };
    EncoderParams* h = open();
    if (!h) return a;
    Bytes out(1 << 20);
    std::vector<Bytes> frames;
    for (size_t k = 0; k < pieces.size(); k++) {
        if (k > 0 && album && enc_init_bitstream(h) != 0) return a;
        if (k > 0 && !album) {
            enc_close(h);
            if (!(h = open())) return a;
        }
        Bytes bytes;
        const Signal& p = pieces[k];
        for (size_t pos = 0; pos < p.size(); pos += 1000) {
            const int n = static_cast<int>(std::min<size_t>(1000, p.size() - pos));
            const int got = enc_encode_buffer_int(h, p.l.data() + pos, p.r.data() + pos, n, out.data(),
                                                  static_cast<int>(out.size()));
            if (got < 0) return a;
            bytes.insert(bytes.end(), out.begin(), out.begin() + got);
        }
        // The next file's first samples, running on into the files after it when it is short.
        Signal next;
        for (size_t j = k + 1; j < pieces.size() && album; j++) {
            next.l.insert(next.l.end(), pieces[j].l.begin(), pieces[j].l.end());
            next.r.insert(next.r.end(), pieces[j].r.begin(), pieces[j].r.end());
        }
        const int want = std::min<int>(enc_get_album_lookahead(h), static_cast<int>(next.size()));
        const int got = album ? enc_encode_flush_album(h, next.l.data(), next.r.data(), want, out.data(),
                                                       static_cast<int>(out.size()))
                              : enc_encode_flush(h, out.data(), static_cast<int>(out.size()));
        if (got < 0) return a;
        bytes.insert(bytes.end(), out.begin(), out.begin() + got);
        Bytes frame(4096);
        frame.resize(enc_get_info_frame(h, frame.data(), frame.size()));
        std::copy(frame.begin(), frame.end(), bytes.begin());
        frames.push_back(frame);
        a.track_gains.push_back(enc_get_radio_gain(h));
        a.files.push_back(bytes);
    }
    a.album_gain = enc_get_album_gain(h);
    for (size_t k = 0; k < pieces.size(); k++) {
        if (enc_put_album_gain(h, frames[k].data(), frames[k].size()) != 0) return a;
        std::copy(frames[k].begin(), frames[k].end(), a.files[k].begin());
    }
    enc_close(h);
    a.ok = true;
    return a;
}

// The signal interleaved, at the decoder's 16-bit scale.
std::vector<double> reference(const Signal& s) {
    std::vector<double> r;
    for (size_t i = 0; i < s.size(); i++) {
        r.push_back(s.l[i] / 65536.0);
        r.push_back(s.r[i] / 65536.0);
    }
    return r;
}

double error_rms(const std::vector<int16_t>& decoded, const Signal& s, long from, long to) {
    return vorn_test::error_rms(decoded, reference(s), from, to);
}

vorn_test::JoinErrors join_errors(const std::vector<int16_t>& decoded, const Signal& s, const std::vector<long>& joins,
                                  long half) {
    return vorn_test::join_errors(decoded, reference(s), joins, half);
}

struct Setting {
    const char* what;
    int rate;
    std::function<void(EncoderParams*)> configure;
};

const Setting kSettings[] = {
    {"-V2 at 44.1 kHz", 44100, [](EncoderParams* h) {
         enc_set_input_rate(h, 44100);
         enc_set_vbr_mode(h, 4);
         enc_set_vbr_quality(h, 2);
         enc_set_find_replay_gain(h, 1);
     }},
    {"CBR 64 kbps at 22.05 kHz", 22050, [](EncoderParams* h) {
         enc_set_input_rate(h, 22050);
         enc_set_bitrate(h, 64);
     }},
};

// A continuous signal cut into three files at points off the frame grid: every file decodes on
// its own to exactly its samples, and the files back to back are the signal, without a seam.
TEST(AlbumStreams, FilesDecodeAloneAndJoinWithoutSeams) {
    for (const Setting& setting : kSettings) {
        for (const bool chord : {true, false}) {
            SCOPED_TRACE(std::string(setting.what) + (chord ? ", chord" : ", music"));
            const Signal whole = chord ? sustained_chord(setting.rate, 4.0) : music(setting.rate, 4.0);
            const std::vector<long> joins = {static_cast<long>(whole.size() * 3 / 10) + 7,
                                             static_cast<long>(whole.size() * 6 / 10) + 333};
            const std::vector<Signal> pieces = {piece(whole, 0, joins[0]), piece(whole, joins[0], joins[1]),
                                                piece(whole, joins[1], whole.size())};
            const Album album = encode_album(pieces, setting.configure);
            ASSERT_TRUE(album.ok);

            std::vector<int16_t> joined;
            for (size_t k = 0; k < pieces.size(); k++) {
                const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(album.files[k]);
                ASSERT_TRUE(d.ok) << "file " << k;
                EXPECT_EQ(d.errors, 0);
                ASSERT_EQ(d.frames_per_channel(), pieces[k].size()) << "file " << k;
                joined.insert(joined.end(), d.pcm.begin(), d.pcm.end());
            }
            ASSERT_EQ(joined.size() / 2, whole.size());

            // Lined up to the sample: a shift by one makes the error much larger.
            const double aligned = error_rms(joined, whole, 0, static_cast<long>(whole.size()));
            Signal shifted = piece(whole, 1, whole.size());
            std::vector<int16_t> dropped(joined.begin(), joined.end() - 2);
            EXPECT_LT(aligned * 2, error_rms(dropped, shifted, 0, static_cast<long>(shifted.size())));

            const long rate = setting.rate;
            for (const long half : {rate * 26 / 1000, rate * 3 / 1000}) {
                SCOPED_TRACE(half);
                const vorn_test::JoinErrors e = join_errors(joined, whole, joins, half);
                EXPECT_LE(e.worst_join, 1.25 * e.usual) << "median elsewhere " << e.median << ", 90 % " << e.usual;
            }
        }
    }
}

// The same measure fails for the pieces encoded as separate streams of a chord, so the test above
// would see a click or a doubled granule at a join.
TEST(AlbumStreams, SeparateStreamsShowTheirSeams) {
    const Setting& setting = kSettings[0];
    const Signal whole = sustained_chord(setting.rate, 4.0);
    const std::vector<long> joins = {static_cast<long>(whole.size() * 3 / 10) + 7,
                                     static_cast<long>(whole.size() * 6 / 10) + 333};
    const std::vector<Signal> pieces = {piece(whole, 0, joins[0]), piece(whole, joins[0], joins[1]),
                                        piece(whole, joins[1], whole.size())};
    const Album separate = encode_album(pieces, setting.configure, false);
    ASSERT_TRUE(separate.ok);
    std::vector<int16_t> joined;
    for (const Bytes& f : separate.files) {
        const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(f);
        ASSERT_TRUE(d.ok);
        joined.insert(joined.end(), d.pcm.begin(), d.pcm.end());
    }
    ASSERT_EQ(joined.size() / 2, whole.size());
    const vorn_test::JoinErrors e = join_errors(joined, whole, joins, setting.rate * 3 / 1000);
    EXPECT_GT(e.worst_join, 1.25 * e.usual) << "median elsewhere " << e.median << ", 90 % " << e.usual;
}

uint32_t be16(const unsigned char* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// The album gain is one figure over all files, in every file's Info frame beside its own track gain.
TEST(AlbumStreams, AlbumGainInEveryInfoFrame) {
    Signal whole = music(44100, 6.0);
    // A quiet middle file: its track gain differs from the others and from the album's.
    for (size_t i = whole.size() / 3; i < whole.size() * 2 / 3; i++) {
        whole.l[i] /= 8;
        whole.r[i] /= 8;
    }
    const std::vector<Signal> pieces = {piece(whole, 0, whole.size() / 3),
                                        piece(whole, whole.size() / 3, whole.size() * 2 / 3),
                                        piece(whole, whole.size() * 2 / 3, whole.size())};
    const Album a = encode_album(pieces, kSettings[0].configure);
    ASSERT_TRUE(a.ok);
    ASSERT_NE(a.album_gain, 0);
    EXPECT_GT(a.track_gains[1], a.track_gains[0] + 100);  // 18 dB quieter
    EXPECT_LT(a.album_gain, a.track_gains[1]);
    const int t = 36;  // MPEG-1 stereo
    for (size_t k = 0; k < a.files.size(); k++) {
        SCOPED_TRACE(k);
        const unsigned char* x = a.files[k].data() + t + 116;
        const int g = a.album_gain;
        EXPECT_EQ(be16(x + 21), static_cast<uint32_t>(g >= 0 ? 0x4C00 | g : 0x4E00 | -g));
        const int tg = a.track_gains[k];
        EXPECT_EQ(be16(x + 19), static_cast<uint32_t>(tg >= 0 ? 0x2C00 | tg : 0x2E00 | -tg));
        EXPECT_EQ(x[23] & 0xC0, 0);  // no gapless-sequence flags: each file is its own stream
        // The patched frame still carries a valid CRC: the decoder takes its gapless figures.
        EXPECT_EQ(vorn_test::decode_mp3_bytes(a.files[k]).frames_per_channel(), pieces[k].size());
    }
}

// Decoding without trimming and dropping the iTunSMPB figures leaves exactly the input, in step.
TEST(AlbumStreams, ItunesGaplessFiguresTrimToTheInput) {
    const Signal whole = music(44100, 3.0);
    const std::vector<Signal> pieces = {piece(whole, 0, 50001), piece(whole, 50001, whole.size())};
    std::vector<std::string> comments;
    std::vector<uint32_t> figures;
    const auto configure = [&](EncoderParams* h) {
        kSettings[0].configure(h);
        id3_force_v2(h);
        id3_set_title(h, "Track");
    };
    // The library places the tag itself, so it holds what the announced length gives.
    EncoderParams* h = enc_init();
    ASSERT_NE(h, nullptr);
    configure(h);
    enc_set_sample_count(h, static_cast<uint32_t>(pieces[0].size()));
    ASSERT_EQ(enc_init_params(h), 0);
    Bytes out(1 << 20);
    size_t offset = 0;
    for (size_t k = 0; k < pieces.size(); k++) {
        SCOPED_TRACE(k);
        if (k > 0) {
            enc_set_sample_count(h, static_cast<uint32_t>(pieces[k].size()));
            ASSERT_EQ(enc_init_bitstream(h), 0);
        }
        Bytes bytes;
        const Signal& p = pieces[k];
        const int got = enc_encode_buffer_int(h, p.l.data(), p.r.data(), static_cast<int>(p.size()), out.data(),
                                              static_cast<int>(out.size()));
        ASSERT_GE(got, 0);
        bytes.insert(bytes.end(), out.begin(), out.begin() + got);
        const Signal* next = k + 1 < pieces.size() ? &pieces[k + 1] : nullptr;
        const int flushed = enc_encode_flush_album(h, next ? next->l.data() : nullptr, next ? next->r.data() : nullptr,
                                                   next ? enc_get_album_lookahead(h) : 0, out.data(),
                                                   static_cast<int>(out.size()));
        ASSERT_GE(flushed, 0);
        bytes.insert(bytes.end(), out.begin(), out.begin() + flushed);

        // After the flush the tag renders to the same size with the settled figures.
        const size_t tag_size = (size_t{bytes[6]} << 21) | (size_t{bytes[7]} << 14) | (size_t{bytes[8]} << 7) | bytes[9];
        Bytes tag(tag_size + 10);
        ASSERT_EQ(id3_render_v2(h, tag.data(), tag.size()), tag.size());
        EXPECT_TRUE(std::equal(tag.begin(), tag.end(), bytes.begin()));
        offset = tag.size();
        Bytes frame(4096);
        frame.resize(enc_get_info_frame(h, frame.data(), frame.size()));
        std::copy(frame.begin(), frame.end(), bytes.begin() + static_cast<long>(offset));

        const std::string text(tag.begin(), tag.end());
        const size_t at = text.find("iTunSMPB");
        ASSERT_NE(at, std::string::npos);
        unsigned p0 = 0, pp = 0, qq = 0;
        unsigned long long ll = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + at + 9, " %8X %8X %8X %16llX", &p0, &pp, &qq, &ll), 4);
        EXPECT_EQ(p0, 0u);
        EXPECT_EQ(pp, 1105u);
        EXPECT_EQ(ll, p.size());
        // The text: the figures, then eight zero words, all upper-case hex.
        char want[160];
        int n = std::snprintf(want, sizeof want, " 00000000 %08X %08X %016llX", pp, qq, ll);
        for (int i = 0; i < 8; i++) n += std::snprintf(want + n, sizeof want - n, " 00000000");
        EXPECT_EQ(text.substr(at + 9, static_cast<size_t>(n)), want);

        const vorn_test::Decoded raw = vorn_test::decode_mp3_bytes(bytes, false);
        ASSERT_TRUE(raw.ok);
        ASSERT_EQ(raw.frames_per_channel(), pp + ll + qq);
        std::vector<int16_t> trimmed(raw.pcm.begin() + 2 * pp, raw.pcm.end() - 2 * qq);
        const double aligned = error_rms(trimmed, p, 0, static_cast<long>(p.size()));
        Signal shifted = piece(p, 1, p.size());
        std::vector<int16_t> early(trimmed.begin(), trimmed.end() - 2);
        EXPECT_LT(aligned * 2, error_rms(early, shifted, 0, static_cast<long>(shifted.size())));
        EXPECT_LT(aligned, 300.0);
    }
    enc_close(h);
}

// Without an announced length the first tag holds a placeholder of the same size, and the tag
// rendered after the flush carries the real figures.
TEST(AlbumStreams, GaplessFiguresSettleAfterTheFlush) {
    EncoderParams* h = enc_init();
    ASSERT_NE(h, nullptr);
    kSettings[0].configure(h);
    enc_set_input_channels(h, 2);
    enc_set_write_id3_auto(h, 0);
    id3_force_v2(h);
    ASSERT_EQ(enc_init_params(h), 0);
    uint32_t p = 0, q = 0;
    uint64_t l = 0;
    EXPECT_EQ(enc_get_gapless_figures(h, &p, &q, &l), 1);
    EXPECT_EQ(l, 0u);
    const size_t before = id3_render_v2(h, nullptr, 0);
    std::vector<int32_t> x(30000, 1000 * 65536);
    Bytes out(1 << 20);
    ASSERT_GE(enc_encode_buffer_int(h, x.data(), x.data(), 30000, out.data(), static_cast<int>(out.size())), 0);
    ASSERT_GE(enc_encode_flush(h, out.data(), static_cast<int>(out.size())), 0);
    EXPECT_EQ(enc_get_gapless_figures(h, &p, &q, &l), 1);
    EXPECT_EQ(p, 1105u);
    EXPECT_EQ(l, 30000u);
    EXPECT_EQ((p + l + q) % 1152, 0u);
    EXPECT_EQ(id3_render_v2(h, nullptr, 0), before);

    // A file of a gapless sequence does not decode to its own samples: no figures for it.
    enc_set_nogap_total(h, 3);
    EXPECT_EQ(enc_get_gapless_figures(h, &p, &q, &l), 0);
    enc_close(h);
}

}  // namespace

namespace {

// Resampled, the files owe each other the converter's look-ahead: the trimmed files together are
// the one-stream encoding's length, and they match it as well at the joins as elsewhere.
TEST(AlbumStreams, ResampledFilesJoinLikeOneStream) {
    const auto configure = [](EncoderParams* h) {
        enc_set_input_rate(h, 44100);
        enc_set_output_rate(h, 32000);
        enc_set_vbr_mode(h, 4);
        enc_set_vbr_quality(h, 2);
    };
    const Signal whole = sustained_chord(44100, 4.0);
    const std::vector<long> cuts = {static_cast<long>(whole.size() * 3 / 10) + 7,
                                    static_cast<long>(whole.size() * 6 / 10) + 333};
    const std::vector<Signal> pieces = {piece(whole, 0, cuts[0]), piece(whole, cuts[0], cuts[1]),
                                        piece(whole, cuts[1], whole.size())};
    const Album album = encode_album(pieces, configure);
    const Album single = encode_album({whole}, configure);
    ASSERT_TRUE(album.ok && single.ok);
    const vorn_test::Decoded one = vorn_test::decode_mp3_bytes(single.files[0]);
    ASSERT_TRUE(one.ok);
    std::vector<int16_t> joined;
    std::vector<long> joins;
    for (const Bytes& f : album.files) {
        const vorn_test::Decoded d = vorn_test::decode_mp3_bytes(f);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.errors, 0);
        joined.insert(joined.end(), d.pcm.begin(), d.pcm.end());
        joins.push_back(static_cast<long>(joined.size() / 2));
    }
    joins.pop_back();
    ASSERT_EQ(joined.size(), one.pcm.size());
    EXPECT_NEAR(static_cast<double>(joins[0]), cuts[0] * 32000.0 / 44100.0, 1.0);
    const std::vector<double> reference(one.pcm.begin(), one.pcm.end());
    for (const long half : {32000L * 26 / 1000, 32000L * 3 / 1000}) {
        const vorn_test::JoinErrors e = vorn_test::join_errors(joined, reference, joins, half);
        EXPECT_LE(e.worst_join, 1.25 * e.usual) << half << ": median elsewhere " << e.median;
    }
}

}  // namespace
