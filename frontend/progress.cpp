// The per-file banner, the progress table with its time estimates and the decode progress line.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frontend/console.h"
#include "frontend/frontend.h"
#include "frontend/mpeg_input.h"
#include "frontend/platform.h"

namespace {

// Prints console feedback for encoding and decoding. When encoding, the banner call resets the
// ProgressState, and later updates decide by frame count or elapsed time whether to redraw. A
// redraw runs under the console lock and lets the status line advance its own clocks, so the
// banner must come first for each input. The decode side keeps its own DecodeProgress, which turns
// sample counts into frame counts and remembers the previous frame's stereo flags between calls.
bool is_stdio_name(const char* name) { return name[0] == '-' && name[1] == '\0'; }

const char* channel_mode_name(const EncoderParams* h) {
    switch (enc_get_channel_mode(h)) {
        case 0: return "stereo";
        case 1: return enc_get_force_ms(h) ? "force-ms" : "j-stereo";
        case 2: return "dual-ch";
        case 3: return "single-ch";
        default: return "?";
    }
}

// Rounds to one decimal by adding half a step and truncating: 11.06 becomes 111.1, then 111, then
// 11.1. The %g format hides the binary residue of the multiplication by 0.1.
double rounded_ratio(const EncoderParams* h) {
    const double r = enc_get_compression_ratio(h);
    return std::trunc(r * 10.0 + 0.5) * 0.1;
}

void refresh(ProgressDisplay* d, EncoderParams* h) {
    console_lock();
    if (d->options->show_histogram) {
        // Climbs back over the rows recorded for the last histogram so that the new output
        // overwrites them. The count is cleared at once so the same rows are not climbed twice.
        console_cursor_up(d->histogram.lines_drawn);
        d->histogram.lines_drawn = 0;
    }
    print_status_line(&d->progress, h);
    if (d->options->show_histogram) draw_histogram(&d->histogram, h);
    console_flush();
    console_unlock();
}

}  // namespace

// The histogram and refresh state are reset before the verbosity test, so a silent banner still
// leaves the display ready for a new input. Verbosity 1 to 8 prints the banner but no progress,
// since the progress functions stop above 0.
void print_encoding_banner(ProgressDisplay* d, EncoderParams* h, const char* input, const char* output) {
    if (d->options->show_histogram)
        histogram_init(&d->histogram, h, enc_get_vbr_min_bitrate(h), enc_get_vbr_max_bitrate(h));
    else
        histogram_init(&d->histogram, h, 128, 128);
    d->progress.last_refresh_time = 0;
    d->progress.last_refresh_frame = 0;
    d->progress.header_shown = 0;
    if (d->options->verbosity > 8) return;
    console_lock();

    char* in_converted = utf8_to_console(input);
    char* out_converted = utf8_to_console(output);
    // A failed conversion falls back to the unconverted name. These pointers may refer to the
    // converted buffers, so the buffers are freed only after the names are printed.
    const char* in_name = is_stdio_name(input) ? "<stdin>" : in_converted ? in_converted : input;
    const char* out_name = is_stdio_name(output) ? "<stdout>" : out_converted ? out_converted : output;

    enc_print_config(h);
    const size_t both = std::strlen(in_name) + std::strlen(out_name);
    // "Encoding " and " to " take 13 columns. At a width of 80, names of up to 65 bytes together
    // stay on one line, which then fills 78 columns.
    const bool one_line = both < static_cast<size_t>(console_width() - 14);
    console_print("Encoding %s%s to %s\n", in_name, one_line ? "" : "\n     ", out_name);
    std::free(in_converted);
    std::free(out_converted);

    console_print("Encoding as %g kHz ", enc_get_output_rate(h) * 0.001);
    const char* name = channel_mode_name(h);
    // Version 1 gives "MPEG-1" and version 0 gives "MPEG-2". An output rate below 16000 adds ".5",
    // so version 0 at 11025 Hz reads "MPEG-2.5".
    const unsigned v = static_cast<unsigned>(2 - enc_get_mpeg_version(h));
    const char* s = enc_get_output_rate(h) < 16000 ? ".5" : "";
    switch (enc_get_vbr_mode(h)) {
        case 1:
        case 4:
            console_print("%s MPEG-%u%s Layer III VBR(q=%g)\n", name, v, s,
                          static_cast<double>(enc_get_vbr_quality_float(h)));
            break;
        case 2:
            console_print("%s MPEG-%u%s Layer III VBR(q=%g) qval=%i\n", name, v, s,
                          static_cast<double>(enc_get_vbr_quality_float(h)), enc_get_quality(h));
            break;
        case 3:
            console_print("%s MPEG-%u%s Layer III (%gx) average %d kbps qval=%i\n", name, v, s, rounded_ratio(h),
                          enc_get_abr_bitrate(h), enc_get_quality(h));
            break;
        case 0:
            console_print("%s MPEG-%u%s Layer III (%gx) %3d kbps qval=%i\n", name, v, s, rounded_ratio(h),
                          enc_get_bitrate(h), enc_get_quality(h));
            break;
        default:
            break;
    }
    if (d->options->verbosity < -9) enc_print_internals(h);
    console_flush();
    console_unlock();
}

void progress_update(ProgressDisplay* d, EncoderParams* h) {
    if (d->options->verbosity > 0) return;
    ProgressState& p = d->progress;
    const int f = enc_get_frame_count(h);
    if (d->options->display_interval <= 0) {
        // Equality with the recorded frame passes, which lets a first call at frame 0 draw the
        // header. After that a redraw waits for 100 more frames.
        if (f - p.last_refresh_frame < 100 && f != p.last_refresh_frame) return;
        // Rounding down keeps redraws on multiples of 100: a call at frame 250 records 200, so the
        // next redraw is due at 300, not 350.
        p.last_refresh_frame = (f / 100) * 100;
    } else {
        const double now = wall_clock_seconds();
        const double since = now - p.last_refresh_time;
        // Frames 0 and 9 ignore the interval, so the header and some early figures appear even
        // when it is long. A negative difference means the clock was set back; redrawing then
        // stores the new time instead of waiting for the old one to be reached.
        if (f != 0 && f != 9 && since >= 0 && since < d->options->display_interval) return;
        p.last_refresh_time = now;
    }
    refresh(d, h);
}

// Redraws regardless of the interval so the last figures are current, then ends the line so later
// output does not overwrite it.
void progress_finish(ProgressDisplay* d, EncoderParams* h) {
    if (d->options->verbosity > 0) return;
    refresh(d, h);
    console_print("\n");
    console_flush();
}

void print_status_line(ProgressState* progress, EncoderParams* h) {
    ProgressState& p = *progress;
    const int rate = enc_get_output_rate(h);
    const int done = enc_get_frame_count(h);
    const int estimate = enc_get_total_frames(h);
    // The total is never below the frames done, so an unknown or low estimate shows 100% and no
    // negative remaining time.
    const int total = estimate > done ? estimate : done;
    const int spf = enc_get_frame_samples(h);

    const double real_now = wall_clock_seconds();
    const double cpu_now = process_clock_seconds();
    // The first call only starts the clocks and draws the header, so elapsed time counts from that
    // call.
    if (!p.header_shown) {
        p.real_last = real_now;
        p.cpu_last = cpu_now;
        p.real_total = p.cpu_total = 0;
    }
    // Only forward steps are added, so a clock that jumps back cannot reduce the elapsed time.
    if (real_now > p.real_last) p.real_total += real_now - p.real_last;
    if (cpu_now > p.cpu_last) p.cpu_total += cpu_now - p.cpu_last;
    p.real_last = real_now;
    p.cpu_last = cpu_now;

    if (!p.header_shown) {
        // The closing carriage return leaves the cursor on the placeholder row, which the next
        // status line overwrites.
        console_print("\r    Frame          |  CPU time/estim | REAL time/estim | play/CPU |    ETA \n"
                      "     0/       ( 0%%)|    0:00/     :  |    0:00/     :  |         x|     :  \r");
        p.header_shown = 1;
        return;
    }

    const double played = static_cast<double>(spf) * done;
    if (done > 0 && p.real_total > 0 && rate > 0) {
        // Scales elapsed time by the share done: 250 of 1000 frames in 10 s gives an estimate of
        // 40 s. With 1152 samples per frame at 44100 Hz, the speed is 288000 / 441000, about
        // 0.65x.
        p.real_estimate = total * p.real_total / done;
        p.real_speed = played / (rate * p.real_total);
    } else {
        p.real_estimate = p.real_speed = 0;
    }
    if (done > 0 && p.cpu_total > 0 && rate > 0) {
        p.cpu_estimate = total * p.cpu_total / done;
        p.cpu_speed = played / (rate * p.cpu_total);
    } else {
        p.cpu_estimate = p.cpu_speed = 0;
    }
    const int percent = done < total ? static_cast<int>(std::trunc(done * 100.0 / total + 0.5)) : 100;

    console_print("\r%6i/%-6i", done, total);
    // Rounding can reach 100 before the end, as at 995 of 1000 frames. Both formats are seven
    // characters wide, so the columns stay aligned.
    console_print(percent < 100 ? " (%2d%%)|" : "(%3.3d%%)|", percent);
    print_duration(p.cpu_total, '/');
    print_duration(p.cpu_estimate, '|');
    print_duration(p.real_total, '/');
    print_duration(p.real_estimate, '|');
    console_print(p.cpu_speed <= 1.0 ? "%9.4fx|" : "%#9.5gx|", p.cpu_speed);
    print_duration(p.real_estimate - p.real_total, ' ');
}

void print_duration(double x, char c) {
    // Estimates can be negative, huge or NaN early on; they print as the nearest sane value.
    if (!(x > 0)) x = 0;
    // Limits the value before the cast, because converting a double that does not fit the integer
    // type is undefined.
    if (x > 4294967295.0) x = 4294967295.0;
    const unsigned long t = static_cast<unsigned long>(x);
    const unsigned long hours = t / 3600;
    const unsigned m = static_cast<unsigned>((t / 60) % 60);
    const unsigned s = static_cast<unsigned>(t % 60);
    // All three forms fill nine columns including the separator: 30 s prints as 0:30, 3725 s as
    // 1:02:05, and from 100 hours on only the hours are shown.
    if (hours == 0) console_print("   %2u:%02u%c", m, s, c);
    else if (hours >= 100) console_print("%6lu h%c", hours, c);
    else console_print("%2lu:%02u:%02u%c", hours, m, s, c);
}

DecodeProgress decode_progress_start(uint32_t t, int s) {
    DecodeProgress d = {};
    if (s <= 0) s = 1152;  // an unknown frame size counts as a layer III frame
    d.frame_size = s;
    // An unknown length leaves the total at 0, and the updates raise it as frames are counted.
    if (t == 0xFFFFFFFFu) return d;
    int64_t frames;
    if (s == 576 || s == 1152) {
        const int64_t r = (static_cast<int64_t>(t) + 576) % s;
        int64_t pad = s - r;
        if (pad < 576) pad += s;
        frames = (static_cast<int64_t>(t) + 576 + pad) / s;
        // Starts the sample count with the padding so that the last real sample completes the last
        // frame. For t = 44100 and s = 1152, pad is 1404, frames is 40 and leftover is 1980; 1980
        // + 44100 is exactly 40 * 1152.
        d.leftover = static_cast<int>(pad + 576);
    } else {
        frames = t / static_cast<uint32_t>(s);
    }
    d.total_frames = frames > INT32_MAX ? INT32_MAX : static_cast<int>(frames);
    return d;
}

void decode_progress_update(DecodeProgress* d, const MpegInputInfo* info, int n) {
    static const MpegInputInfo no_info = {};
    if (info == nullptr) info = &no_info;
    if (d->frame_size <= 0) d->frame_size = 1152;
    // Samples that do not fill a frame carry over to the next call, and a negative n counts as
    // none. The 64-bit sum avoids overflow.
    const int64_t a = static_cast<int64_t>(d->leftover) + (n > 0 ? n : 0);
    const int64_t done = d->frames_done + a / d->frame_size;
    d->frames_done = done > INT32_MAX ? INT32_MAX : static_cast<int>(done);
    d->leftover = static_cast<int>(a % d->frame_size);
    if (d->total_frames < d->frames_done) d->total_frames = d->frames_done;
    console_print("\rFrame#%6i/%-6i %3i kbps", d->frames_done, d->total_frames, info->bitrate);
    if (info->mode == 1) {
        const int now = info->mode_extension;
        const int before = d->last_mode_extension;
        // Bit 1 of the mode extension marks mid/side and bit 0 intensity stereo. Each is summed
        // over this frame and the previous one: 2 then 3 gives ms = 2 and is = 1, shown as " MS "
        // and 'i'.
        const int ms = ((now >> 1) & 1) + ((before >> 1) & 1);
        const int is = (now & 1) + (before & 1);
        console_print("  %s  %c", ms == 2 ? " MS " : ms == 1 ? "LMSR" : "L  R", is == 2 ? 'I' : is == 1 ? 'i' : ' ');
        d->last_mode_extension = now;
    } else {
        // Nine blanks match the width of the joint-stereo text, so an earlier label is erased.
        console_print("         ");
        d->last_mode_extension = 0;
    }
    console_print("        \b\b\b\b\b\b\b\b");
    console_flush();
}

void decode_progress_end(DecodeProgress*) { console_print("\n"); }
