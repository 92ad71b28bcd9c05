// The VBR bitrate histogram under the progress line: one bar per bitrate, a position line with
// the remaining play time, and a two-line table of stereo-mode and block-type shares.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "frontend/console.h"

namespace {

// Index of a bitrate; -1 for none (0 kbps never names a row, even on an unresolved handle).
int row_of(const int kbps[14], int wanted) {
    if (wanted <= 0) return -1;
    for (int i = 0; i < 14; i++)
        if (kbps[i] == wanted) return i;
    return -1;
}

// a * b / c rounded up, for the non-negative counts of the bars.
int64_t ceil_share(int64_t a, int64_t b, int64_t c) { return c > 0 ? (a * b + c - 1) / c : 0; }

// Zero counts as one digit because d starts at 1; 1234 is divided three times and gives 4.
int decimal_digits(int64_t v) {
    int d = 1;
    while (v >= 10) {
        v /= 10;
        d++;
    }
    return d;
}

// Appends formatted text to a line buffer, keeping it terminated when it would overflow.
void append(char* line, size_t size, size_t* used, const char* format, double value) {
    if (*used >= size) return;
    const int n = std::snprintf(line + *used, size - *used, format, value);
    // snprintf returns the length it wanted to write, which can exceed the space left. Holding
    // used at size - 1 keeps it on the terminator.
    if (n > 0) *used = *used + static_cast<size_t>(n) < size ? *used + static_cast<size_t>(n) : size - 1;
}

// Passes the text through %s, so the percent signs in titles such as " %" are not read as
// conversions.
void append_text(char* line, size_t size, size_t* used, const char* text) {
    if (*used >= size) return;
    const int n = std::snprintf(line + *used, size - *used, "%s", text);
    if (n > 0) *used = *used + static_cast<size_t>(n) < size ? *used + static_cast<size_t>(n) : size - 1;
}

bool use_clear_eol() { return g_console.clear_eol != nullptr && g_console.clear_eol[0] != '\0'; }

// One table line: the leading line feed, the text, then padding to width - 1 columns or clear_eol.
void print_padded_line(HistogramState* hs, const char* text, size_t visible) {
    // One column stays free: 80 columns and 50 visible characters give 29 blanks. A negative width
    // would make printf left-justify and still pad, hence the floor of 0 below.
    const int pad = console_width() - 1 - static_cast<int>(visible);
    if (use_clear_eol())
        console_print("\n%s%s", text, g_console.clear_eol);
    else
        console_print("\n%s%*s", text, pad > 0 ? pad : 0, "");
    hs->lines_drawn += 1;
}

}  // namespace

void histogram_init(HistogramState* histogram, EncoderParams* h, int min_kbps, int max_kbps) {
    HistogramState& hs = *histogram;
    hs.lines_drawn = 0;
    for (int& k : hs.kbps) k = 0;
    enc_get_bitrate_kbps(h, hs.kbps);
    // A bitrate that matches no row gives -1. A missing maximum empties the range that
    // draw_histogram tests, while a missing minimum alone starts it at row 0.
    hs.min_row = row_of(hs.kbps, min_kbps);
    hs.max_row = row_of(hs.kbps, max_kbps);
    // Bars and dashes are cut from these strings by precision, so their terminators set the
    // longest run that can be printed.
    std::memset(hs.fill_percent, '%', HISTOGRAM_FILL_CHARS);
    std::memset(hs.fill_star, '*', HISTOGRAM_FILL_CHARS);
    std::memset(hs.fill_dash, '-', HISTOGRAM_FILL_CHARS);
    hs.fill_percent[HISTOGRAM_FILL_CHARS] = hs.fill_star[HISTOGRAM_FILL_CHARS] = hs.fill_dash[HISTOGRAM_FILL_CHARS] = '\0';
}

// Needs histogram_init first, for the row labels, the range and the fill strings. Counts are
// fetched anew on each call, and the averages and shares are stored in the state before
// draw_mode_table reads them. lines_drawn restarts at 0 and grows with each line printed here and
// in the helpers.
void draw_histogram(HistogramState* histogram, EncoderParams* h) {
    HistogramState& hs = *histogram;
    hs.lines_drawn = 0;
    int count[14] = {};
    int split[14][4] = {};
    int modes[4] = {};
    int blocks[6] = {};
    enc_get_bitrate_histogram(h, count);
    enc_get_bitrate_mode_histogram(h, &split[0][0]);
    enc_get_stereo_mode_totals(h, modes);
    enc_get_block_type_totals(h, blocks);

    int64_t total = 0;
    int peak = 0, used = 0;
    for (int c : count) {
        total += c;
        if (c > peak) peak = c;
        if (c != 0) used++;
    }
    // No single count has more digits than the total, so this width lines up the brackets of all
    // rows.
    const int digits = decimal_digits(total);
    // Besides the digits, a row spends 7 columns on the bitrate, brackets and spaces, and one
    // stays free: 80 columns and 4 digits leave 68.
    const int room = console_width() - digits - 8;

    for (int i = 0; i < 14; i++) {
        // Rows inside the range show even when empty. Outside it, a row needs frames and at least
        // two bitrates in use.
        if (!((count[i] != 0 && used > 1) || (hs.min_row <= i && i <= hs.max_row))) continue;
        int64_t bar = 0, part = 0;
        if (peak > 0 && room > 0) {
            // The peak fills the room, and rounding up keeps rare bitrates visible: with room 68
            // and peak 200, a count of 50 gives 17 and a count of 1 gives 1.
            bar = ceil_share(count[i], room, peak);
            part = ceil_share(split[i][0], room, peak);
            if (part > bar) part = bar;
            if (bar > HISTOGRAM_FILL_CHARS) bar = HISTOGRAM_FILL_CHARS;
            // Repeated because bar may just have shrunk. A negative bar - part would count as no
            // precision, and printf would print the whole fill string.
            if (part > bar) part = bar;
        }
        char label[32];
        std::snprintf(label, sizeof label, " [%*i]", digits, count[i]);
        const int pad = room - static_cast<int>(bar) > 0 ? room - static_cast<int>(bar) : 0;
        if (use_clear_eol())
            console_print("\n%3d%s %.*s%.*s%s", hs.kbps[i], label, static_cast<int>(part), hs.fill_percent,
                          static_cast<int>(bar - part), hs.fill_star, g_console.clear_eol);
        else
            console_print("\n%3d%s %.*s%.*s%*s", hs.kbps[i], label, static_cast<int>(part), hs.fill_percent,
                          static_cast<int>(bar - part), hs.fill_star, pad, "");
        hs.lines_drawn += 1;
    }

    // Shares whose divisor is zero stay 0, and draw_mode_table then leaves out their columns.
    hs.average_kbps = hs.mono = hs.lr = hs.ms = 0;
    hs.long_blocks = hs.switch_blocks = hs.short_blocks = hs.mixed_blocks = 0;
    if (total > 0) {
        double sum = 0;
        for (int i = 0; i < 14; i++) sum += static_cast<double>(count[i]) * hs.kbps[i];
        // Mean weighted by frames: 10 at 128 and 30 at 192 give 7040 / 40 = 176.
        hs.average_kbps = sum / static_cast<double>(total);
        const int64_t stereo = static_cast<int64_t>(modes[0]) + modes[1] + modes[2] + modes[3];
        // Frames counted under no stereo mode are taken as mono: 100 frames with 25 in modes give
        // 75.
        hs.mono = static_cast<double>(total - stereo) * 100.0 / static_cast<double>(total);
    }
    const int64_t n = static_cast<int64_t>(modes[0]) + modes[1] + modes[2] + modes[3];
    if (n > 0) {
        // These shares are relative to n, not to all frames; modes[1] and modes[3] enter the
        // divisor but get no column.
        hs.lr = modes[0] * 100.0 / static_cast<double>(n);
        hs.ms = modes[2] * 100.0 / static_cast<double>(n);
    }
    if (blocks[5] > 0) {
        const double b = blocks[5];
        hs.long_blocks = blocks[0] * 100.0 / b;
        hs.switch_blocks = (static_cast<double>(blocks[1]) + blocks[3]) * 100.0 / b;
        hs.short_blocks = blocks[2] * 100.0 / b;
        hs.mixed_blocks = blocks[4] * 100.0 / b;
    }

    int estimate = enc_get_total_frames(h);
    draw_position_line(histogram, h, estimate, static_cast<int>(total > INT32_MAX ? INT32_MAX : total));
    draw_mode_table(histogram);
}

void draw_position_line(HistogramState* histogram, EncoderParams* h, int estimate, int frames) {
    HistogramState& hs = *histogram;
    const int width = console_width();
    // Taking the larger value keeps the remaining time from going negative when the estimate is
    // too low.
    const int64_t m = estimate > frames ? estimate : frames;
    if (m <= 0) {
        console_print("\n%*s", width - 1, "");
        hs.lines_drawn += 1;
        return;
    }
    const int rate = enc_get_output_rate(h);
    float remaining = 0;
    if (rate > 0)
        remaining = static_cast<float>(m - frames) * static_cast<float>(enc_get_frame_samples(h)) /
                    static_cast<float>(rate);
    if (!(remaining > 0)) remaining = 0;
    if (remaining > 4294967295.0f) remaining = 4294967295.0f;
    const unsigned long t = static_cast<unsigned long>(remaining);
    const unsigned long hours = t / 3600;
    const unsigned minutes = static_cast<unsigned>((t / 60) % 60);
    const unsigned seconds = static_cast<unsigned>(t % 60);

    char label[40];
    int label_width;
    if (hours > 0) {
        // The hours take exactly their own digit count.
        std::snprintf(label, sizeof label, "%lu:%02u:%02u", hours, minutes, seconds);
        // Six characters for ":mm:ss" plus one free column; the short form below likewise counts 5
        // + 1.
        label_width = decimal_digits(static_cast<int64_t>(hours)) + 7;
    } else {
        std::snprintf(label, sizeof label, "%02u:%02u", minutes, seconds);
        label_width = 6;
    }
    int room = width - label_width;
    if (room < 0) room = 0;
    // With room 74, 250 of 1000 frames give 18.5, rounded up to 19 dashes before the time and 55
    // after.
    const int before = static_cast<int>(ceil_share(frames > 0 ? frames : 0, room, m));
    const int after = room - before;
    // Dashes replace the time once the left run fills the room. Rounding up can bring this on
    // before the last frame: 999 of 1000 already gives 74 of 74.
    if (after == 0) {
        std::memset(label, '-', static_cast<size_t>(label_width - 1));
        label[label_width - 1] = '\0';
    }
    if (use_clear_eol())
        console_print("\n%.*s%s%.*s%s", before, hs.fill_dash, label, after, hs.fill_dash, g_console.clear_eol);
    else
        console_print("\n%.*s%s%.*s%*s", before, hs.fill_dash, label, after, hs.fill_dash, 0, "");
    hs.lines_drawn += 1;
}

// Builds both lines side by side. Titles are six characters, as is " %5.1f" for a percentage, so
// columns stay aligned only if every append to one line has an equally wide partner in the other.
void draw_mode_table(HistogramState* histogram) {
    const HistogramState& hs = *histogram;
    char header[256];
    char values[256];
    size_t hu = 0, vu = 0;
    append_text(header, sizeof header, &hu, "   kbps     ");
    append(values, sizeof values, &vu, "  %5.1f     ", hs.average_kbps);
    const struct {
        double value;
        const char* title;
    } stereo[] = {{hs.mono, "  mono"}, {hs.lr, "   LR "}, {hs.ms, "   MS "}},
      block[] = {{hs.long_blocks, " long "}, {hs.switch_blocks, "switch"}, {hs.short_blocks, " short"},
                 {hs.mixed_blocks, " mixed"}};
    for (const auto& col : stereo) {
        // Skips the title and the value together, so a zero share shifts neither line against the
        // other.
        if (!(col.value > 0)) continue;
        append_text(header, sizeof header, &hu, col.title);
        append(values, sizeof values, &vu, " %5.1f", col.value);
    }
    append_text(header, sizeof header, &hu, " %    ");
    append_text(values, sizeof values, &vu, "      ");
    for (const auto& col : block) {
        if (!(col.value > 0)) continue;
        append_text(header, sizeof header, &hu, col.title);
        append(values, sizeof values, &vu, " %5.1f", col.value);
    }
    append_text(header, sizeof header, &hu, " %");
    print_padded_line(histogram, header, hu);
    print_padded_line(histogram, values, vu);
}
