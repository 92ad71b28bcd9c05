// Outputs are complete or absent: temporary files, the rename, and their removal on failure
// or on a terminating signal.
#include "frontend/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "frontend/naming.h"
#include "frontend/platform.h"

namespace {

// Temporary names that a terminating signal must remove. A slot holds a pointer into a live
// OutputFile; the handler only reads the pointers, so it needs no lock.
constexpr int CLEANUP_SLOTS = 1024;
std::atomic<const char*> cleanup_names[CLEANUP_SLOTS];
std::atomic<unsigned long> temp_counter{0};
std::once_flag signals_installed;
std::atomic<void (*)()> interrupt_note{nullptr};

void remove_temporaries_and_exit(int signal_number) {
    for (auto& slot : cleanup_names) {
        const char* name = slot.load();
        if (name != nullptr) remove_file(name);
    }
    if (void (*note)() = interrupt_note.load()) note();
    exit_now(128 + signal_number);
}

int register_cleanup(const char* name) {
    for (int i = 0; i < CLEANUP_SLOTS; i++) {
        const char* expected = nullptr;
        if (cleanup_names[i].compare_exchange_strong(expected, name)) return i;
    }
    return -1;
}

void unregister_cleanup(OutputFile* out) {
    if (out->cleanup_slot >= 0) cleanup_names[out->cleanup_slot].store(nullptr);
    out->cleanup_slot = -1;
}

// Windows takes a forward slash as well as its own separators.
bool is_separator(char c) { return c == '/' || (c != '\0' && std::strchr(PATH_STYLE_NATIVE.separators, c) != nullptr); }

// Directory part (with its separator) and base name of the final name; the temporary name is
// ".<base>.<pid>-<n>.vorn-tmp" in the same directory, the base shortened (at a UTF-8 boundary)
// so that the component stays within common file-name limits.
bool make_temp_name(OutputFile* out) {
    const char* name = out->final_name;
    size_t dir_len = std::strlen(name);
    while (dir_len > 0 && !is_separator(name[dir_len - 1])) dir_len--;
    const char* base = name + dir_len;
    size_t base_len = std::strlen(base);
    constexpr size_t BASE_MAX = 200;
    if (base_len > BASE_MAX) {
        base_len = BASE_MAX;
        while (base_len > 0 && (static_cast<unsigned char>(base[base_len]) & 0xC0) == 0x80) base_len--;
    }
    const unsigned long n = temp_counter.fetch_add(1) + 1;
    const int w = std::snprintf(out->temp_name, sizeof out->temp_name, "%.*s.%.*s.%lu-%lu%s",
                                static_cast<int>(dir_len), name, static_cast<int>(base_len), base, process_id(), n,
                                OUTPUT_TEMP_SUFFIX);
    return w > 0 && static_cast<size_t>(w) < sizeof out->temp_name;
}

void reset(OutputFile* out) {
    out->stream = nullptr;
    out->kind = OUTPUT_NONE;
    out->error_reported = 0;
    out->cleanup_slot = -1;
    out->rewritable = 0;
    out->final_name[0] = '\0';
    out->temp_name[0] = '\0';
}

}  // namespace

int output_make_directory_of(const char* name) {
    std::string dir(name);
    size_t end = dir.size();
    while (end > 0 && std::strchr(PATH_STYLE_NATIVE.separators, dir[end - 1]) == nullptr) end--;
    if (end == 0) return 0;
    dir.resize(end);
    return make_directories(dir.c_str());
}

int output_open(OutputFile* out, const char* name) {
    reset(out);
    if (std::strcmp(name, "-") == 0) {
        set_binary_mode(stdout);
        out->stream = stdout;
        out->kind = OUTPUT_STDOUT;
        std::snprintf(out->final_name, sizeof out->final_name, "-");
        return 0;
    }
    if (std::strlen(name) > static_cast<size_t>(FRONTEND_PATH_CHARS)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const FileKind kind = file_kind(name);
    if (kind == FILE_DIRECTORY) {
        errno = EISDIR;
        return -1;
    }
    // A name of the system's device tree (/dev/stdout, /dev/fd/1) stands for a descriptor the
    // caller set up: it is written directly even when a regular file is behind it, for a
    // replaced file would not be the one the caller holds (and an appending one would lose its
    // start).
    const bool system_name = std::strncmp(name, "/dev/", 5) == 0 || std::strncmp(name, "/proc/", 6) == 0;
    if (system_name && kind == FILE_REGULAR) {
        out->stream = utf8_fopen(name, "wb");
        if (out->stream == nullptr) return -1;
        out->kind = OUTPUT_DIRECT;
        out->rewritable = 1;
        std::memcpy(out->final_name, name, std::strlen(name) + 1);
        return 0;
    }
    if (kind == FILE_OTHER) {
        // A FIFO or device: opening write-only waits for a FIFO's reader, so nothing is
        // reported as written that nobody received.
        out->stream = open_write_only(name);
        if (out->stream == nullptr) return -1;
        out->kind = OUTPUT_DIRECT;
        std::memcpy(out->final_name, name, std::strlen(name) + 1);
        return 0;
    }
    // A link to a file is followed, so that the file it names is the one replaced.
    if (!resolve_link(name, out->final_name, sizeof out->final_name))
        std::memcpy(out->final_name, name, std::strlen(name) + 1);
    // A file the user may not write stays refused, as it was when outputs were opened in place.
    if (kind == FILE_REGULAR && !file_writable(out->final_name)) {
        errno = EACCES;
        return -1;
    }
    output_install_signal_cleanup();
    for (int attempt = 0; attempt < 100; attempt++) {
        if (!make_temp_name(out)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        out->stream = create_new_file(out->temp_name, kind == FILE_REGULAR ? out->final_name : nullptr);
        if (out->stream != nullptr) break;
        if (errno != EEXIST) return -1;
    }
    if (out->stream == nullptr) return -1;
    out->kind = OUTPUT_TEMPORARY;
    out->cleanup_slot = register_cleanup(out->temp_name);
    return 0;
}

bool output_is_regular(const OutputFile* out) {
    return out->kind == OUTPUT_TEMPORARY || (out->kind == OUTPUT_DIRECT && out->rewritable);
}

int output_commit(OutputFile* out) {
    int result = 0;
    switch (out->kind) {
    case OUTPUT_NONE: return 0;
    case OUTPUT_STDOUT:
        result = (std::fflush(out->stream) != 0 || std::ferror(out->stream)) ? -1 : 0;
        break;
    case OUTPUT_DIRECT: {
        const bool failed = std::ferror(out->stream) != 0;
        result = (std::fclose(out->stream) != 0 || failed) ? -1 : 0;
        break;
    }
    case OUTPUT_TEMPORARY: {
        // Closing is where buffered bytes reach the file, so a failed close is a failed write.
        const bool failed = std::fflush(out->stream) != 0 || std::ferror(out->stream) != 0;
        const bool closed = std::fclose(out->stream) == 0;
        int saved = errno;
        if (failed || !closed || replace_file(out->temp_name, out->final_name) != 0) {
            saved = errno;
            remove_file(out->temp_name);
            result = -1;
        }
        unregister_cleanup(out);
        errno = saved;
        break;
    }
    }
    out->stream = nullptr;
    out->kind = OUTPUT_NONE;
    return result;
}

void output_discard(OutputFile* out) {
    switch (out->kind) {
    case OUTPUT_NONE: return;
    case OUTPUT_STDOUT: std::fflush(out->stream); break;
    case OUTPUT_DIRECT: std::fclose(out->stream); break;
    case OUTPUT_TEMPORARY:
        std::fclose(out->stream);
        remove_file(out->temp_name);
        unregister_cleanup(out);
        break;
    }
    out->stream = nullptr;
    out->kind = OUTPUT_NONE;
}

void output_install_signal_cleanup() {
    std::call_once(signals_installed, [] { on_termination_signals(remove_temporaries_and_exit); });
}

void output_set_interrupt_note(void (*note)()) { interrupt_note.store(note); }
