// The output bit buffer: packing, ancillary fill, copy-out, tags in front of the stream,
// flushing and the reservoir diagnostics of the frame driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "encoder/messages.h"

#include "metadata/crc16.h"
#include "tests/bitstream/stream_support.h"

namespace vorn_test {
namespace {

// Bit i sits in byte i / 8 at shift 7 - i % 8, so bit 9 is read from byte 1 at shift 6. The vector
// must hold at least nbits bits, as nothing here checks the index.
std::string bits_of(const std::vector<unsigned char>& b, int nbits) {
    std::string s;
    for (int i = 0; i < nbits; i++) s += (b[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return s;
}

std::string text_bits(const std::string& t) {
    std::vector<unsigned char> b(t.begin(), t.end());
    return bits_of(b, 8 * static_cast<int>(t.size()));
}

// Empties the writer through copy_frame_bytes into a one-mebibyte buffer. A refused copy (negative
// result) and an empty writer both come back as an empty vector, so callers that must tell them
// apart call copy_frame_bytes themselves.
std::vector<unsigned char> take(EncoderState* st, int count_as_music = 0) {
    std::vector<unsigned char> b(1 << 20);
    const int n = copy_frame_bytes(st, b.data(), static_cast<int>(b.size()), count_as_music);
    b.resize(n > 0 ? n : 0);
    return b;
}

StatePtr writer(bool reservoir = true) { return make_stream_state({44100, 2, 128, false, reservoir}); }

TEST(AncillaryFill, MarkerVersionTextAndAlternatingBits) {
    struct Case {
        int n;
        const char* text;
        const char* tail;
    };
    // Only whole characters are placed and the rest is filled bit by bit. With n = 20, "VO" takes
    // 16 bits and 0101 follows. With n = 40, 8 bits remain after the marker, fewer than the 32 the
    // version needs, so they alternate. With n = 200, the 18 characters take 144 bits and leave
    // 56.
    const Case cases[] = {
        {7, "", "0101010"},
        {8, "V", ""},
        {20, "VO", "0101"},
        {31, "VOR", "0101010"},
        {32, "VORN", ""},
        {40, "VORN", "01010101"},  // the version text needs 32 bits after the marker
        {64, "VORN3.10", ""},
        {200, "VORN3.101 (beta 3)", "01010101010101010101010101010101010101010101010101010101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        StatePtr st = writer();
        drain_into_ancillary(st.get(), c.n);
        EXPECT_EQ(st->bs.total_bits, c.n);
        const std::vector<unsigned char> b = take(st.get());
        ASSERT_EQ(b.size(), static_cast<size_t>((c.n + 7) / 8));  // no header block slipped in
        EXPECT_EQ(bits_of(b, c.n), text_bits(c.text) + c.tail);
        // The bits past n in the last byte must be zero: 1 bit for n = 7, 4 bits for n = 20.
        EXPECT_EQ(bits_of(b, 8 * static_cast<int>(b.size())).substr(c.n), std::string(8 * b.size() - c.n, '0'));
    }
}

TEST(AncillaryFill, AlternationCarriesOverAndIsConstantWithoutReservoir) {
    StatePtr st = writer();
    drain_into_ancillary(st.get(), 3);
    // The first call wrote 010, so this one goes on with 101010 instead of starting again at 0.
    drain_into_ancillary(st.get(), 6);
    st->cfg.disable_reservoir = 1;  // the next bit is 1 and stays 1
    drain_into_ancillary(st.get(), 7);
    // The earlier calls wrote 3 + 6 + 7 = 16 bits, so the marker starts on a byte boundary here.
    // It takes 32 of the 40 bits and the other 8 repeat the frozen 1.
    drain_into_ancillary(st.get(), 40);
    EXPECT_EQ(bits_of(take(st.get()), 56), "010101010" "1111111" + text_bits("VORN") + "11111111");

    // On a fresh state the fill bit starts at 0, and without the reservoir it never flips, hence
    // 0000 after the V.
    StatePtr nores = writer(false);
    drain_into_ancillary(nores.get(), 12);
    EXPECT_EQ(bits_of(take(nores.get()), 12), text_bits("V") + "0000");
}

TEST(BitWriter, PacksMostSignificantFirstAndMasksEachFieldToItsWidth) {
    StatePtr st = writer();
    // Only the low bits of the value count: 3 of the 32 ones are kept. The widths add up to 3 + 2
    // + 32 + 1 + 0 = 38, and the two further bits in the 40-bit comparison are the zero remainder
    // of the last byte.
    put_bits(st.get(), 0xFFFFFFFFu, 3);
    put_bits(st.get(), 0, 2);
    put_bits(st.get(), 0x12345678u, 32);
    put_bits(st.get(), 0xFFu, 1);
    put_bits(st.get(), 0xABCDu, 0);
    EXPECT_EQ(st->bs.total_bits, 38);
    EXPECT_EQ(bits_of(take(st.get()), 40), "11100" "00010010001101000101011001111000" "1" "00");
}

// Fields of every width from every bit position, with header blocks due at byte boundaries in
// between: the bytes are those of the bit-at-a-time rule (a due header block goes in where a new
// byte is begun at its position), which the word-wise writer must keep.
TEST(BitWriter, RandomFieldsAroundPendingHeadersFollowTheBitwiseRule) {
    // The fixed seed makes a failing round repeat exactly.
    std::mt19937 rng(17);
    for (int round = 0; round < 40; ++round) {
        StatePtr st = writer();
        const int sib = st->cfg.side_info_bytes;
        // The reference: bits one at a time, one pending header at most.
        std::string ref;
        int ref_pending = -1, pending_id = 0, headers = 0;
        // Appends one bit, first inserting the whole header block if the position is exactly the
        // due one. The block's bits count towards ref.size(), so they shift all fields after it,
        // and clearing ref_pending keeps it from going in twice.
        auto ref_bit = [&](int bit) {
            if (ref.size() % 8 == 0 && ref_pending >= 0 && int(ref.size()) == ref_pending) {
                for (int k = 0; k < sib; ++k)
                    for (int b = 7; b >= 0; --b) ref += ((0xA0 + pending_id + k) >> b) & 1 ? '1' : '0';
                ref_pending = -1;
            }
            ref += bit ? '1' : '0';
        };
        for (int f = 0; f < 400; ++f) {
            // A new block is queued only when both sides have used up the previous one: the
            // reference through ref_pending, the writer through equal read and write indices. The
            // due position is rounded up to a byte: at bit 13 the earliest is 16, and at bit 16 it
            // is 16 itself, so the block precedes the next bit.
            if (ref_pending < 0 && st->bs.header_read == st->bs.header_write && rng() % 3 == 0) {
                // Due at a byte boundary at or ahead of the position, as formatting a frame leaves it.
                const int at = 8 * ((st->bs.total_bits + 7) / 8 + int(rng() % 12));
                HeaderSlot& slot = st->bs.header[st->bs.header_write];
                slot.write_timing = at;
                pending_id = headers++;
                // The id and k make the bytes differ within a block and between successive blocks,
                // so a misplaced or repeated block shows. The cast keeps the low eight bits, the
                // same ones the reference shifts out.
                for (int k = 0; k < sib; ++k) slot.bytes[k] = static_cast<unsigned char>(0xA0 + pending_id + k);
                st->bs.header_write = (st->bs.header_write + 1) % MAX_HEADER_BUF;
                ref_pending = at;
            }
            // Widths run from 0 to 32. A zero-width field must not pull in a header that is due,
            // since the reference inserts one only when a real bit follows. A block still pending
            // at the end of a round is absent on both sides.
            const int n = int(rng() % 33);
            const uint32_t v = uint32_t(rng());
            put_bits(st.get(), v, n);
            for (int b = n - 1; b >= 0; --b) ref_bit((v >> b) & 1);
        }
        ASSERT_EQ(st->bs.total_bits, int(ref.size())) << "round " << round;
        const std::vector<unsigned char> bytes = take(st.get());
        ASSERT_EQ(bits_of(bytes, int(ref.size())), ref) << "round " << round;
    }
}

TEST(BitWriter, CopyHandsOutEveryByteOnceAndCountsMusicOnRequest) {
    StatePtr st = writer();
    // 104 bits are 13 bytes, one more than the small buffer holds, so the first copy is refused
    // and the second must still find all 13.
    drain_into_ancillary(st.get(), 104);
    unsigned char small[12];
    EXPECT_EQ(copy_frame_bytes(st.get(), small, sizeof small, 1), -1);  // kept for a retry
    unsigned char out[64];
    ASSERT_EQ(copy_frame_bytes(st.get(), out, sizeof out, 1), 13);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "VORN");
    EXPECT_EQ(copy_frame_bytes(st.get(), out, sizeof out, 1), 0);
    EXPECT_EQ(st->bs.music_length, 13u);
    // The CRC starts from 0 and covers exactly the bytes handed out. This runs before the next
    // copy overwrites the start of out.
    EXPECT_EQ(st->bs.music_crc, tag_crc16(0, out, 13));
    drain_into_ancillary(st.get(), 16);
    // These two bytes are copied with the count flag at 0, so the music length stays at 13.
    EXPECT_EQ(copy_frame_bytes(st.get(), out, sizeof out, 0), 2);
    EXPECT_EQ(st->bs.music_length, 13u);
}

TEST(BitWriter, TagLargerThanTheBufferGrowsItAndAnImpossibleOneIsRefused) {
    StatePtr st = writer();
    // The size lies beyond the initial buffer but must stay below the one mebibyte that take()
    // offers, or the copy would be refused.
    const int big = BIT_BUFFER_BYTES + 50000;
    ASSERT_EQ(append_filler_bytes(st.get(), 0x5A, big), 0);
    EXPECT_EQ(st->bs.header[0].write_timing, 8 * big);  // the first header goes right behind it
    const std::vector<unsigned char> b = take(st.get());
    ASSERT_EQ(b.size(), static_cast<size_t>(big));
    EXPECT_EQ(std::count(b.begin(), b.end(), 0x5A), big);

    // Eight times INT_MAX does not fit in an int, so the stream position could not be expressed in
    // bits. A refusal has to leave no trace: the checks below find no bytes waiting and the first
    // header still due where the earlier tag ended.
    EXPECT_EQ(append_filler_bytes(st.get(), 1, INT_MAX), -1);
    EXPECT_NE(captured_errors().find("tag is left out"), std::string::npos);
    EXPECT_EQ(take(st.get()).size(), 0u);
    EXPECT_EQ(st->bs.header[0].write_timing, 8 * big);
}

TEST(BitWriter, NeverWritesPastTheBufferWhenNothingIsCopiedOut) {
    StatePtr st = writer();
    // Ten bytes more than BIT_BUFFER_BYTES are offered with no copy in between. The write index
    // must stop below out_buffer_size and the loss must be reported as an overflow.
    for (int i = 0; i < BIT_BUFFER_BYTES + 10; i++) put_bits(st.get(), 0xA5, 8);
    EXPECT_LT(st->bs.byte_index, st->bs.out_buffer_size);
    unsigned char out[16];
    EXPECT_EQ(copy_frame_bytes(st.get(), out, sizeof out, 0), -1);
    EXPECT_NE(captured_errors().find("overflow"), std::string::npos);
}

TEST(Flush, CompletesPendingFramesOnceAndNeedsNothingBeforeTheFirst) {
    StatePtr st = writer();
    // A tag in front of the stream is not part of a frame, so there is nothing to flush yet. Its
    // five bytes are also the offset at which walk_frames starts further down.
    ASSERT_EQ(append_filler_bytes(st.get(), 0, 5), 0);
    EXPECT_EQ(compute_flush_bits(st.get()), 0);
    std::vector<unsigned char> bytes = take(st.get());
    for (int i = 0; i < 3; i++) encode_empty_frame(st.get(), bytes);
    const int pending = compute_flush_bits(st.get());
    EXPECT_GT(pending, 0);
    // With whole frames written, the bits still owed to the last frame equal the reservoir's own
    // account. This is the equality whose failure the next test provokes.
    EXPECT_EQ(pending, st->resv.ResvSize);
    finish_stream(st.get(), bytes);
    EXPECT_EQ(compute_flush_bits(st.get()), 0);
    // Finishing a second time must add nothing, because the flush has already brought the owed
    // bits to 0.
    finish_bitstream(st.get());
    EXPECT_EQ(take(st.get()).size(), 0u);
    EXPECT_EQ(captured_errors(), "");
    std::vector<ParsedFrame> parsed;
    EXPECT_TRUE(walk_frames(bytes, 5, parsed));
    EXPECT_EQ(parsed.size(), 3u);
}

TEST(FormatFrame, ReportsAndResynchronisesAReservoirMismatch) {
    StatePtr st = writer();
    std::vector<unsigned char> bytes;
    encode_empty_frame(st.get(), bytes);
    choose_padding_bit(st.get());
    settle_empty_frame(st.get(), frame_bits(st.get()));
    // This has to come after the frame is settled and before it is formatted, since format_frame
    // compares the two accounts.
    st->resv.ResvSize += 16;  // the reservoir's account drifted from the stream
    format_frame(st.get());
    const std::string& e = captured_errors();
    EXPECT_NE(e.find("Internal buffer inconsistency. flushbits <> ResvSize"), std::string::npos);
    char expect[128];
    // The stream's figure is 8 * main_data_begin and the reservoir's is 16 bits higher, so the
    // report must show both numbers as they stood before the correction.
    std::snprintf(expect, sizeof expect, "l3_side->main_data_begin: %i \nResvoir size:             %i \n",
                  8 * st->side_info.main_data_begin, 8 * st->side_info.main_data_begin + 16);
    EXPECT_NE(e.find(expect), std::string::npos) << e;
    EXPECT_NE(e.find("This is a fatal error.  It has several possible causes:"), std::string::npos);
    EXPECT_NE(e.find(" 9%  Your system is overclocked"), std::string::npos);
    EXPECT_NE(e.find(" 1%  bug in VORN encoding library"), std::string::npos);
    // The stream wins: the reservoir is reset to its figure, which drops the 16 extra bits.
    EXPECT_EQ(st->resv.ResvSize, 8 * st->side_info.main_data_begin);
}

// A frame settled at once and written later, on another thread and from a copy of its side
// information (the encoder's own then holds the next frame), gives the bytes of one formatted at
// once; what that writer reports waits until the calling thread releases it.
TEST(FormatFrame, WrittenLaterFromACopyOnAnotherThread) {
    StatePtr now = writer(), later = writer();
    std::vector<unsigned char> a, b;
    auto copy = std::make_unique<FrameSideInfo>();
    for (int i = 0; i < 3; i++) {
        encode_empty_frame(now.get(), a);
        choose_padding_bit(later.get());
        settle_empty_frame(later.get(), frame_bits(later.get()));
        // The fields of f come from settle_frame; only the side-information pointer is then turned
        // to the copy.
        FrameToWrite f;
        settle_frame(later.get(), &f);
        *copy = later->side_info;
        f.side = copy.get();
        if (i == 2) f.reservoir_bits += 16;  // the stream then disagrees with the reservoir
        const int bitrate = later->bitrate_index, padding = later->padding_bit;
        // Spoils the encoder's own granules, bitrate index and padding bit, as a following frame
        // would. The bytes match only if write_frame takes these values from f and the copy.
        std::memset(later->side_info.granules, 0x5A, sizeof later->side_info.granules);
        later->bitrate_index = 1;
        later->padding_bit = 1 - padding;
        HeldReports held{};
        // Joining at once keeps f, held and the state alive and unshared while the lambda uses
        // them by reference. Reports are held for that thread only between the two hold_reports
        // calls.
        std::thread([&] {
            hold_reports(&held);
            write_frame(later.get(), &f);
            hold_reports(nullptr);
        }).join();
        // The next round needs the encoder's true state again, or the two streams would part for a
        // reason unrelated to the writer.
        std::memcpy(later->side_info.granules, copy->granules, sizeof copy->granules);
        later->bitrate_index = bitrate;
        later->padding_bit = padding;
        // Even in the last round, where a mismatch is certain, nothing may reach the error capture
        // before release_reports runs on this thread.
        EXPECT_EQ(captured_errors(), "");
        EXPECT_EQ(held.length > 0, i == 2);
        release_reports(later.get(), &held);
        const std::vector<unsigned char> part = take(later.get(), 1);
        b.insert(b.end(), part.begin(), part.end());
    }
    EXPECT_NE(captured_errors().find("Internal buffer inconsistency. flushbits <> ResvSize"), std::string::npos);
    // The mismatch in the last frame changes only what is reported, never the bytes.
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace vorn_test
