// Windows side of the platform layer: UTF-16 interfaces of the system, code pages.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <cstring>
#include <cwchar>
#include <string>

#include "frontend/console.h"
#include "frontend/frontend.h"
#include "frontend/platform.h"

#ifdef VORN_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

// Bound that both a stored name and directory plus name must stay below before
// canonicalize_input_name writes them back.
constexpr size_t CANONICAL_LIMIT = 1021;

char* copy_text(const char* text) {
    size_t n = std::strlen(text) + 1;
    char* p = static_cast<char*>(std::malloc(n));
    if (p != nullptr) std::memcpy(p, text, n);
    return p;
}

// UTF-8 -> UTF-16 -> code page; null on failure.
char* utf8_to_code_page(const char* text, unsigned code_page) {
    // The system converts only between UTF-16 and a code page, so the text takes the way through
    // UTF-16. The intermediate block is freed whether or not the second step succeeds.
    wchar_t* wide = to_wide(text, CP_UTF8);
    if (wide == nullptr) return nullptr;
    char* out = from_wide(wide, code_page);
    std::free(wide);
    return out;
}

}  // namespace

wchar_t* to_wide(const char* text, unsigned code_page) {
    // A length of -1 makes the system count and convert the terminator too: "abc" gives n = 4. The
    // first call only measures, the second fills the block.
    int n = MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    wchar_t* out = static_cast<wchar_t*>(std::malloc(static_cast<size_t>(n) * sizeof(wchar_t)));
    if (out == nullptr) return nullptr;
    if (MultiByteToWideChar(code_page, 0, text, -1, out, n) <= 0) {
        std::free(out);
        return nullptr;
    }
    return out;
}

char* from_wide(const wchar_t* text, unsigned code_page) {
    // The last two arguments must be null for CP_UTF8, which also passes through here. For other
    // code pages the system then picks its own substitute for a character without a place.
    int n = WideCharToMultiByte(code_page, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return nullptr;
    char* out = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (out == nullptr) return nullptr;
    if (WideCharToMultiByte(code_page, 0, text, -1, out, n, nullptr, nullptr) <= 0) {
        std::free(out);
        return nullptr;
    }
    out[n] = '\0';
    return out;
}

void canonicalize_input_name(char* name) {
    // A name that exists as given is kept; only patterns and unknown spellings are looked up.
    const char* last_component = name;
    // The colon counts as a separator as well, so "C:So*.wav" has "So*.wav" as its last component.
    for (const char* p = name; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') last_component = p + 1;
    // Only '*' and '?' are patterns here; '[' is an ordinary character in Windows file names.
    const bool wildcard = std::strpbrk(last_component, "*?") != nullptr;
    if (!wildcard && GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES) return;

    WIN32_FIND_DATAA fd;
    HANDLE search = FindFirstFileA(name, &fd);
    if (search == INVALID_HANDLE_VALUE) return;
    // Only the first hit is used, and fd already holds a copy of its name, so the search can end
    // at once.
    FindClose(search);
    const size_t stored_len = std::strlen(fd.cFileName);
    if (stored_len == 0 || stored_len >= CANONICAL_LIMIT) return;

    const char* back = std::strrchr(name, '\\');
    const char* fwd = std::strrchr(name, '/');
    // Both slashes may occur in one path; in "a\b/c.wav" the later one, '/', ends the directory
    // part.
    const char* sep = back > fwd ? back : fwd;
    if (sep == nullptr) sep = std::strrchr(name, ':');
    if (sep == nullptr) {
        // Clears the whole buffer, so the caller must really supply FRONTEND_PATH_CHARS + 1 bytes.
        // The zeros also end the string, since the copy below leaves out the terminator.
        std::memset(name, 0, FRONTEND_PATH_CHARS + 1);
        std::memcpy(name, fd.cFileName, stored_len);
        return;
    }
    const size_t dir_len = static_cast<size_t>(sep - name) + 1;
    // The search returns the last component only, so the directory part stays and the rest is
    // replaced, terminator included. A result that would be too long leaves the name as it was.
    if (dir_len + stored_len < CANONICAL_LIMIT) std::memcpy(name + dir_len, fd.cFileName, stored_len + 1);
}

FILE* utf8_fopen(const char* name, const char* mode) {
    wchar_t* wname = to_wide(name, CP_UTF8);
    wchar_t* wmode = to_wide(mode, CP_UTF8);
    // When either text cannot be converted, the bytes go to the plain fopen as they are. Freeing a
    // null pointer afterwards is harmless.
    FILE* f = (wname != nullptr && wmode != nullptr) ? _wfopen(wname, wmode) : std::fopen(name, mode);
    std::free(wname);
    std::free(wmode);
    return f;
}

char* utf8_getenv(const char* name) {
    wchar_t* wname = to_wide(name, CP_UTF8);
    if (wname == nullptr) return nullptr;
    const wchar_t* value = _wgetenv(wname);
    // The value belongs to the runtime's environment and not to wname, so it remains usable after
    // this; from_wide then makes the copy the caller owns.
    std::free(wname);
    return value != nullptr ? from_wide(value, CP_UTF8) : nullptr;
}

char* utf8_to_console(const char* text) {
    char* out = utf8_to_code_page(text, GetConsoleOutputCP());
    // If the console's code page cannot take the text, the caller still gets a block of its own to
    // free, holding the UTF-8 text.
    return out != nullptr ? out : copy_text(text);
}

// 28591 is the system's number for the ISO-8859-1 code page.
char* utf8_to_latin1(const char* text) { return utf8_to_code_page(text, 28591); }

char* windows1252_to_utf8(const char* text) {
    // The system maps the undefined bytes to C1 controls; text carries no use for those.
    std::string fixed;
    for (const char* p = text; *p != '\0'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        // 0x1A serves as a marker that passes through the conversion as U+001A and is exchanged
        // afterwards. The bytes 41 81 become 41 1A, then U+0041 U+FFFD.
        if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) fixed += '\x1A';
        else fixed += *p;
    }
    wchar_t* wide = to_wide(fixed.c_str(), 1252);
    if (wide == nullptr) return nullptr;
    for (wchar_t* w = wide; *w != 0; w++)
        if (*w == 0x1A) *w = 0xFFFD;
    // From UTF-16 to UTF-8, where each U+FFFD put in above becomes the three bytes EF BF BD.
    char* out = from_wide(wide, CP_UTF8);
    std::free(wide);
    return out;
}

char16_t* utf8_to_utf16_bom(const char* text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (n <= 0) return nullptr;
    // n already includes the terminator, so one more unit is enough for the mark: "é" has n = 2
    // and gives FEFF 00E9 0000.
    char16_t* out = static_cast<char16_t*>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(char16_t)));
    if (out == nullptr) return nullptr;
    out[0] = 0xFEFF;
    // wchar_t is 16 bits wide on Windows, so the system can write straight into the block, one
    // unit behind the mark.
    if (MultiByteToWideChar(CP_UTF8, 0, text, -1, reinterpret_cast<wchar_t*>(out + 1), n) <= 0) {
        std::free(out);
        return nullptr;
    }
    return out;
}

bool fill_closed_standard_descriptors() {
    const struct {
        DWORD id;
        FILE* stream;
        const char* mode;  // the other direction: using the stream still fails as a closed one does
    } standard[3] = {{STD_INPUT_HANDLE, stdin, "wb"}, {STD_OUTPUT_HANDLE, stdout, "rb"}, {STD_ERROR_HANDLE, stderr, "rb"}};
    bool ok = true;
    for (const auto& s : standard) {
        const HANDLE h = GetStdHandle(s.id);
        // Both layers must be in order: the system needs a usable handle and the C runtime a
        // descriptor behind the stream. _fileno is negative when the stream has none.
        if (h != nullptr && h != INVALID_HANDLE_VALUE && _fileno(s.stream) >= 0) continue;
        // Reopening the stream itself gives it the null device, so later output through stdout or
        // stderr has a place that is no user file.
        if (std::freopen("NUL", s.mode, s.stream) == nullptr) ok = false;
    }
    return ok;
}

namespace {

// Attributes of a name, INVALID_FILE_ATTRIBUTES when it does not exist or cannot be converted.
DWORD attributes_of(const char* name) {
    wchar_t* w = to_wide(name, CP_UTF8);
    // A name that cannot be converted is reported like one that does not exist, so callers have a
    // single failure value to test.
    if (w == nullptr) return INVALID_FILE_ATTRIBUTES;
    const DWORD a = GetFileAttributesW(w);
    std::free(w);
    return a;
}

HANDLE open_for_identity(const char* name) {
    wchar_t* w = to_wide(name, CP_UTF8);
    if (w == nullptr) return INVALID_HANDLE_VALUE;
    // Access 0 asks for information only and all sharing is allowed, so a file in use elsewhere
    // can still be examined. FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory. The caller
    // closes the handle.
    HANDLE h = CreateFileW(w, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::free(w);
    return h;
}

// Accepts an invalid handle and answers false, so callers can pass on the result of an open
// without testing it first.
bool file_identity(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
    return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, info) != 0;
}

// Set by on_termination_signals and read in console_event, which the system runs on a thread of
// its own.
void (*termination_handler)(int) = nullptr;

BOOL WINAPI console_event(DWORD type) {
    if (termination_handler == nullptr) return FALSE;
    // Translates console events into the signal numbers a handler expects: Ctrl-C becomes SIGINT,
    // and Ctrl-Break, close and the others SIGTERM.
    termination_handler(type == CTRL_C_EVENT ? SIGINT : SIGTERM);
    // TRUE marks the event as dealt with, so the default handler, which would end the process, is
    // not reached.
    return TRUE;
}

}  // namespace

FileKind file_kind(const char* name) {
    // Device names are recognised by their spelling before the attributes are asked for, since
    // anything that has attributes and is no directory is reported as regular below.
    if (std::strcmp(name, "NUL") == 0 || std::strncmp(name, "\\\\.\\", 4) == 0) return FILE_OTHER;
    const DWORD a = attributes_of(name);
    if (a == INVALID_FILE_ATTRIBUTES) return FILE_MISSING;
    if (a & FILE_ATTRIBUTE_DIRECTORY) return FILE_DIRECTORY;
    return FILE_REGULAR;
}

bool same_file(const char* input, const char* output) {
    HANDLE out = open_for_identity(output);
    // An output that does not exist yet cannot be the input, so there is nothing to compare.
    if (out == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    bool ok = file_identity(out, &b);
    CloseHandle(out);
    if (!ok) return false;
    if (std::strcmp(input, "-") == 0) {
        // This handle belongs to the process and is not closed here, unlike the one opened in the
        // other branch. If it is a pipe or a console, the answer must not be taken as a file
        // match.
        ok = file_identity(GetStdHandle(STD_INPUT_HANDLE), &a);
    } else {
        HANDLE in = open_for_identity(input);
        ok = file_identity(in, &a);
        if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    }
    // A file index is unique only within its volume, so the volume's serial number has to agree
    // along with both halves of the index.
    return ok && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

FILE* create_new_file(const char* name, const char*) {
    wchar_t* w = to_wide(name, CP_UTF8);
    if (w == nullptr) return nullptr;
    // _O_EXCL makes an existing name fail instead of being overwritten. The second parameter is
    // ignored here, so no permissions are carried over from another file.
    const int fd = _wopen(w, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    std::free(w);
    if (fd < 0) return nullptr;
    FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) _close(fd);
    return f;
}

bool file_writable(const char* name) {
    wchar_t* w = to_wide(name, CP_UTF8);
    // Mode 2 asks for write permission. A name that cannot be converted counts as not writable.
    const bool ok = w != nullptr && _waccess(w, 2) == 0;
    std::free(w);
    return ok;
}

FILE* open_write_only(const char* name) {
    wchar_t* w = to_wide(name, CP_UTF8);
    if (w == nullptr) return nullptr;
    // Without _O_CREAT and _O_TRUNC a missing file is an error and the content of an existing one
    // stays.
    const int fd = _wopen(w, _O_WRONLY | _O_BINARY);
    std::free(w);
    if (fd < 0) return nullptr;
    FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) _close(fd);
    return f;
}

int replace_file(const char* from, const char* to) {
    wchar_t* wf = to_wide(from, CP_UTF8);
    wchar_t* wt = to_wide(to, CP_UTF8);
    // MOVEFILE_COPY_ALLOWED is not given, so a move to another volume fails instead of turning
    // into a copy that could be seen half finished.
    const bool ok = wf != nullptr && wt != nullptr && MoveFileExW(wf, wt, MOVEFILE_REPLACE_EXISTING) != 0;
    std::free(wf);
    std::free(wt);
    return ok ? 0 : -1;
}

int remove_file(const char* name) {
    wchar_t* w = to_wide(name, CP_UTF8);
    const bool ok = w != nullptr && DeleteFileW(w) != 0;
    std::free(w);
    return ok ? 0 : -1;
}

// Answers "no link" for every name and leaves result unwritten.
bool resolve_link(const char*, char*, size_t) { return false; }

bool file_identity(const char* name, unsigned long long id[2]) {
    HANDLE h = open_for_identity(name);
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = file_identity(h, &info);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) return false;
    id[0] = info.dwVolumeSerialNumber;
    // Joins the two 32-bit halves: high 1 and low 2 give 0x100000002. The cast comes first because
    // shifting a 32-bit value by 32 is undefined.
    id[1] = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

int modified_after(const char* a, const char* b) {
    WIN32_FILE_ATTRIBUTE_DATA da, db;
    wchar_t* wa = to_wide(a, CP_UTF8);
    wchar_t* wb = to_wide(b, CP_UTF8);
    const bool ok = wa != nullptr && wb != nullptr && GetFileAttributesExW(wa, GetFileExInfoStandard, &da) &&
                    GetFileAttributesExW(wb, GetFileExInfoStandard, &db);
    std::free(wa);
    std::free(wb);
    if (!ok) return -1;
    // CompareFileTime gives 1 only when a is strictly later, so equal times yield 0.
    return CompareFileTime(&da.ftLastWriteTime, &db.ftLastWriteTime) > 0 ? 1 : 0;
}

int date_before(const char* a, const char* b) {
    WIN32_FILE_ATTRIBUTE_DATA db;
    wchar_t* wa = to_wide(a, CP_UTF8);
    wchar_t* wb = to_wide(b, CP_UTF8);
    bool ok = wa != nullptr && wb != nullptr && GetFileAttributesExW(wb, GetFileExInfoStandard, &db);
    if (ok) {
        ULARGE_INTEGER t;
        t.LowPart = db.ftLastWriteTime.dwLowDateTime;
        t.HighPart = db.ftLastWriteTime.dwHighDateTime;
        // Done on the joined 64 bits so that a borrow passes from the low half to the high one.
        t.QuadPart -= 10000000ULL;  // one second in 100 ns steps
        FILETIME ft;
        ft.dwLowDateTime = t.LowPart;
        ft.dwHighDateTime = t.HighPart;
        // The right to write attributes is all SetFileTime needs, so the content is not opened for
        // writing.
        HANDLE f = CreateFileW(wa, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // The two null pointers leave the creation and access times alone; only the modification
        // time changes.
        ok = f != INVALID_HANDLE_VALUE && SetFileTime(f, nullptr, nullptr, &ft) != 0;
        if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
    }
    std::free(wa);
    std::free(wb);
    return ok ? 0 : -1;
}

int make_directories(const char* path) {
    std::string p(path);
    while (p.size() > 1 && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    if (p.empty()) return 0;
    const DWORD a = attributes_of(p.c_str());
    // An existing directory is success; an existing file of that name is an error, as no directory
    // can take its place.
    if (a != INVALID_FILE_ATTRIBUTES) return (a & FILE_ATTRIBUTE_DIRECTORY) ? 0 : -1;
    const size_t sep = p.find_last_of("\\/");
    // For "C:\a\b" the parent "C:\a" is made first. There the separator follows the colon, so the
    // recursion stops instead of trying to create the drive "C:".
    if (sep != std::string::npos && sep > 0 && p[sep - 1] != ':' && make_directories(p.substr(0, sep).c_str()) != 0)
        return -1;
    wchar_t* w = to_wide(p.c_str(), CP_UTF8);
    // Another process may create the directory after the attributes were read, so
    // ERROR_ALREADY_EXISTS counts as success.
    const bool ok = w != nullptr && (CreateDirectoryW(w, nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS);
    std::free(w);
    return ok ? 0 : -1;
}

int list_directory(const char* path, void (*visit)(void* user, const char* name, int is_dir), void* user) {
    std::string pattern(path);
    // The search needs a pattern, not a directory: "music" becomes "music\*", while "music/" gets
    // only the '*'.
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    wchar_t* w = to_wide(pattern.c_str(), CP_UTF8);
    if (w == nullptr) return -1;
    WIN32_FIND_DATAW fd;
    HANDLE search = FindFirstFileW(w, &fd);
    std::free(w);
    if (search == INVALID_HANDLE_VALUE) return -1;
    do {
        // In a do-while loop, continue goes to the condition, so FindNextFileW still moves on to
        // the next entry.
        if (std::wcscmp(fd.cFileName, L".") == 0 || std::wcscmp(fd.cFileName, L"..") == 0) continue;
        char* name = from_wide(fd.cFileName, CP_UTF8);
        if (name == nullptr) continue;
        // The name is freed right after the call, so a visitor that keeps it must copy it.
        visit(user, name, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        std::free(name);
    } while (FindNextFileW(search, &fd));
    FindClose(search);
    return 0;
}

void on_termination_signals(void (*handler)(int)) {
    // Stored before console_event is registered, so that an event arriving at once already finds
    // the handler.
    termination_handler = handler;
    SetConsoleCtrlHandler(console_event, TRUE);
}

void exit_now(int code) { _exit(code); }

unsigned long process_id() { return static_cast<unsigned long>(GetCurrentProcessId()); }

int online_processors() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

void set_thread_workers(int n) {
#ifdef VORN_HAVE_OPENMP
    // Values below 1 are raised to 1, as OpenMP requires a positive number.
    omp_set_num_threads(n > 0 ? n : 1);
#else
    (void)n;
#endif
}

// In text mode the runtime would write each byte 0A as 0D 0A and take 1A for the end of input,
// which would corrupt samples.
void set_binary_mode(FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

void set_priority(int level) {
    switch (priority_class_for_level(level)) {
    case PRIORITY_LOW:
        SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
        console_print("==> Priority set to Low.\n");
        break;
    case PRIORITY_HIGH:
        SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
        console_print("==> Priority set to High.\n");
        break;
    case PRIORITY_NORMAL:
        // Sets the normal class explicitly, so a different class inherited from the parent process
        // is replaced.
        SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
        console_print("==> Priority set to Normal.\n");
        break;
    }
}
#endif
