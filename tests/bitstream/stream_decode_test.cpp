// Streams of silent frames, formatted through the header ring and the bit buffer, must decode
// without a single decoder error into exactly their length of silence, with every header on its
// frame boundary and every frame's main data where its back-pointer says.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/bitstream/stream_support.h"
#include "tests/support/decode.h"

namespace vorn_test {
namespace {

// Main-data stream offset at which each frame's region (after its side information) starts.
std::vector<long> region_starts(const std::vector<ParsedFrame>& frames) {
    std::vector<long> r;
    long pos = 0;
    for (const ParsedFrame& f : frames) {
        r.push_back(pos);
        pos += f.length - f.side_bytes;
    }
    r.push_back(pos);
    return r;
}

// The main-data stream as a decoder sees it: the frames with their headers and side information cut out.
std::vector<unsigned char> main_data_stream(const std::vector<unsigned char>& b, const std::vector<ParsedFrame>& frames) {
    std::vector<unsigned char> m;
    for (const ParsedFrame& f : frames)
        m.insert(m.end(), b.begin() + static_cast<long>(f.offset + f.side_bytes), b.begin() + static_cast<long>(f.offset + f.length));
    return m;
}

bool marker_at(const std::vector<unsigned char>& m, long pos) {
    return pos >= 0 && pos + 4 <= static_cast<long>(m.size()) && std::memcmp(m.data() + pos, "VORN", 4) == 0;
}

class SilentStream : public ::testing::TestWithParam<StreamSpec> {};

TEST_P(SilentStream, DecodesToExactSilenceWithFramesOnTheirBoundaries) {
    const StreamSpec s = GetParam();
    StatePtr st = make_stream_state(s);
    ASSERT_TRUE(st);
    const int frames = 60;
    std::vector<unsigned char> bytes;
    std::vector<FrameDrains> drains;
    std::vector<int> lengths;
    for (int i = 0; i < frames; i++) {
        drains.push_back(encode_empty_frame(st.get(), bytes));
        lengths.push_back(frame_bits(st.get()) / 8);
    }
    finish_stream(st.get(), bytes);
    EXPECT_EQ(captured_errors(), "");
    EXPECT_EQ(st->resv.ResvSize, 0);
    EXPECT_EQ(st->side_info.main_data_begin, 0);
    EXPECT_EQ(st->bs.music_length, bytes.size());

    std::vector<ParsedFrame> parsed;
    ASSERT_TRUE(walk_frames(bytes, 0, parsed, s.free_format ? s.kbps : 0));
    ASSERT_EQ(parsed.size(), static_cast<size_t>(frames));
    const std::vector<long> starts = region_starts(parsed);
    const std::vector<unsigned char> md = main_data_stream(bytes, parsed);
    long data_pos = 0;  // where the current frame's (empty) main data begins
    for (int i = 0; i < frames; i++) {
        const ParsedFrame& f = parsed[i];
        EXPECT_EQ(f.length, lengths[i]) << "frame " << i;
        EXPECT_EQ(f.crc, s.crc);
        EXPECT_EQ(f.channels, s.channels);
        EXPECT_EQ(f.main_data_begin, drains[i].main_data_begin) << "frame " << i;
        // Its data starts main_data_begin bytes before its own region, right after the
        // previous frame's fill and this frame's fill in front of its header.
        if (i > 0) data_pos += (drains[i - 1].post + drains[i].pre) / 8;
        EXPECT_EQ(starts[i] - f.main_data_begin, data_pos) << "frame " << i;
        if (drains[i].pre >= 32) {
            EXPECT_TRUE(marker_at(md, data_pos - drains[i].pre / 8)) << "frame " << i;
        }
        if (drains[i].post >= 32) {
            EXPECT_TRUE(marker_at(md, data_pos)) << "frame " << i;
        }
    }

    const Decoded d = decode_mp3_bytes(bytes, false);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.rate, s.rate);
    EXPECT_EQ(d.channels, s.channels);
    const size_t spf = s.rate > 24000 ? 1152 : 576;
    EXPECT_EQ(d.frames_per_channel(), frames * spf);
    size_t nonzero = 0;
    for (int16_t v : d.pcm) nonzero += v != 0;
    EXPECT_EQ(nonzero, 0u);

    const MadplayResult m = madplay_check(bytes);
    if (m.available) {
        EXPECT_EQ(m.errors, 0) << m.log;
        EXPECT_EQ(m.frames, frames) << m.log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllVersions, SilentStream,
    ::testing::Values(StreamSpec{44100, 2, 128, false, true}, StreamSpec{44100, 2, 128, true, false},
                      StreamSpec{44100, 1, 64, false, true}, StreamSpec{48000, 2, 320, true, true},
                      StreamSpec{48000, 1, 400, false, true, true}, StreamSpec{32000, 2, 32, false, true},
                      StreamSpec{32000, 1, 256, true, false}, StreamSpec{22050, 2, 64, false, true},
                      StreamSpec{22050, 1, 160, true, true}, StreamSpec{24000, 2, 8, true, true},
                      StreamSpec{16000, 1, 32, false, false}, StreamSpec{11025, 1, 32, false, true},
                      StreamSpec{11025, 2, 64, true, true}, StreamSpec{12000, 2, 48, true, false},
                      StreamSpec{8000, 1, 8, false, true}),
    [](const ::testing::TestParamInfo<StreamSpec>& i) {
        std::string n = describe(i.param);
        for (char& c : n)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

// 44.1 kHz at 128 kbps pads 47 of every 49 frames, the first one not.
TEST(SilentStream, PaddingPatternAt128kbps) {
    StatePtr st = make_stream_state({44100, 2, 128, false, true});
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 98; i++) encode_empty_frame(st.get(), bytes);
    finish_stream(st.get(), bytes);
    std::vector<ParsedFrame> parsed;
    ASSERT_TRUE(walk_frames(bytes, 0, parsed));
    ASSERT_EQ(parsed.size(), 98u);
    EXPECT_EQ(parsed[0].padding, 0);
    EXPECT_EQ(parsed[0].main_data_begin, 0);
    EXPECT_GT(parsed[1].main_data_begin, 0);  // the reservoir carries data over from here on
    int padded = 0;
    for (int i = 0; i < 49; i++) padded += parsed[i].padding;
    EXPECT_EQ(padded, 47);
    for (int i = 0; i < 49; i++) EXPECT_EQ(parsed[i].padding, parsed[i + 49].padding);
    const Decoded d = decode_mp3_bytes(bytes, false);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.frames_per_channel(), 98u * 1152);
}

// Tag bytes written before the first frame come out first; the first header follows them at once.
TEST(SilentStream, FillerBytesPrecedeTheFirstHeader) {
    StatePtr st = make_stream_state({22050, 2, 64, true, true});
    ASSERT_EQ(append_filler_bytes(st.get(), 0x49, 10), 0);
    std::vector<unsigned char> tag(10);
    ASSERT_EQ(copy_frame_bytes(st.get(), tag.data(), 10, 0), 10);
    EXPECT_EQ(tag, std::vector<unsigned char>(10, 0x49));
    EXPECT_EQ(st->bs.music_length, 0u);
    ASSERT_EQ(append_filler_bytes(st.get(), 0xAB, 3), 0);  // left in the buffer this time
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 20; i++) encode_empty_frame(st.get(), bytes);
    finish_stream(st.get(), bytes);
    EXPECT_EQ(captured_errors(), "");
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(bytes[0], 0xAB);
    EXPECT_EQ(bytes[2], 0xAB);
    EXPECT_EQ(bytes[3], 0xFF);
    std::vector<ParsedFrame> parsed;
    ASSERT_TRUE(walk_frames(bytes, 3, parsed));
    EXPECT_EQ(parsed.size(), 20u);
    std::vector<unsigned char> audio(bytes.begin() + 3, bytes.end());
    const Decoded d = decode_mp3_bytes(audio, false);
    EXPECT_EQ(d.errors, 0);
    EXPECT_EQ(d.frames_per_channel(), 20u * 576);
}

// Past 10^9 stream bits the counter restarts; headers still pending then keep their place.
// At 128 kbps the reservoir outlasts a frame's free space, so headers are pending at every frame end.
TEST(SilentStream, HeadersStayOnFrameBoundariesAcrossTheCounterWrap) {
    StatePtr st = make_stream_state({48000, 2, 128, false, true});
    const long frame_bytes = 384;
    const long frames = STREAM_BITS_WRAP / (8 * frame_bytes) + 400;
    std::vector<unsigned char> chunk;
    long out_pos = 0;       // bytes handed out so far
    long bad_headers = 0;
    int wraps = 0, last_total = 0, pending_at_wrap = 0;
    for (long i = 0; i < frames; i++) {
        chunk.clear();
        encode_empty_frame(st.get(), chunk, 0);
        if (st->bs.total_bits < last_total) {
            wraps++;
            pending_at_wrap = (st->bs.header_write - st->bs.header_read + MAX_HEADER_BUF) % MAX_HEADER_BUF;
        }
        last_total = st->bs.total_bits;
        // Every frame boundary in this chunk carries a header (fill bytes are never 0xFF), so a
        // header spliced anywhere else would move all later ones off their boundaries.
        for (long h = (out_pos + frame_bytes - 1) / frame_bytes * frame_bytes; h < out_pos + static_cast<long>(chunk.size());
             h += frame_bytes)
            bad_headers += chunk[h - out_pos] != 0xFF;
        out_pos += static_cast<long>(chunk.size());
    }
    chunk.clear();
    finish_stream(st.get(), chunk);
    out_pos += static_cast<long>(chunk.size());
    EXPECT_EQ(wraps, 1);
    EXPECT_GT(pending_at_wrap, 0);
    EXPECT_EQ(bad_headers, 0);
    EXPECT_EQ(out_pos, frames * frame_bytes);
    EXPECT_EQ(captured_errors(), "");
}

}  // namespace
}  // namespace vorn_test
