// The tracks of a CUE sheet laid out on its disc image: the files one after another form one
// sample line, each track runs from its INDEX 01 to the next track's, and the gap between an
// INDEX 00 and its INDEX 01 stays with the track before (the usual ripping convention).
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/cue.h"

namespace {

// Returns false so that a caller can write `return fail(...)` and set the message and the result
// in one step. `error` is written without a check and must not be null.
bool fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

// Two is the least width, not a limit: 7 gives "07" and 123 keeps its three digits.
std::string two_digits(int n) {
    char b[16];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

// Minutes are not folded into hours. At 75 frames a second, 4580 frames give 4580 / 4500 = 1
// minute, 61 % 60 = 1 second and 5 frames over: "01:01:05".
std::string cd_time(long frames) {
    char b[40];
    std::snprintf(b, sizeof b, "%02ld:%02ld:%02ld", frames / (60 * CUE_FRAMES_PER_SECOND),
                  frames / CUE_FRAMES_PER_SECOND % 60, frames % CUE_FRAMES_PER_SECOND);
    return b;
}

std::string sample_time(int64_t samples, int rate) {
    char b[48];
    double s = static_cast<double>(samples) / rate;
    long whole = static_cast<long>(s);
    // The whole minutes are taken off first, so the seconds keep their fraction: 3351600 samples
    // at 44100 Hz are 76 s, printed as "1:16.000".
    std::snprintf(b, sizeof b, "%ld:%06.3f", whole / 60, s - static_cast<double>(whole / 60 * 60));
    return b;
}

std::string where(const CueTrack& t, const CueIndex& x) {
    return "line " + std::to_string(x.line) + ": INDEX " + two_digits(x.number) + " of track " + two_digits(t.number);
}

// The first non-empty value of the track's and then the disc's.
const std::string& either(const std::string& track, const std::string& disc) { return track.empty() ? disc : track; }

// The longest prefix of s within `limit` bytes that ends on a character boundary.
std::string utf8_prefix(const std::string& s, size_t limit) {
    if (s.size() <= limit) return s;
    // s[n] is the first byte cut off. While it is a continuation byte the cut would split a
    // character, so it moves back. With limit 2, the bytes 61 C3 A9 are cut before C3 and leave
    // "a".
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
    return s.substr(0, n);
}

}  // namespace

// Converts only when the result is a whole sample, and leaves *samples alone otherwise. At 44100
// Hz every frame is 588 samples; at 8000 Hz frame 3 is sample 320, but frame 1 falls between two
// samples and is refused.
bool cue_frames_to_samples(long frames, int rate, int64_t* samples) {
    if (frames < 0 || rate <= 0) return false;
    // Widened before multiplying, since long has 32 bits on some platforms and a sheet time may
    // have four-digit minutes.
    int64_t scaled = static_cast<int64_t>(frames) * rate;
    if (scaled % CUE_FRAMES_PER_SECOND != 0) return false;
    *samples = scaled / CUE_FRAMES_PER_SECOND;
    return true;
}

// Works in three passes: the files give the sample line, the indexes are checked and placed on it,
// and the INDEX 01 positions become track bounds. The sheet must have at least one track, an INDEX
// 01 in each, and valid file numbers, as scan_sheet ensures. After a failure the plan may be
// partly filled.
bool cue_plan_tracks(const CueSheet& sheet, const std::vector<CueFileAudio>& audio, bool windows_names,
                     CuePlan* plan, std::string* error) {
    *plan = CuePlan{};
    // audio[f] describes sheet.files[f], so the counts must match; the empty case would break the
    // reads of audio[0] below.
    if (audio.size() != sheet.files.size() || audio.empty()) return fail(error, "no audio for the sheet's files");
    plan->rate = audio[0].rate;
    plan->channels = audio[0].channels;
    int64_t at = 0;
    for (size_t f = 0; f < audio.size(); f++) {
        // Positions are counted in samples across all files, which only makes sense at one rate;
        // the first file sets it.
        if (audio[f].rate != plan->rate || audio[f].channels != plan->channels)
            return fail(error, "line " + std::to_string(sheet.files[f].line) + ": FILE \"" + sheet.files[f].name +
                                   "\" has " + std::to_string(audio[f].rate) + " Hz, " +
                                   std::to_string(audio[f].channels) + " channels; \"" + sheet.files[0].name +
                                   "\" has " + std::to_string(plan->rate) + " Hz, " +
                                   std::to_string(plan->channels));
        if (audio[f].samples < 0)
            return fail(error, "line " + std::to_string(sheet.files[f].line) + ": FILE \"" + sheet.files[f].name +
                                   "\" has no known length");
        // Recorded before the length is added: files of 1000 and 500 samples start at 0 and 1000,
        // with a total of 1500.
        plan->file_start.push_back(at);
        at += audio[f].samples;
    }
    plan->total = at;

    // One entry for each INDEX 01 in sheet order, so starts[i] belongs to tracks[i]. This relies
    // on each track having exactly one.
    std::vector<int64_t> starts;
    int64_t previous = 0;
    int previous_line = 0;
    const CueTrack* last_started = nullptr;  // the track of starts.back(), and its INDEX 01 line
    int last_start_line = 0;
    for (const CueTrack& t : sheet.tracks) {
        for (const CueIndex& x : t.indices) {
            int64_t s;
            if (!cue_frames_to_samples(x.frames, plan->rate, &s))
                return fail(error, where(t, x) + " (" + cd_time(x.frames) + ") does not fall on a sample at " +
                                       std::to_string(plan->rate) + " Hz");
            const CueFile& file = sheet.files[static_cast<size_t>(x.file)];
            int64_t length = audio[static_cast<size_t>(x.file)].samples;
            // An index may stand exactly at the end of its file, where it means the start of the
            // next one. An INDEX 01 at the end of the last file is refused, as its track would
            // have no samples.
            if (s > length || (x.number == 1 && s == length && static_cast<size_t>(x.file) + 1 == audio.size()))
                return fail(error, where(t, x) + " (" + cd_time(x.frames) + ") lies past the end of \"" + file.name +
                                       "\" (" + sample_time(length, plan->rate) + ")");
            int64_t pos = plan->file_start[static_cast<size_t>(x.file)] + s;
            // Only a step backwards is refused. Equal positions pass, so an INDEX 00 and its INDEX
            // 01 may coincide.
            if (pos < previous)
                return fail(error, where(t, x) + " (" + cd_time(x.frames) + ") goes back before the index on line " +
                                       std::to_string(previous_line));
            // Testing for equality is enough, because a position before the last start was already
            // refused above.
            if (x.number == 1 && last_started != nullptr && pos == starts.back())
                return fail(error, where(t, x) + " (" + cd_time(x.frames) + ") falls on the INDEX 01 on line " +
                                       std::to_string(last_start_line) + "; track " +
                                       two_digits(last_started->number) + " would be empty");
            previous = pos;
            previous_line = x.line;
            if (x.number == 1) {
                starts.push_back(pos);
                last_started = &t;
                last_start_line = x.line;
            }
        }
    }
    // Samples before the first INDEX 01 belong to no planned track; cue_plan_add_hidden_track can
    // turn them into one.
    plan->lead_in = starts[0];
    for (size_t i = 0; i < sheet.tracks.size(); i++) {
        CuePlannedTrack p;
        p.number = sheet.tracks[i].number;
        p.start = starts[i];
        // The end is exclusive. Starts 0 and 600 with a total of 1000 give [0, 600) and [600,
        // 1000).
        p.end = i + 1 < starts.size() ? starts[i + 1] : plan->total;
        p.file_name = cue_track_file_name(p.number, sheet.tracks[i].fields.title, windows_names);
        p.tags = cue_track_tags(sheet, static_cast<int>(i), false);
        plan->tracks.push_back(p);
    }
    return true;
}

// Call it after cue_plan_tracks, which sets lead_in. Nothing happens without a lead-in or when
// track 0 is already in front, so a repeated call adds no second one.
void cue_plan_add_hidden_track(const CueSheet& sheet, bool windows_names, CuePlan* plan) {
    if (plan->lead_in <= 0 || (!plan->tracks.empty() && plan->tracks[0].number == 0)) return;
    CuePlannedTrack p;
    p.number = 0;
    p.start = 0;
    p.end = plan->lead_in;
    p.file_name = cue_track_file_name(0, "Hidden track", windows_names);
    p.tags = cue_track_tags(sheet, 0, true);
    plan->tracks.insert(plan->tracks.begin(), p);
}

// Cuts [start, end) at the file borders into pieces of file number, offset within that file and
// length. With files starting at 0 and 1000 and a total of 1500, the span 900 to 1200 gives {0,
// 900, 100} and {1, 0, 200}. An empty span gives no pieces, and samples past the total are left
// out.
std::vector<CueSpanPiece> cue_span_pieces(const CuePlan& plan, int64_t start, int64_t end) {
    std::vector<CueSpanPiece> out;
    for (size_t f = 0; f < plan.file_start.size() && start < end; f++) {
        int64_t fs = plan.file_start[f];
        int64_t fe = f + 1 < plan.file_start.size() ? plan.file_start[f + 1] : plan.total;
        if (start >= fe || fe == fs) continue;
        int64_t e = end < fe ? end : fe;
        out.push_back({static_cast<int>(f), start - fs, e - start});
        // The next piece begins where this one ended; the loop stops once start reaches end.
        start = e;
    }
    return out;
}

std::string cue_track_file_name(int number, const std::string& title, bool windows_names) {
    const std::string nn = two_digits(number);
    std::string t = title.empty() ? "Track " + nn : title;
    // Replacing single bytes cannot damage UTF-8 text, since all the replaced characters are ASCII
    // and never occur inside a longer sequence.
    for (char& c : t) {
        unsigned char u = static_cast<unsigned char>(c);
        // Replaced in both modes, because a slash would split the name into folders: track 3
        // "AC/DC" becomes "03 - AC-DC.mp3".
        if (c == '/') c = '-';
        else if (windows_names && (u < 0x20 || std::string("\\:*?\"<>|").find(c) != std::string::npos)) c = '-';
    }
    // A file name holds 255 bytes on the common file systems.
    const std::string head = nn + " - ", tail = ".mp3";
    // Only the title is shortened, so number and extension survive. With a two-digit number it may
    // take 255 - 5 - 4 = 246 bytes.
    return head + utf8_prefix(t, 255 - head.size() - tail.size()) + tail;
}

// track_index counts from 0 and is not the track's number. It must be valid for the hidden track
// too, since the track is looked up before `hidden` is considered.
std::vector<CueTag> cue_track_tags(const CueSheet& sheet, int track_index, bool hidden) {
    const CueTrack& t = sheet.tracks[static_cast<size_t>(track_index)];
    const CueFields& d = sheet.disc;
    // The hidden track has the disc's values and none of track 1's.
    static const CueFields none{};
    const CueFields& f = hidden ? none : t.fields;
    std::vector<CueTag> tags;
    auto add = [&](const char* name, const std::string& value) {
        if (!value.empty()) tags.push_back({name, value});
    };
    add("TITLE", hidden ? std::string("Hidden track") : f.title);
    add("ARTIST", either(f.performer, d.performer));
    // Written only when the track's performer differs from the disc's; otherwise ARTIST already
    // holds the disc's name.
    if (!f.performer.empty() && !d.performer.empty() && f.performer != d.performer) add("ALBUMARTIST", d.performer);
    add("ALBUM", d.title);
    add("TRACKNUMBER", std::to_string(hidden ? 0 : t.number));
    add("TRACKTOTAL", std::to_string(sheet.tracks.size()));
    add("COMPOSER", either(f.songwriter, d.songwriter));
    if (!hidden) add("ISRC", t.isrc);
    add("DATE", either(f.date, d.date));
    add("GENRE", either(f.genre, d.genre));
    add("COMMENT", either(f.comment, d.comment));
    // The track values have no fallback to the disc's, unlike the album values below, which hold
    // for every track.
    add("REPLAYGAIN_TRACK_GAIN", f.replaygain_track_gain);
    add("REPLAYGAIN_TRACK_PEAK", f.replaygain_track_peak);
    add("REPLAYGAIN_ALBUM_GAIN", either(f.replaygain_album_gain, d.replaygain_album_gain));
    add("REPLAYGAIN_ALBUM_PEAK", either(f.replaygain_album_peak, d.replaygain_album_peak));
    add("CATALOGNUMBER", sheet.catalog);
    return tags;
}
