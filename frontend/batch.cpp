// The batch driver: plan the list of files, check it up front, run the jobs on threads, show
// their progress, print the summary.
#include "frontend/batch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "frontend/album.h"
#include "frontend/console.h"
#include "frontend/cue.h"
#include "frontend/cue_driver.h"
#include "frontend/encode_driver.h"
#include "frontend/naming.h"
#include "frontend/pcm_input.h"
#include "frontend/output_file.h"
#include "frontend/platform.h"

namespace {

enum ItemStatus : int { ITEM_PENDING = 0, ITEM_RUNNING, ITEM_DONE, ITEM_FAILED, ITEM_SKIPPED };

struct BatchItem {
    std::string input;
    std::string rel_dir;  // directory below the walked root, with its separator ("" at the root)
    std::string output;
    long long bytes = 0;  // input size, for the estimate of the audio still to come
    std::atomic<int> status{ITEM_PENDING};
    std::string reason;  // why it failed or was skipped; written before status
    double audio_seconds = 0;
    double wall_seconds = 0;
    // A folder's CUE sheet, read while planning: the item encodes its tracks into `output`, a
    // directory (empty: beside the sheet).
    CueSheet* sheet = nullptr;
    std::vector<std::string> track_outputs;
    bool left_out = false;  // a file in the output directory, named through it: not encoded
    ~BatchItem() { delete sheet; }
};

// One worker thread's job record and the item it works on, read by the display.
struct WorkerSlot {
    EncodeJob* job = nullptr;
    ConsoleSink sink{};
    std::atomic<int> item{-1};
    std::atomic<double> started{0};
};

struct BatchRun {
    EncoderParams* settings_handle;
    const FrontEndOptions* options;
    std::vector<BatchItem*> items;
    std::atomic<size_t> next{0};
    std::vector<size_t> order;  // indices of the items to encode (with --album: of the albums)
    std::vector<std::vector<size_t>> albums;  // with --album: the items of each directory, in name order
    std::vector<WorkerSlot*> slots;
    std::atomic<int> workers_left{0};
};

const char SEPARATOR = PATH_STYLE_NATIVE.appended;

bool ends_with_ignoring_case(const char* name, const char* ext) {
    const size_t n = std::strlen(name), e = std::strlen(ext);
    return n > e && ascii_same_ignoring_case(name + n - e, ext);
}

// Windows takes a forward slash as well as its own separators.
bool is_separator(char c) { return c == '/' || (c != '\0' && std::strchr(PATH_STYLE_NATIVE.separators, c) != nullptr); }

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    std::string r = dir;
    if (!is_separator(r.back())) r += SEPARATOR;
    return r + name;
}

size_t last_separator_end(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && !is_separator(path[end - 1])) end--;
    return end;  // length of the directory part, separator included
}

void finish_item(BatchItem* item, int status);

struct Planner {
    std::vector<BatchItem*>* items;
    std::vector<std::string> unreadable;  // names that cannot be read, with the reason
    unsigned long long out_dir_id[2];
    bool has_out_dir;
    std::vector<std::pair<unsigned long long, unsigned long long>> visited;
    std::vector<std::pair<unsigned long long, unsigned long long>> images;  // encoded through a sheet
};

struct Listing {
    std::vector<std::pair<std::string, int>> entries;
};

void collect_entry(void* user, const char* name, int is_dir) {
    static_cast<Listing*>(user)->entries.emplace_back(name, is_dir);
}

void add_item(Planner& p, const std::string& input, const std::string& rel_dir) {
    unsigned long long id[2];
    if (!p.images.empty() && file_identity(input.c_str(), id))
        for (const auto& image : p.images)
            if (image.first == id[0] && image.second == id[1]) return;
    auto* item = new BatchItem;
    item->input = input;
    item->rel_dir = rel_dir;
    FILE* f = utf8_fopen(input.c_str(), "rb");
    if (f != nullptr) {
        item->bytes = file_size(f);
        std::fclose(f);
    }
    p.items->push_back(item);
}

#ifdef VORN_HAVE_CUE
void add_sheet_item(Planner& p, const std::string& path, const std::string& rel_dir) {
    auto* sheet = new CueSheet;
    std::string error;
    if (!cue_read_sheet(path.c_str(), sheet, &error)) {
        // Which files it names is not known: the folder is encoded file by file.
        delete sheet;
        p.unreadable.push_back(path + ": " + error);
        return;
    }
    std::vector<std::pair<unsigned long long, unsigned long long>> ids;
    for (const CueFile& f : sheet->files) {
        unsigned long long id[2];
        if (file_kind(f.path.c_str()) != FILE_REGULAR || !file_identity(f.path.c_str(), id)) {
            delete sheet;
            return;  // not the image it names: an ordinary folder
        }
        ids.emplace_back(id[0], id[1]);
    }
    p.images.insert(p.images.end(), ids.begin(), ids.end());
    auto* item = new BatchItem;
    item->input = path;
    item->rel_dir = rel_dir;
    item->sheet = sheet;
    for (const CueFile& f : sheet->files) {
        FILE* s = utf8_fopen(f.path.c_str(), "rb");
        if (s != nullptr) {
            item->bytes += file_size(s);
            std::fclose(s);
        }
    }
    p.items->push_back(item);
}
#endif

// The names of a sheet's tracks in a folder (empty: beside the sheet).
std::vector<std::string> sheet_track_names(const BatchItem& item, const std::string& folder) {
    const std::string dir = folder.empty() ? item.input.substr(0, last_separator_end(item.input)) : folder;
    const bool windows = SEPARATOR == '\\';
    std::vector<std::string> names{join(dir, cue_track_file_name(0, "Hidden track", windows))};
    for (const CueTrack& t : item.sheet->tracks)
        names.push_back(join(dir, cue_track_file_name(t.number, t.fields.title, windows)));
    return names;
}

// The folder a sheet's tracks go to, and their names, so that the outputs of an earlier run are
// not taken as sources.
void plan_sheet_outputs(BatchItem* item, const char* out_dir) {
    item->output = out_dir != nullptr && out_dir[0] != '\0' ? join(out_dir, item->rel_dir) : std::string();
    item->track_outputs = sheet_track_names(*item, item->output);
}

// Whether an item's outputs are all there and newer than what they are made of. A sheet's are
// its tracks, each newer than the sheet and every file it names; the hidden track counts only
// when it is there (silence before track 1 makes none).
bool outputs_newer(const BatchItem& item) {
    if (item.sheet == nullptr) return modified_after(item.output.c_str(), item.input.c_str()) == 1;
    if (item.track_outputs.size() < 2) return false;
    for (size_t k = 0; k < item.track_outputs.size(); k++) {
        const char* track = item.track_outputs[k].c_str();
        if (k == 0 && file_kind(track) == FILE_MISSING) continue;
        if (modified_after(track, item.input.c_str()) != 1) return false;
        for (const CueFile& f : item.sheet->files)
            if (modified_after(track, f.path.c_str()) != 1) return false;
    }
    return true;
}

// Walks a directory in name order; the output directory and directories seen before (links
// that loop) are left out.
// A file of the output directory, met when that directory itself was named: not taken (it may
// be an earlier output), but listed with the reason, and kept safe from other inputs' outputs.
void add_left_out(Planner& p, const std::string& input) {
    auto* item = new BatchItem;
    item->input = input;
    item->left_out = true;
    item->reason = "it is in the output directory";
    finish_item(item, ITEM_SKIPPED);
    p.items->push_back(item);
}

void walk(Planner& p, const std::string& dir, const std::string& rel_dir, int depth, bool left_out) {
    unsigned long long id[2];
    if (!file_identity(dir.c_str(), id)) return;
    // The output directory met inside a walked tree holds earlier outputs and is left out quietly.
    if (p.has_out_dir && id[0] == p.out_dir_id[0] && id[1] == p.out_dir_id[1]) {
        if (depth > 0 && !left_out) return;
        left_out = true;
    }
    for (const auto& v : p.visited)
        if (v.first == id[0] && v.second == id[1]) return;
    if (depth > 64) return;
    p.visited.emplace_back(id[0], id[1]);
    Listing listing;
    if (list_directory(dir.c_str(), collect_entry, &listing) != 0) {
        p.unreadable.push_back(dir + ": the directory cannot be read");
        return;
    }
    std::sort(listing.entries.begin(), listing.entries.end());
    // A folder with exactly one CUE sheet whose files are all there is encoded through the sheet;
    // its images are not encoded as files of their own.
    std::string sheet_name;
    int sheets = 0;
    for (const auto& [name, is_dir] : listing.entries)
        if (!is_dir && ends_with_ignoring_case(name.c_str(), ".cue")) sheets++, sheet_name = name;
#ifdef VORN_HAVE_CUE
    if (sheets == 1 && !left_out) add_sheet_item(p, join(dir, sheet_name), rel_dir);
#else
    (void)sheets;  // a build without CUE sheets encodes such a folder file by file
#endif
    for (const auto& [name, is_dir] : listing.entries) {
        const std::string full = join(dir, name);
        if (is_dir) walk(p, full, rel_dir + name + SEPARATOR, depth + 1, left_out);
        // A FIFO or device in the tree is no file of the library (reading it could wait forever).
        else if (batch_takes_name(name.c_str()) && file_kind(full.c_str()) == FILE_REGULAR) {
            if (left_out) add_left_out(p, full);
            else add_item(p, full, rel_dir);
        }
    }
}

std::string derive(const BatchItem& item, const char* out_dir) {
    char result[JOB_PATH_BYTES];
    std::string dir;
    if (out_dir != nullptr && out_dir[0] != '\0') dir = join(out_dir, item.rel_dir);
    std::string base = item.input;
    if (!dir.empty()) base = item.input.substr(last_separator_end(item.input));
    if (derive_output_name(base.c_str(), dir.empty() ? nullptr : dir.c_str(), ".mp3", result) != 0) return {};
    return result;
}

// What an interrupted batch had done, for the one line the signal path prints: that path may
// read nothing but these lock-free counters (one batch runs in a process).
struct InterruptCounts {
    std::atomic<long> encoded{0}, skipped{0}, failed{0}, total{0};
    std::atomic<bool> terminal{false};
};
InterruptCounts g_interrupt;

void finish_item(BatchItem* item, int status) {
    item->status.store(status);
    (status == ITEM_DONE ? g_interrupt.encoded : status == ITEM_SKIPPED ? g_interrupt.skipped : g_interrupt.failed)
        .fetch_add(1);
}

void fail_item(BatchItem* item, const std::string& reason) {
    item->reason = reason;
    finish_item(item, ITEM_FAILED);
}

// Safe in a signal handler: digits and texts into a buffer on the stack, then one write.
void append_text(char* line, size_t& n, size_t size, const char* text) {
    while (*text != '\0' && n + 1 < size) line[n++] = *text++;
}

void append_count(char* line, size_t& n, size_t size, long value) {
    char digits[24];
    int k = 0;
    unsigned long v = value > 0 ? static_cast<unsigned long>(value) : 0;
    do {
        digits[k++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 && k < 24);
    while (k > 0 && n + 1 < size) line[n++] = digits[--k];
}

void write_interrupt_note() {
    char line[256];
    size_t n = 0;
    const long encoded = g_interrupt.encoded.load(), skipped = g_interrupt.skipped.load();
    const long failed = g_interrupt.failed.load(), total = g_interrupt.total.load();
    const long open = total - encoded - skipped - failed;
    // On a terminal the line starts below the "^C" the terminal echoed.
    append_text(line, n, sizeof line, g_interrupt.terminal.load() ? "\nBatch interrupted: " : "Batch interrupted: ");
    append_count(line, n, sizeof line, encoded);
    append_text(line, n, sizeof line, " encoded, ");
    append_count(line, n, sizeof line, skipped);
    append_text(line, n, sizeof line, " skipped, ");
    append_count(line, n, sizeof line, failed);
    append_text(line, n, sizeof line, " failed, ");
    append_count(line, n, sizeof line, open);
    append_text(line, n, sizeof line, " not finished (outputs in progress removed)\n");
    write_error_now(line, n);
}

// With --album each directory's files are one album, in name order; an album is skipped only
// when every one of its outputs is newer than its input.
void plan_albums(BatchRun& run) {
    std::vector<std::string> dirs;
    for (size_t i = 0; i < run.items.size(); i++) {
        BatchItem* item = run.items[i];
        if (item->status.load() != ITEM_PENDING) continue;
        if (item->sheet != nullptr) {
            // A folder's sheet is an album of its own already.
            run.albums.emplace_back(1, i);
            dirs.push_back(std::string(1, '\0'));
            continue;
        }
        const std::string dir = item->input.substr(0, last_separator_end(item->input));
        size_t a = 0;
        while (a < dirs.size() && dirs[a] != dir) a++;
        if (a == dirs.size()) {
            dirs.push_back(dir);
            run.albums.emplace_back();
        }
        run.albums[a].push_back(i);
    }
    for (size_t a = 0; a < run.albums.size(); a++) {
        std::vector<size_t>& album = run.albums[a];
        std::sort(album.begin(), album.end(),
                  [&](size_t x, size_t y) { return run.items[x]->input < run.items[y]->input; });
        bool all_newer = run.options->skip_existing;
        for (size_t i : album)
            all_newer = all_newer && outputs_newer(*run.items[i]);
        if (all_newer) {
            for (size_t i : album) {
                run.items[i]->reason = "its output is newer";
                finish_item(run.items[i], ITEM_SKIPPED);
            }
            continue;
        }
        run.order.push_back(a);
    }
}

// An output written over another input of the batch (by name or through a link) would destroy
// a file the user named, which is then never encoded: both are refused. So is an output name
// taken by a FIFO, a folder or a device, which would stall the run waiting for a reader or fail
// late.
void refuse_outputs_over_inputs(BatchRun& run) {
    std::vector<std::pair<std::array<unsigned long long, 2>, BatchItem*>> inputs;
    for (BatchItem* item : run.items) {
        unsigned long long id[2];
        const int s = item->status.load();
        if ((s == ITEM_PENDING || item->left_out) && file_identity(item->input.c_str(), id))
            inputs.push_back({{id[0], id[1]}, item});
    }
    for (BatchItem* item : run.items) {
        // (A sheet's output folder is empty when its tracks go beside it.)
        if (item->status.load() != ITEM_PENDING || (item->sheet == nullptr && item->output.empty())) continue;
        const std::vector<std::string> names =
            item->sheet != nullptr ? item->track_outputs : std::vector<std::string>{item->output};
        for (const std::string& name : names) {
            const FileKind kind = file_kind(name.c_str());
            if (kind == FILE_MISSING) continue;
            if (kind != FILE_REGULAR) {
                if (item->sheet != nullptr) continue;  // the sheet's driver refuses it before writing
                console_error("Error: the output '%s' of '%s' is not a regular file; it is not encoded\n", name.c_str(),
                              item->input.c_str());
                fail_item(item, "its output name '" + name + "' is not a regular file");
                break;
            }
            unsigned long long id[2];
            if (!file_identity(name.c_str(), id)) continue;
            for (const auto& [input_id, victim] : inputs) {
                if (victim == item || input_id[0] != id[0] || input_id[1] != id[1]) continue;
                console_error("Error: the output '%s' of '%s' would be written over the input '%s'; neither is encoded\n",
                              name.c_str(), item->input.c_str(), victim->input.c_str());
                fail_item(item, "its output '" + name + "' is the input '" + victim->input + "'");
                fail_item(victim, "it would be overwritten by the output of '" + item->input + "'");
            }
        }
    }
}

// Plans the list; returns false when nothing can run (a message was printed).
void plan(BatchRun& run, const char (*names)[JOB_PATH_BYTES], int count, const char* out_dir) {
    Planner p{&run.items, {}, {0, 0}, false, {}, {}};
    if (out_dir != nullptr && out_dir[0] != '\0') p.has_out_dir = file_identity(out_dir, p.out_dir_id);
    for (int i = 0; i < count; i++) {
        const char* name = names[i];
        switch (file_kind(name)) {
        case FILE_DIRECTORY: walk(p, name, "", 0, false); break;
        case FILE_MISSING: p.unreadable.push_back(std::string(name) + ": no such file or directory"); break;
        default: add_item(p, name, ""); break;  // a named file is taken whatever its name
        }
    }
    for (const std::string& u : p.unreadable) {
        auto* item = new BatchItem;
        const size_t colon = u.rfind(": ");
        item->input = u.substr(0, colon);
        fail_item(item, u.substr(colon + 2));
        run.items.push_back(item);
    }

    // The same file named twice is one item.
    std::vector<BatchItem*> unique;
    std::unordered_set<std::string> seen;
    for (BatchItem* item : run.items) {
        if (seen.insert(item->input).second) unique.push_back(item);
        else delete item;
    }
    run.items.swap(unique);

    for (BatchItem* item : run.items) {
        if (item->status.load() != ITEM_PENDING) continue;
        if (item->sheet != nullptr) {
            plan_sheet_outputs(item, out_dir);
            continue;
        }
        item->output = derive(*item, out_dir);
        if (item->output.empty()) fail_item(item, "output file name too long");
    }
    // The .mp3 a run without --out-dir makes beside its source (a.mp3 beside a.wav, song.mp3
    // beside song.flac) is that output from an earlier run, not a source: re-running a batch in
    // place must not encode its own results. With --out-dir as well: mirrored, it would share the
    // source's output name. Any other input an output would be written over is refused below.
    std::unordered_set<std::string> outputs;
    for (const BatchItem* item : run.items) {
        if (item->status.load() != ITEM_PENDING) continue;
        if (item->sheet != nullptr) {
            outputs.insert(item->track_outputs.begin(), item->track_outputs.end());
            if (!item->output.empty()) {
                const std::vector<std::string> beside = sheet_track_names(*item, std::string());
                outputs.insert(beside.begin(), beside.end());
            }
            continue;
        }
        if (out_dir == nullptr || out_dir[0] == '\0') {
            if (!item->output.empty()) outputs.insert(item->output);
            continue;
        }
        char beside[JOB_PATH_BYTES];
        // (A name too long to have a file beside it is left alone: deriving would print an error.)
        if (item->input.size() + 5 < FRONTEND_PATH_CHARS &&
            derive_output_name(item->input.c_str(), nullptr, ".mp3", beside) == 0)
            outputs.insert(beside);
    }
    std::vector<BatchItem*> sources;
    for (BatchItem* item : run.items) {
        if (item->status.load() == ITEM_PENDING && item->output != item->input && outputs.count(item->input) != 0)
            delete item;
        else sources.push_back(item);
    }
    run.items.swap(sources);

    // Two inputs that would share an output are both refused, before anything is encoded.
    std::vector<BatchItem*> by_output;
    for (BatchItem* item : run.items)
        if (!item->output.empty() && item->sheet == nullptr) by_output.push_back(item);
    std::stable_sort(by_output.begin(), by_output.end(),
                     [](const BatchItem* a, const BatchItem* b) { return a->output < b->output; });
    for (size_t i = 0; i + 1 < by_output.size(); i++) {
        for (size_t j = i + 1; j < by_output.size() && by_output[j]->output == by_output[i]->output; j++) {
            BatchItem* a = by_output[i];
            BatchItem* b = by_output[j];
            console_error("Error: '%s' and '%s' would both be written to '%s'; neither is encoded\n",
                          a->input.c_str(), b->input.c_str(), a->output.c_str());
            fail_item(a, "its output name '" + a->output + "' is shared with '" + b->input + "'");
            fail_item(b, "its output name '" + b->output + "' is shared with '" + a->input + "'");
        }
    }
    refuse_outputs_over_inputs(run);
    // A sheet's tracks go to a folder; no other input may be written over one of them.
    std::unordered_map<std::string, BatchItem*> writer;
    for (BatchItem* item : by_output) writer.emplace(item->output, item);
    for (BatchItem* sheet : run.items) {
        if (sheet->sheet == nullptr) continue;
        for (const std::string& t : sheet->track_outputs) {
            const auto w = writer.find(t);
            if (w == writer.end()) continue;
            console_error("Error: '%s' would be written over track '%s' of '%s'; neither is encoded\n",
                          w->second->input.c_str(), t.c_str(), sheet->input.c_str());
            fail_item(w->second, "its output name '" + t + "' is a track of '" + sheet->input + "'");
            fail_item(sheet, "its track '" + t + "' is also the output of '" + w->second->input + "'");
        }
    }

    if (run.options->album_mode) {
        plan_albums(run);
        return;
    }
    for (size_t i = 0; i < run.items.size(); i++) {
        BatchItem* item = run.items[i];
        if (item->status.load() != ITEM_PENDING) continue;
        if (run.options->skip_existing && outputs_newer(*item)) {
            item->reason = "its output is newer";
            finish_item(item, ITEM_SKIPPED);
            continue;
        }
        run.order.push_back(i);
    }
}

// Why a job failed, for its "FAILED name: reason" line: the first message it printed, without
// the "Error: " that the line's own word already says, in plain words where the message is terse.
std::string failure_reason(const ConsoleSink& sink) {
    const char* t = sink.text;
    while (*t == '\n' || *t == '\r') t++;
    const char* end = std::strchr(t, '\n');
    std::string line = end ? std::string(t, static_cast<size_t>(end - t)) : std::string(t);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    for (const char* prefix : {"error: ", "warning: "}) {
        const size_t n = std::strlen(prefix);
        if (line.size() > n && ascii_same_ignoring_case(line.substr(0, n).c_str(), prefix)) {
            line.erase(0, n);
            break;
        }
    }
    if (line == "unsupported audio format") line = "not an audio file VORN can read";
    return line;
}

double now_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Makes an output directory and its parents; the reason it cannot, or "".
std::string make_output_directory(const std::string& dir) {
    if (make_directories(dir.c_str()) == 0) return {};
    const int e = errno;
    char text[128];
    std::string shown = dir;
    while (shown.size() > 1 && is_separator(shown.back())) shown.pop_back();
    return "its output directory '" + shown + "' cannot be created: " + system_error_text(e, text, sizeof text);
}

void encode_item(BatchRun& run, WorkerSlot& slot, BatchItem* item) {
    slot.sink.used = 0;
    slot.sink.dropped = 0;
    slot.sink.text[0] = '\0';
    const double start = now_seconds();
    const size_t dir_len = item->sheet != nullptr ? item->output.size() : last_separator_end(item->output);
    if (dir_len > 0) {
        const std::string failure = make_output_directory(item->output.substr(0, dir_len));
        if (!failure.empty()) {
            fail_item(item, failure);
            return;
        }
    }
    EncoderParams* h = enc_init();
    if (h == nullptr || enc_copy_settings(h, run.settings_handle) != 0) {
        if (h != nullptr) enc_close(h);
        fail_item(item, "out of memory");
        return;
    }
    EncodeJob* job = slot.job;
    encode_job_init(job, run.options, h);
    // Each file is read as its own name says, unless -r or --mpXinput forces a kind.
    job->options.input_kind =
        run.options->input_kind != INPUT_UNKNOWN ? run.options->input_kind : input_kind_from_name(item->input.c_str());
    // The jobs' own banners and progress would tangle; their messages are kept for the summary.
    job->options.verbosity = 9;
    job->options.show_histogram = 0;
    slot.started.store(start);
    const int result = item->sheet != nullptr ? run_cue_sheet(job, *item->sheet, item->output.c_str())
                                              : encode_single(job, item->input.c_str(), item->output.c_str());
    const int rate = job->input_rate.load();
    item->audio_seconds = rate > 0 ? static_cast<double>(job->samples_done.load()) / rate : 0;
    item->wall_seconds = now_seconds() - start;
    encode_job_release(job);
    enc_close(h);
    if (result == 0) {
        finish_item(item, ITEM_DONE);
    } else {
        std::string reason = failure_reason(slot.sink);
        fail_item(item, reason.empty() ? "not encoded (exit code " + std::to_string(result & 0xFF) + ")" : reason);
    }
}

// One album of the batch on the worker's job; its files succeed or fail together.
void encode_album_item(BatchRun& run, WorkerSlot& slot, const std::vector<size_t>& album) {
    slot.sink.used = 0;
    slot.sink.dropped = 0;
    slot.sink.text[0] = '\0';
    const double start = now_seconds();
    slot.started.store(start);
    const size_t n = album.size();
    std::vector<char> names(2 * n * JOB_PATH_BYTES, '\0');
    auto* inputs = reinterpret_cast<char (*)[JOB_PATH_BYTES]>(names.data());
    auto* outputs = inputs + n;
    std::string failure;
    for (size_t k = 0; k < n; k++) {
        const BatchItem* item = run.items[album[k]];
        std::strncpy(inputs[k], item->input.c_str(), JOB_PATH_BYTES - 1);
        std::strncpy(outputs[k], item->output.c_str(), JOB_PATH_BYTES - 1);
        const size_t dir_len = last_separator_end(item->output);
        if (dir_len > 0 && failure.empty()) failure = make_output_directory(item->output.substr(0, dir_len));
    }
    EncoderParams* h = failure.empty() ? enc_init() : nullptr;
    if (failure.empty() && (h == nullptr || enc_copy_settings(h, run.settings_handle) != 0)) failure = "out of memory";
    std::vector<size_t> members;
    if (failure.empty()) {
        EncodeJob* job = slot.job;
        encode_job_init(job, run.options, h);
        job->options.verbosity = 9;
        job->options.show_histogram = 0;
        // The directory's readable files are the album; the others fail on their own.
        for (size_t k = 0; k < n; k++) {
            if (!album_input_readable(job, inputs[k])) {
                fail_item(run.items[album[k]], "it cannot be read as audio");
                continue;
            }
            const size_t kept = members.size();
            if (kept != k) {
                std::memcpy(inputs[kept], inputs[k], JOB_PATH_BYTES);
                std::memcpy(outputs[kept], outputs[k], JOB_PATH_BYTES);
            }
            members.push_back(album[k]);
        }
        const int result =
            members.empty() ? 0 : run_album_files(job, inputs, outputs, static_cast<int>(members.size()));
        encode_job_release(job);
        if (result != 0) {
            failure = failure_reason(slot.sink);
            if (failure.empty()) failure = "the album was not encoded (exit code " + std::to_string(result & 0xFF) + ")";
        }
    } else {
        members = album;
    }
    if (h != nullptr) enc_close(h);
    const double wall = now_seconds() - start;
    // The album's audio, shared among its files by their sizes (they have one format).
    const int rate = slot.job->input_rate.load();
    const double album_audio = rate > 0 ? static_cast<double>(slot.job->samples_encoded.load()) / rate : 0;
    long long album_bytes = 0;
    for (size_t i : members) album_bytes += run.items[i]->bytes;
    for (size_t i : members) {
        BatchItem* item = run.items[i];
        item->wall_seconds = wall / static_cast<double>(members.size());
        if (failure.empty() && album_bytes > 0)
            item->audio_seconds = album_audio * static_cast<double>(item->bytes) / static_cast<double>(album_bytes);
        if (failure.empty()) finish_item(item, ITEM_DONE);
        else fail_item(item, failure);
    }
}

void worker(BatchRun* run, WorkerSlot* slot) {
    // One worker per job, the jobs fill the cores; a --threads count on the handle still wins.
    set_thread_workers(1);
    console_attach_sink(&slot->sink);
    for (;;) {
        const size_t k = run->next.fetch_add(1);
        if (k >= run->order.size()) break;
        if (run->options->album_mode && run->items[run->albums[run->order[k]].front()]->sheet == nullptr) {
            const std::vector<size_t>& album = run->albums[run->order[k]];
            for (size_t i : album) run->items[i]->status.store(ITEM_RUNNING);
            slot->item.store(static_cast<int>(album.front()));
            encode_album_item(*run, *slot, album);
            slot->item.store(-1);
            continue;
        }
        const size_t index = run->options->album_mode ? run->albums[run->order[k]].front() : run->order[k];
        BatchItem* item = run->items[index];
        item->status.store(ITEM_RUNNING);
        slot->item.store(static_cast<int>(index));
        encode_item(*run, *slot, item);
        slot->item.store(-1);
    }
    console_attach_sink(nullptr);
    run->workers_left.fetch_sub(1);
}

// ---- display ----

// Wall time with tenths, so that short runs do not read as no time at all.
std::string wall_text(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    if (seconds > 359999999.0) seconds = 359999999.0;
    const long long tenths = static_cast<long long>(seconds * 10 + 0.5);
    const long long t = tenths / 10;
    char b[40];
    std::snprintf(b, sizeof b, "%lld:%02lld:%02lld.%lld", t / 3600, (t / 60) % 60, t % 60, tenths % 10);
    return b;
}

std::string clock_text(double seconds) {
    if (!(seconds > 0)) seconds = 0;
    if (seconds > 359999999.0) seconds = 359999999.0;
    const long long t = static_cast<long long>(seconds);
    char b[32];
    std::snprintf(b, sizeof b, "%lld:%02lld:%02lld", t / 3600, (t / 60) % 60, t % 60);
    return b;
}

// The tail of a name, shortened from the left to fit the columns.
std::string fit(const std::string& name, size_t columns) {
    if (name.size() <= columns || columns < 4) return name;
    std::string shown("...");
    shown.append(name, name.size() - (columns - 3), std::string::npos);
    return shown;
}

struct Totals {
    size_t finished = 0, encoded = 0, skipped = 0, failed = 0;
    double audio_finished = 0;
    long long bytes_finished = 0, bytes_total = 0;
};

Totals count_totals(const BatchRun& run) {
    Totals t;
    for (const BatchItem* item : run.items) {
        t.bytes_total += item->bytes;
        const int s = item->status.load();
        if (s == ITEM_DONE || s == ITEM_FAILED || s == ITEM_SKIPPED) {
            t.finished++;
            t.bytes_finished += item->bytes;
            t.audio_finished += item->audio_seconds;
        }
        t.encoded += s == ITEM_DONE;
        t.skipped += s == ITEM_SKIPPED;
        t.failed += s == ITEM_FAILED;
    }
    return t;
}

void print_finished_line(const BatchRun& run, const BatchItem* item, size_t number, const char* clear_eol) {
    const int s = item->status.load();
    const size_t total = run.items.size();
    if (s == ITEM_DONE) {
        const double speed = item->wall_seconds > 0 ? item->audio_seconds / item->wall_seconds : 0;
        // A sheet's tracks went beside it when no folder was given.
        std::string shown = item->output;
        if (item->sheet != nullptr && shown.empty()) {
            shown = item->input.substr(0, last_separator_end(item->input));
            if (shown.empty()) shown = ".";
        }
        console_print("[%zu/%zu] done %s -> %s (%s, %.1fx)%s\n", number, total, item->input.c_str(),
                      shown.c_str(), clock_text(item->audio_seconds).c_str(), speed, clear_eol);
    } else if (s == ITEM_SKIPPED) {
        console_print("[%zu/%zu] skipped %s: %s%s\n", number, total, item->input.c_str(), item->reason.c_str(),
                      clear_eol);
    } else {
        console_print("[%zu/%zu] FAILED %s: %s%s\n", number, total, item->input.c_str(), item->reason.c_str(),
                      clear_eol);
    }
}

// Reports the items that finished since the last call: every one as a line on a pipe, only
// the failures on a terminal (the live block shows the rest).
void report_finished(const BatchRun& run, std::vector<char>& reported, size_t& number, bool live) {
    for (size_t i = 0; i < run.items.size(); i++) {
        const int s = run.items[i]->status.load();
        if (reported[i] || (s != ITEM_DONE && s != ITEM_FAILED && s != ITEM_SKIPPED)) continue;
        reported[i] = 1;
        number++;
        if (!live || s == ITEM_FAILED) print_finished_line(run, run.items[i], number, live ? g_console.clear_eol : "");
    }
}

int draw_live_block(const BatchRun& run, double started) {
    const int width = console_width();
    const double now = now_seconds();
    const Totals t = count_totals(run);
    double audio_running = 0;
    int lines = 0;
    for (const WorkerSlot* slot : run.slots) {
        const int index = slot->item.load();
        if (index < 0) continue;
        const BatchItem* item = run.items[static_cast<size_t>(index)];
        const EncodeJob* job = slot->job;
        const long long done = job->samples_done.load(), total = job->samples_total.load();
        const int rate = job->input_rate.load();
        const double audio = rate > 0 ? static_cast<double>(done) / rate : 0;
        audio_running += audio;
        const double wall = now - slot->started.load();
        const int percent = total > 0 ? static_cast<int>(std::min<long long>(100, done * 100 / total)) : 0;
        console_print("%3d%% %7.1fx  %s%s\n", percent, wall > 0 ? audio / wall : 0.0,
                      fit(item->input, static_cast<size_t>(width > 20 ? width - 17 : 3)).c_str(), g_console.clear_eol);
        lines++;
    }
    const double audio_done = t.audio_finished + audio_running;
    const double elapsed = now - started;
    const double speed = elapsed > 0 ? audio_done / elapsed : 0;
    std::string of_total = "?", eta = "?";
    if (t.bytes_finished > 0 && t.bytes_total > 0) {
        const double estimate = t.audio_finished * static_cast<double>(t.bytes_total) / static_cast<double>(t.bytes_finished);
        of_total = clock_text(std::max(estimate, audio_done));
        of_total.insert(of_total.begin(), '~');
        if (speed > 0) eta = clock_text((std::max(estimate, audio_done) - audio_done) / speed);
    }
    console_print("files %zu/%zu  audio %s of %s  %.1fx  ETA %s%s\n", t.finished, run.items.size(),
                  clock_text(audio_done).c_str(), of_total.c_str(), speed, eta.c_str(), g_console.clear_eol);
    return lines + 1;
}

void print_summary(const BatchRun& run, double wall) {
    const Totals t = count_totals(run);
    console_print("Batch: %zu encoded, %zu skipped, %zu failed (%zu file%s)\n", t.encoded, t.skipped, t.failed,
                  run.items.size(), run.items.size() == 1 ? "" : "s");
    double audio = 0;
    for (const BatchItem* item : run.items)
        if (item->status.load() == ITEM_DONE) audio += item->audio_seconds;
    console_print("Audio %s in %s wall time: %.1fx realtime\n", clock_text(audio).c_str(), wall_text(wall).c_str(),
                  wall > 0 ? audio / wall : 0.0);
    if (t.failed > 0) {
        console_print("Failed:\n");
        for (const BatchItem* item : run.items)
            if (item->status.load() == ITEM_FAILED) console_print("  %s: %s\n", item->input.c_str(), item->reason.c_str());
    }
    console_flush();
}

}  // namespace

bool batch_takes_name(const char* name) {
    static const char* const extensions[] = {".wav", ".wave", ".aif", ".aiff", ".aifc", ".mp3", ".mp2", ".mp1"};
    for (const char* e : extensions)
        if (ends_with_ignoring_case(name, e)) return true;
    // FLAC once a reader for it exists: it then has an input kind of its own.
    return ends_with_ignoring_case(name, ".flac") && input_kind_from_name(name) != INPUT_UNKNOWN;
}

int run_batch(EncoderParams* settings_handle, const FrontEndOptions* options, const char (*names)[JOB_PATH_BYTES],
              int count, const char* out_dir) {
    BatchRun run;
    run.settings_handle = settings_handle;
    run.options = options;
    const double started = now_seconds();
    plan(run, names, count, out_dir);

    int jobs = options->jobs > 0 ? options->jobs : online_processors();
    jobs = std::max(1, std::min<int>(jobs, static_cast<int>(run.order.size())));
    if (run.order.empty()) jobs = 0;
    // An interrupted batch removes the outputs under way; the finished ones stay, and one line
    // says how far it came.
    const Totals planned = count_totals(run);
    g_interrupt.encoded.store(static_cast<long>(planned.encoded));
    g_interrupt.skipped.store(static_cast<long>(planned.skipped));
    g_interrupt.failed.store(static_cast<long>(planned.failed));
    g_interrupt.total.store(static_cast<long>(run.items.size()));
    g_interrupt.terminal.store(g_console.is_terminal);
    output_install_signal_cleanup();
    output_set_interrupt_note(write_interrupt_note);

    std::vector<std::thread> threads;
    for (int i = 0; i < jobs; i++) {
        auto* slot = new WorkerSlot;
        slot->job = new (std::nothrow) EncodeJob;
        if (slot->job == nullptr) {
            delete slot;
            break;
        }
        run.slots.push_back(slot);
    }
    run.workers_left.store(static_cast<int>(run.slots.size()));
    for (WorkerSlot* slot : run.slots) threads.emplace_back(worker, &run, slot);

    const bool live = g_console.is_terminal && options->verbosity < 5;
    std::vector<char> reported(run.items.size(), 0);
    size_t number = 0;
    int drawn = 0;
    for (;;) {
        const bool last = run.workers_left.load() == 0;
        console_lock();
        if (live) {
            console_cursor_up(drawn);
            console_clear_below();  // the block may have fewer lines than the last one
        }
        report_finished(run, reported, number, live);
        if (live) drawn = draw_live_block(run, started);
        console_flush();
        console_unlock();
        if (last) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(live ? 250 : 50));
    }
    for (std::thread& t : threads) t.join();
    output_set_interrupt_note(nullptr);  // the summary says it from here on
    print_summary(run, now_seconds() - started);

    int failed = 0;
    for (BatchItem* item : run.items) {
        failed += item->status.load() == ITEM_FAILED;
        delete item;
    }
    for (WorkerSlot* slot : run.slots) {
        delete slot->job;
        delete slot;
    }
    return failed > 0 ? 1 : 0;
}
