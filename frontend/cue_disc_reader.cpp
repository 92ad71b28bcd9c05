// The files of a CUE sheet read as one disc: one file open at a time, opened when the line of
// samples reaches it, each file trusted for exactly the length it was planned with.
#include <string>

#include "frontend/cue.h"

namespace {

// Samples per channel in the stack buffers that seeking and the silence check read into.
constexpr int SCRATCH = 1152;

// Derived from neighbouring starts: with starts 0 and 1000 and a total of 1500, file 0 holds 1000
// samples and file 1 holds 500.
int64_t file_length(const CueDiscReader* r, int f) {
    const CuePlan& p = *r->plan;
    const size_t i = static_cast<size_t>(f);
    return (i + 1 < p.file_start.size() ? p.file_start[i + 1] : p.total) - p.file_start[i];
}

// A file of -1 means none is open, so calling this twice closes the source only once. disc_pos is
// left alone.
void close_file(CueDiscReader* r) {
    if (r->file >= 0) r->source.close(r->source.context);
    r->file = -1;
    r->file_pos = 0;
}

int open_file(CueDiscReader* r, int f, std::string* error) {
    close_file(r);
    if (r->source.open(r->source.context, f, error) != 0) return -1;
    r->file = f;
    r->file_pos = 0;
    return 0;
}

// The file that holds disc sample `pos` (the last file for the end of the disc).
int file_at(const CueDiscReader* r, int64_t pos) {
    const CuePlan& p = *r->plan;
    // A start belongs to the file that begins there, and an empty file before the last is passed
    // over because no position lies below its end.
    for (size_t i = 0; i + 1 < p.file_start.size(); i++)
        if (pos < p.file_start[i] + file_length(r, static_cast<int>(i))) return static_cast<int>(i);
    return static_cast<int>(p.file_start.size()) - 1;
}

}  // namespace

// Opens no file yet. The sheet and plan are kept as pointers, so both must outlive the reader.
void cue_disc_open(CueDiscReader* reader, const CueSheet* sheet, const CuePlan* plan, CueSampleSource source) {
    *reader = CueDiscReader{};
    reader->sheet = sheet;
    reader->plan = plan;
    reader->source = source;
}

// Returns at most what is left of one file, so callers must loop. 0 means the end of the disc or a
// max of 0 or less; -1 comes with an error text.
int cue_disc_read(CueDiscReader* r, int32_t* left, int32_t* right, int max, std::string* error) {
    const CuePlan& p = *r->plan;
    if (max <= 0 || r->disc_pos >= p.total) return 0;
    // Repeats only to step over finished files, including empty ones.
    for (;;) {
        const int f = r->file >= 0 ? r->file : file_at(r, r->disc_pos);
        if (r->file < 0 && open_file(r, f, error) != 0) return -1;
        const int64_t left_in_file = file_length(r, f) - r->file_pos;
        if (left_in_file <= 0) {
            // This file is done: the next one starts where it ends.
            close_file(r);
            if (static_cast<size_t>(f) + 1 >= p.file_start.size()) return 0;
            if (open_file(r, f + 1, error) != 0) return -1;
            continue;
        }
        // Capping at the planned length keeps surplus samples in a file from shifting the files
        // after it.
        const int want = left_in_file < max ? static_cast<int>(left_in_file) : max;
        const int n = r->source.read(r->source.context, left, right, want);
        const std::string& name = r->sheet->files[static_cast<size_t>(f)].name;
        if (n < 0) {
            *error = "read error in \"" + name + "\" after " + std::to_string(r->file_pos) + " samples";
            return -1;
        }
        // Planned samples are still due here, so an early end is an error and not the end of the
        // disc.
        if (n == 0) {
            *error = "\"" + name + "\" ends after " + std::to_string(r->file_pos) + " samples; it should hold " +
                     std::to_string(file_length(r, f));
            return -1;
        }
        if (n > want) {
            *error = "the reader of \"" + name + "\" delivered more samples than asked for";
            return -1;
        }
        r->file_pos += n;
        r->disc_pos += n;
        return n;
    }
}

int cue_disc_seek(CueDiscReader* r, int64_t pos, std::string* error) {
    const CuePlan& p = *r->plan;
    if (pos < 0 || pos > p.total) {
        *error = "position outside the disc";
        return -1;
    }
    const int f = file_at(r, pos);
    const int64_t at = p.file_start[static_cast<size_t>(f)] + r->file_pos;
    // The source only reads forward, so going back, or to another file, means reopening at that
    // file's start.
    if (r->file != f || at > pos) {
        if (open_file(r, f, error) != 0) return -1;
        r->disc_pos = p.file_start[static_cast<size_t>(f)];
    }
    int32_t l[SCRATCH], rr[SCRATCH];
    // Reads and drops samples up to the target; with full reads, a gap of 3000 takes 1152, 1152
    // and 696.
    while (r->disc_pos < pos) {
        const int64_t gap = pos - r->disc_pos;
        const int n = cue_disc_read(r, l, rr, gap < SCRATCH ? static_cast<int>(gap) : SCRATCH, error);
        if (n <= 0) {
            if (n == 0) *error = "the disc ends before the position sought";
            return -1;
        }
    }
    return 0;
}

void cue_disc_close(CueDiscReader* reader) { close_file(reader); }

// Returns 1 for silence, 0 at the first nonzero sample in either channel, -1 on error. It moves
// the read position, so seek again before reading elsewhere.
int cue_disc_span_silent(CueDiscReader* r, int64_t pos, int64_t count, std::string* error) {
    if (cue_disc_seek(r, pos, error) != 0) return -1;
    int32_t l[SCRATCH], rr[SCRATCH];
    while (count > 0) {
        const int n = cue_disc_read(r, l, rr, count < SCRATCH ? static_cast<int>(count) : SCRATCH, error);
        if (n <= 0) {
            if (n == 0) *error = "the disc ends inside the span";
            return -1;
        }
        for (int i = 0; i < n; i++)
            if (l[i] != 0 || rr[i] != 0) return 0;
        count -= n;
    }
    return 1;
}
