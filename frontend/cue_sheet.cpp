// Reading and checking a CUE sheet. libcue parses the sheet; a line scanner beside it finds what
// libcue does not say: the line of each entry, the FILE an INDEX stands in, CATALOG, REM COMMENT
// and the ReplayGain remarks as written. libcue is lax (it skips characters it does not know,
// wraps long times, keeps frame counts of 75 and more, and returns a half-parsed sheet after a
// syntax error, printing its complaints to standard error), so the scanner is the strict one,
// every complaint of libcue refuses the sheet, and the two readings must agree.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "frontend/cue.h"
#include "frontend/frontend.h"
#include "frontend/platform.h"

#ifdef VORN_HAVE_CUE
#include <unistd.h>
extern "C" {
#include <libcue.h>
}
#endif

#if defined(__SANITIZE_ADDRESS__)
#define VORN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VORN_ADDRESS_SANITIZER
// libcue leaves its half-built sheet behind when a parse fails (about a kilobyte, once per sheet);
// the checked builds must not count that against this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcue.so\n"; }
#endif

namespace {

bool fail(std::string* error, const std::string& message) {
    *error = message;
    return false;
}

std::string at_line(int line, const std::string& message) { return "line " + std::to_string(line) + ": " + message; }

// Length of the well-formed UTF-8 sequence at s (no overlong forms, no surrogates), else 0.
size_t utf8_length(const unsigned char* s, size_t left) {
    unsigned c = s[0];
    size_t len;
    unsigned min;
    if (c < 0x80) return 1;
    if ((c & 0xE0) == 0xC0) len = 2, min = 0x80;
    else if ((c & 0xF0) == 0xE0) len = 3, min = 0x800;
    else if ((c & 0xF8) == 0xF0) len = 4, min = 0x10000;
    else return 0;
    if (len > left) return 0;
    unsigned cp = c & (0x7F >> len);
    for (size_t i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Offset of the first byte that is not UTF-8, or npos.
size_t first_bad_utf8(const std::string& s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_length(p + i, s.size() - i);
        if (n == 0) return i;
        i += n;
    }
    return std::string::npos;
}

int line_of(const std::string& s, size_t offset) {
    int line = 1;
    for (size_t i = 0; i < offset && i < s.size(); i++)
        if (s[i] == '\n') line++;
    return line;
}

// ---- the line scanner ----

struct Token {
    std::string text;
    bool quoted;
};

// Words separated by blanks; a quoted word runs to the next quote that is not escaped (the
// backslash stays, as libcue keeps it). False for an unterminated quote.
bool split_words(const std::string& line, std::vector<Token>* out) {
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            i++;
            continue;
        }
        Token t{"", false};
        if (line[i] == '"') {
            t.quoted = true;
            i++;
            for (;;) {
                if (i >= line.size()) return false;
                if (line[i] == '\\' && i + 1 < line.size()) {
                    t.text += line[i];
                    t.text += line[i + 1];
                    i += 2;
                    continue;
                }
                if (line[i] == '"') break;
                t.text += line[i++];
            }
            i++;
            // A quoted word must end where the word ends.
            if (i < line.size() && line[i] != ' ' && line[i] != '\t') return false;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') t.text += line[i++];
        }
        out->push_back(t);
    }
    return true;
}

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// mm:ss:ff with ss below 60 and ff below 75; minutes up to four digits.
bool parse_time(const std::string& s, long* frames) {
    size_t a = s.find(':');
    size_t b = a == std::string::npos ? a : s.find(':', a + 1);
    if (b == std::string::npos || s.find(':', b + 1) != std::string::npos) return false;
    std::string m = s.substr(0, a), sec = s.substr(a + 1, b - a - 1), f = s.substr(b + 1);
    if (!all_digits(m) || !all_digits(sec) || !all_digits(f) || m.size() > 4 || sec.size() > 2 || f.size() > 2)
        return false;
    long mm = std::strtol(m.c_str(), nullptr, 10), ss = std::strtol(sec.c_str(), nullptr, 10),
         ff = std::strtol(f.c_str(), nullptr, 10);
    if (ss >= 60 || ff >= CUE_FRAMES_PER_SECOND) return false;
    *frames = (mm * 60 + ss) * CUE_FRAMES_PER_SECOND + ff;
    return true;
}

// The rest of a REM line after its key, without surrounding quotes.
std::string rem_value(const std::string& line, const std::string& key) {
    size_t at = line.find(key);
    std::string v = at == std::string::npos ? std::string() : line.substr(at + key.size());
    size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t");
    v = b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

// A name that stays inside the sheet's directory: relative, no "..", no empty name.
bool name_stays_inside(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    size_t start = 0;
    for (;;) {
        size_t end = name.find('/', start);
        std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Commands libcue knows whose values it keeps (or that carry nothing needed here).
bool known_plain_command(const std::string& k) {
    static const char* const names[] = {"TITLE",  "PERFORMER", "SONGWRITER", "COMPOSER", "ARRANGER",  "MESSAGE",
                                        "DISC_ID", "GENRE",    "TOC_INFO1",  "TOC_INFO2", "UPC_EAN",  "SIZE_INFO",
                                        "ISRC",   "FLAGS",     "PREGAP",     "POSTGAP",  "CDTEXTFILE"};
    for (const char* n : names)
        if (k == n) return true;
    return false;
}

bool scan_sheet(const std::string& text, const std::string& sheet_dir, CueSheet* sheet, std::string* error) {
    int line_no = 0;
    size_t pos = 0;
    CueFields* fields = &sheet->disc;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
        line_no++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<Token> w;
        if (!split_words(line, &w)) return fail(error, at_line(line_no, "a quoted text is not closed"));
        if (w.empty()) continue;
        const std::string& cmd = w[0].text;
        if (w[0].quoted) return fail(error, at_line(line_no, "a line must start with a command"));

        if (cmd == "REM") {
            if (w.size() < 2) continue;
            const std::string& key = w[1].text;
            std::string v = rem_value(line, key);
            if (key == "COMMENT") fields->comment = v;
            else if (key == "REPLAYGAIN_TRACK_GAIN") fields->replaygain_track_gain = v;
            else if (key == "REPLAYGAIN_TRACK_PEAK") fields->replaygain_track_peak = v;
            else if (key == "REPLAYGAIN_ALBUM_GAIN") fields->replaygain_album_gain = v;
            else if (key == "REPLAYGAIN_ALBUM_PEAK") fields->replaygain_album_peak = v;
            continue;
        }
        if (cmd == "CATALOG") {
            if (w.size() != 2) return fail(error, at_line(line_no, "CATALOG takes one number"));
            sheet->catalog = w[1].text;
            continue;
        }
        if (cmd == "FILE") {
            if (w.size() != 3) return fail(error, at_line(line_no, "FILE takes a name and a type"));
            const std::string& name = w[1].text;
            if (!name_stays_inside(name))
                return fail(error, at_line(line_no, "FILE \"" + name + "\" must name a file in the sheet's folder"));
            std::string path = sheet_dir.empty()         ? name
                               : sheet_dir.back() == '/' ? sheet_dir + name
                                                         : sheet_dir + "/" + name;
            CueFile f{name, path, line_no};
            if (f.path.size() > static_cast<size_t>(FRONTEND_PATH_CHARS))
                return fail(error, at_line(line_no, "FILE name too long"));
            sheet->files.push_back(f);
            continue;
        }
        if (cmd == "TRACK") {
            if (w.size() != 3 || !all_digits(w[1].text) || w[1].text.size() > 2)
                return fail(error, at_line(line_no, "TRACK takes a number (01 to 99) and a type"));
            if (sheet->files.empty()) return fail(error, at_line(line_no, "TRACK before any FILE"));
            int number = std::atoi(w[1].text.c_str());
            if (number < 1) return fail(error, at_line(line_no, "track numbers start at 01"));
            if (!sheet->tracks.empty() && number <= sheet->tracks.back().number)
                return fail(error, at_line(line_no, "track " + w[1].text + " does not follow track " +
                                                        std::to_string(sheet->tracks.back().number)));
            CueTrack t{};
            t.number = number;
            t.line = line_no;
            t.audio = w[2].text == "AUDIO";
            if (!t.audio) return fail(error, at_line(line_no, "track " + w[1].text + " is not audio (" + w[2].text + ")"));
            sheet->tracks.push_back(t);
            fields = &sheet->tracks.back().fields;
            continue;
        }
        if (cmd == "INDEX") {
            if (sheet->tracks.empty()) return fail(error, at_line(line_no, "INDEX before any TRACK"));
            long frames = 0;
            if (w.size() != 3 || !all_digits(w[1].text) || w[1].text.size() > 2 || !parse_time(w[2].text, &frames))
                return fail(error, at_line(line_no, "INDEX takes a number (00 to 99) and a time mm:ss:ff"));
            CueTrack& t = sheet->tracks.back();
            int number = std::atoi(w[1].text.c_str());
            if (!t.indices.empty() && number <= t.indices.back().number)
                return fail(error, at_line(line_no, "INDEX " + w[1].text + " does not follow INDEX " +
                                                        std::to_string(t.indices.back().number)));
            if (t.indices.empty() && number > 1)
                return fail(error, at_line(line_no, "INDEX " + w[1].text + " comes before INDEX 01"));
            t.indices.push_back({number, frames, static_cast<int>(sheet->files.size()) - 1, line_no});
            continue;
        }
        if (known_plain_command(cmd)) {
            // libcue keeps one word or one quoted text; more would be dropped in silence.
            if (cmd != "FLAGS" && w.size() != 2)
                return fail(error, at_line(line_no, cmd + " takes one value (quote a text with spaces)"));
            if (cmd == "PREGAP" || cmd == "POSTGAP") {
                long frames;
                if (!parse_time(w[1].text, &frames)) return fail(error, at_line(line_no, cmd + " takes a time mm:ss:ff"));
            }
            continue;
        }
        return fail(error, at_line(line_no, "unknown command \"" + cmd + "\""));
    }
    if (sheet->tracks.empty()) return fail(error, "the sheet names no TRACK");
    for (const CueTrack& t : sheet->tracks) {
        bool has_01 = false;
        for (const CueIndex& i : t.indices) has_01 = has_01 || i.number == 1;
        if (!has_01) {
            char n[8];
            std::snprintf(n, sizeof n, "%02d", t.number);
            return fail(error, at_line(t.line, std::string("track ") + n + " has no INDEX 01"));
        }
    }
    return true;
}

#ifdef VORN_HAVE_CUE
// Runs libcue with its complaints on standard error caught in a scratch file.
bool parse_with_libcue(const std::string& text, Cd** cd, std::string* complaints) {
    // libcue's parser keeps its state in globals, and standard error is the process's.
    static std::mutex one_at_a_time;
    std::lock_guard<std::mutex> lock(one_at_a_time);
    std::fflush(stderr);
    FILE* sink = std::tmpfile();
    if (sink == nullptr) return false;
    int saved = dup(2);
    if (saved < 0) {
        std::fclose(sink);
        return false;
    }
    dup2(fileno(sink), 2);
    // libcue refuses a last line without its line feed.
    *cd = cue_parse_string((text + "\n").c_str());
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::rewind(sink);
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, sink)) > 0 && complaints->size() < 4096) complaints->append(buf, n);
    std::fclose(sink);
    return true;
}

std::string text_of(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

void take_cdtext(Cdtext* ct, Rem* rem, CueFields* f) {
    if (ct != nullptr) {
        f->title = text_of(cdtext_get(PTI_TITLE, ct));
        f->performer = text_of(cdtext_get(PTI_PERFORMER, ct));
        f->songwriter = text_of(cdtext_get(PTI_SONGWRITER, ct));
        f->genre = text_of(cdtext_get(PTI_GENRE, ct));
    }
    if (rem != nullptr) f->date = text_of(rem_get(REM_DATE, rem));
}

// Cross-checks libcue's reading with the scanner's and takes libcue's texts.
bool take_libcue_reading(Cd* cd, CueSheet* sheet, std::string* error) {
    if (cd_get_ntrack(cd) != static_cast<int>(sheet->tracks.size()))
        return fail(error, "libcue reads " + std::to_string(cd_get_ntrack(cd)) + " tracks, the sheet lists " +
                               std::to_string(sheet->tracks.size()));
    take_cdtext(cd_get_cdtext(cd), cd_get_rem(cd), &sheet->disc);
    for (size_t i = 0; i < sheet->tracks.size(); i++) {
        CueTrack& t = sheet->tracks[i];
        Track* lt = cd_get_track(cd, static_cast<int>(i) + 1);
        const CueIndex* one = nullptr;
        for (const CueIndex& x : t.indices)
            if (x.number == 1) one = &x;
        // The file names are not compared: after a FILE inside a track, libcue gives the next
        // track the earlier file. The scanner's FILE for each INDEX is the one used.
        if (lt == nullptr || one == nullptr || track_get_index(lt, 1) != one->frames)
            return fail(error, at_line(t.line, "libcue reads this track differently"));
        take_cdtext(track_get_cdtext(lt), track_get_rem(lt), &t.fields);
        t.isrc = text_of(track_get_isrc(lt));
    }
    return true;
}
#endif

}  // namespace

bool cue_text_to_utf8(const std::string& bytes, std::string* text, bool* converted, std::string* error) {
    *converted = false;
    size_t nul = bytes.find('\0');
    if (nul != std::string::npos) return fail(error, at_line(line_of(bytes, nul), "a NUL byte: this is not a text sheet"));
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        *text = bytes.substr(3);
        size_t bad = first_bad_utf8(*text);
        if (bad != std::string::npos)
            return fail(error, at_line(line_of(*text, bad), "not UTF-8, although the sheet starts with a UTF-8 mark"));
        return true;
    }
    if (first_bad_utf8(bytes) == std::string::npos) {
        *text = bytes;
        return true;
    }
    char* u = windows1252_to_utf8(bytes.c_str());
    if (u == nullptr) return fail(error, "the sheet's text cannot be converted from Windows-1252");
    *text = u;
    std::free(u);
    *converted = true;
    return true;
}

bool cue_parse_text(const std::string& text, const std::string& sheet_dir, CueSheet* sheet, std::string* error) {
    std::string path = sheet->path;
    bool converted = sheet->converted_from_1252;
    *sheet = CueSheet{};
    sheet->path = path;
    sheet->converted_from_1252 = converted;
    if (!scan_sheet(text, sheet_dir, sheet, error)) return false;
#ifdef VORN_HAVE_CUE
    Cd* cd = nullptr;
    std::string complaints;
    if (!parse_with_libcue(text, &cd, &complaints)) return fail(error, "no scratch file for the sheet parser");
    if (cd == nullptr || !complaints.empty()) {
        if (cd != nullptr) cd_delete(cd);
        while (!complaints.empty() && (complaints.back() == '\n' || complaints.back() == '\r')) complaints.pop_back();
        for (char& c : complaints)
            if (c == '\n') c = ';';
        if (complaints.size() > 200) complaints = complaints.substr(0, 200) + "...";
        return fail(error, "libcue cannot parse the sheet" + (complaints.empty() ? std::string() : ": " + complaints));
    }
    bool ok = take_libcue_reading(cd, sheet, error);
    cd_delete(cd);
    return ok;
#else
    return fail(error, "this build of vorn reads no CUE sheets (built without libcue)");
#endif
}

bool cue_read_sheet(const char* path, CueSheet* sheet, std::string* error) {
    *sheet = CueSheet{};
    sheet->path = path;
    FILE* f = utf8_fopen(path, "rb");
    if (f == nullptr) return fail(error, std::string("cannot open the sheet: ") + std::strerror(errno));
    std::string bytes;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.append(buf, n);
        if (bytes.size() > static_cast<size_t>(CUE_SHEET_MAX_BYTES)) {
            std::fclose(f);
            return fail(error, "too large for a CUE sheet");
        }
    }
    bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (read_error) return fail(error, "read error in the sheet");
    std::string text;
    if (!cue_text_to_utf8(bytes, &text, &sheet->converted_from_1252, error)) return false;
    std::string p(path);
    size_t slash = p.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : p.substr(0, slash == 0 ? 1 : slash);
    return cue_parse_text(text, dir, sheet, error);
}

bool cue_check_files(const CueSheet& sheet, std::string* error) {
    for (const CueFile& f : sheet.files) {
        // Looked at before it is opened: opening a FIFO would wait for a writer.
        struct stat st;
        if (stat(f.path.c_str(), &st) != 0)
            return fail(error, at_line(f.line, "FILE \"" + f.name + "\" cannot be opened: " + std::strerror(errno)));
        if (!S_ISREG(st.st_mode)) return fail(error, at_line(f.line, "FILE \"" + f.name + "\" is not a regular file"));
        FILE* s = utf8_fopen(f.path.c_str(), "rb");
        if (s == nullptr)
            return fail(error, at_line(f.line, "FILE \"" + f.name + "\" cannot be opened: " + std::strerror(errno)));
        std::fclose(s);
    }
    return true;
}
