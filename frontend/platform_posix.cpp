// POSIX side of the platform layer: names pass byte for byte, text conversions go through iconv.
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>
#include <fnmatch.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "frontend/console.h"
#include "frontend/naming.h"
#include "frontend/platform.h"

#ifdef VORN_HAVE_OPENMP
#include <omp.h>
#endif

namespace {

// Longest stored name (and directory plus name) the rewrite accepts.
constexpr size_t CANONICAL_LIMIT = 1021;

// The block comes from malloc because callers release every converted text with free(). Null when
// memory runs out.
char* copy_text(const char* text) {
    size_t n = std::strlen(text) + 1;
    char* p = static_cast<char*>(std::malloc(n));
    if (p != nullptr) std::memcpy(p, text, n);
    return p;
}

// Length of the UTF-8 sequence that starts at s when it is well formed, else 0.
size_t utf8_sequence_length(const unsigned char* s, size_t left) {
    // The lead byte alone fixes the length: E2 matches the 1110xxxx pattern and gives 3. A
    // continuation byte such as 82 matches none and gives 0.
    size_t len = s[0] < 0x80 ? 1 : (s[0] & 0xE0) == 0xC0 ? 2 : (s[0] & 0xF0) == 0xE0 ? 3 : (s[0] & 0xF8) == 0xF0 ? 4 : 0;
    // A sequence cut off by the end of the text counts as malformed, which also keeps the loop
    // below from reading past it.
    if (len == 0 || len > left) return 0;
    for (size_t i = 1; i < len; i++)
        if ((s[i] & 0xC0) != 0x80) return 0;
    return len;
}

// Converts UTF-8 through iconv into out (grown as needed). A sequence iconv refuses, because
// it is malformed or has no place in the target set, is replaced by `replacement` and skipped:
// a well-formed character as a whole, a malformed byte on its own. False when iconv cannot
// serve the pair of character sets or `strict` is set and something had to be replaced.
bool iconv_convert(const char* to_code, const char* text, const char* replacement, size_t replacement_len,
                   bool strict, std::string* out) {
    iconv_t cd = iconv_open(to_code, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    size_t in_left = std::strlen(text);
    char* in = const_cast<char*>(text);
    // Only a first guess at the size. The E2BIG branch doubles it when the target set needs more.
    std::string buf(in_left * 4 + 16, '\0');
    size_t used = 0;
    bool ok = true;
    while (in_left > 0) {
        // Taken afresh from the offset in every round, since a resize may move the storage and
        // leave an older pointer dangling.
        char* dst = &buf[used];
        size_t dst_left = buf.size() - used;
        size_t r = iconv(cd, &in, &in_left, &dst, &dst_left);
        // iconv advances both pointers over what it managed to convert even when it reports an
        // error, so the output is counted before the error is looked at.
        used = static_cast<size_t>(dst - buf.data());
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // EILSEQ is a sequence iconv refuses, EINVAL one that the end of the text cuts off. Both
        // can be skipped; any other error ends the conversion.
        if (errno != EILSEQ && errno != EINVAL) {
            ok = false;
            break;
        }
        if (strict) {
            ok = false;
            break;
        }
        // With the euro sign E2 82 AC refused for Latin-1, the whole 3 bytes are skipped and one
        // '?' stands in for them. A lone FF gives 0 and is skipped as 1 byte, so the loop always
        // moves forward.
        size_t skip = utf8_sequence_length(reinterpret_cast<unsigned char*>(in), in_left);
        if (skip == 0) skip = 1;
        in += skip;
        in_left -= skip;
        if (buf.size() - used < replacement_len) buf.resize(buf.size() * 2 + replacement_len);
        std::memcpy(&buf[used], replacement, replacement_len);
        used += replacement_len;
    }
    // Stateful character sets end with the sequence that returns them to their initial state.
    while (ok) {
        // A null input asks iconv for the closing sequence only. It may need more room too, hence
        // the loop.
        char* dst = &buf[used];
        size_t dst_left = buf.size() - used;
        size_t r = iconv(cd, nullptr, nullptr, &dst, &dst_left);
        used = static_cast<size_t>(dst - buf.data());
        if (r != static_cast<size_t>(-1)) break;
        if (errno != E2BIG) ok = false;
        else buf.resize(buf.size() * 2);
    }
    iconv_close(cd);
    if (!ok) return false;
    // Cuts off the unused zero bytes, so that the size of the result is exactly what was written.
    // The UTF-16 caller derives its unit count from it.
    buf.resize(used);
    *out = std::move(buf);
    return true;
}

}  // namespace

void canonicalize_input_name(char* name) {
    struct stat sb;
    // lstat looks at the name itself, so a symbolic link whose target is missing still counts as
    // existing and is kept.
    if (name[0] == '\0' || lstat(name, &sb) == 0) return;

    const char* slash = std::strrchr(name, '/');
    // Keeps the trailing slash: "music/So*.wav" splits into "music/" and "So*.wav". The directory
    // part is taken literally; patterns and case are resolved in the last component only.
    const std::string dir = slash != nullptr ? std::string(name, static_cast<size_t>(slash - name + 1)) : std::string();
    const char* last = slash != nullptr ? slash + 1 : name;
    if (*last == '\0') return;
    const bool wildcard = std::strpbrk(last, "*?[") != nullptr;

    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> matches;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // FNM_PERIOD means that a leading dot must be written out, so "*" does not pick a hidden
        // file.
        bool match = wildcard ? fnmatch(last, e->d_name, FNM_PERIOD) == 0 : ascii_same_ignoring_case(last, e->d_name);
        if (match) matches.emplace_back(e->d_name);
    }
    closedir(d);

    std::string chosen;
    if (wildcard && !matches.empty()) {
        // readdir has no fixed order; taking the smallest name by byte value makes the same
        // pattern give the same file each time.
        chosen = *std::min_element(matches.begin(), matches.end());
    } else if (!wildcard && matches.size() == 1) {
        // Given "SONG.wav" with both "Song.wav" and "song.WAV" present, there are two matches, so
        // nothing is chosen and the name stays as typed.
        chosen = matches[0];
    }
    // Directory and name together are at most 1020 characters here, so the copy below ends within
    // 1021 bytes including its terminator. A longer result leaves the buffer untouched.
    if (chosen.empty() || chosen.size() >= CANONICAL_LIMIT || dir.size() + chosen.size() >= CANONICAL_LIMIT) return;
    std::memcpy(name + dir.size(), chosen.c_str(), chosen.size() + 1);
}

FILE* utf8_fopen(const char* name, const char* mode) { return std::fopen(name, mode); }

char* utf8_getenv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? copy_text(value) : nullptr;
}

char* utf8_to_console(const char* text) {
    // Answers for the locale in force, so the result depends on setlocale having been called
    // before; otherwise it describes the "C" locale.
    const char* codeset = nl_langinfo(CODESET);
    std::string converted;
    // Strict conversion: one character without a place in the console's set drops the whole
    // attempt, and the UTF-8 text is returned unchanged instead of with gaps.
    if (codeset != nullptr && codeset[0] != '\0' && std::strcmp(codeset, "UTF-8") != 0 &&
        iconv_convert(codeset, text, "", 0, true, &converted))
        return copy_text(converted.c_str());
    return copy_text(text);
}

char* utf8_to_latin1(const char* text) {
    std::string converted;
    if (!iconv_convert("ISO-8859-1", text, "?", 1, false, &converted)) return nullptr;
    return copy_text(converted.c_str());
}

char* windows1252_to_utf8(const char* text) {
    iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    size_t in_left = std::strlen(text);
    char* in = const_cast<char*>(text);
    // Every byte becomes at most three; the undefined ones become U+FFFD (three bytes).
    std::string buf(in_left * 3 + 1, '\0');
    char* dst = buf.data();
    size_t dst_left = buf.size();
    bool ok = true;
    while (in_left > 0) {
        if (iconv(cd, &in, &in_left, &dst, &dst_left) != static_cast<size_t>(-1)) break;
        // iconv stops with `in` on the refused byte. The buffer holds three bytes for each input
        // byte, so there is room for the mark; any other error gives up.
        if (errno != EILSEQ || dst_left < 3) {
            ok = false;
            break;
        }
        std::memcpy(dst, "\xEF\xBF\xBD", 3);
        dst += 3;
        dst_left -= 3;
        // Each character of this set is a single byte, so stepping over one byte resumes exactly
        // at the next character.
        in++;
        in_left--;
    }
    iconv_close(cd);
    if (!ok) return nullptr;
    buf.resize(static_cast<size_t>(dst - buf.data()));
    return copy_text(buf.c_str());
}

char16_t* utf8_to_utf16_bom(const char* text) {
    // U+FFFD with its low byte first, because it is spliced into the raw UTF-16LE bytes that iconv
    // produces.
    static const char REPLACEMENT_LE[2] = {static_cast<char>(0xFD), static_cast<char>(0xFF)};
    std::string bytes;
    // Naming the byte order makes iconv write no mark of its own; the one mark is added below.
    if (!iconv_convert("UTF-16LE", text, REPLACEMENT_LE, 2, false, &bytes)) return nullptr;
    const size_t units = bytes.size() / 2;
    // Two units more than the text: the leading mark and the terminator. "é" becomes FEFF 00E9
    // 0000.
    char16_t* out = static_cast<char16_t*>(std::malloc((units + 2) * sizeof(char16_t)));
    if (out == nullptr) return nullptr;
    out[0] = 0xFEFF;
    // Units are put together from low and high byte. The casts to unsigned char keep a byte such
    // as E9 from being sign-extended into the upper half.
    for (size_t i = 0; i < units; i++)
        out[i + 1] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    out[units + 1] = 0;
    return out;
}

bool fill_closed_standard_descriptors() {
    bool ok = true;
    // Goes upwards because open returns the lowest free number: with the lower ones taken, the
    // null device normally lands on fd itself.
    for (int fd = 0; fd <= 2; fd++) {
        // F_GETFD changes nothing and fails with EBADF when the descriptor is closed, so open ones
        // are passed over.
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Opened for the other direction: using the descriptor still fails as a closed one does
        // (reading standard input, writing standard output), but its number is taken.
        const int null_fd = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (null_fd < 0) {
            ok = false;
            continue;
        }
        // Only a descriptor that landed elsewhere is moved and its spare closed. One that is
        // already fd has to stay open.
        if (null_fd != fd) {
            if (dup2(null_fd, fd) < 0) ok = false;
            close(null_fd);
        }
    }
    return ok;
}

FileKind file_kind(const char* name) {
    struct stat sb;
    // stat follows links, so a link with a missing target is reported as missing, as is a name
    // that cannot be examined.
    if (stat(name, &sb) != 0) return FILE_MISSING;
    if (S_ISREG(sb.st_mode)) return FILE_REGULAR;
    if (S_ISDIR(sb.st_mode)) return FILE_DIRECTORY;
    return FILE_OTHER;
}

bool same_file(const char* input, const char* output) {
    struct stat so, si;
    // Only regular files count, so naming a device such as /dev/null for both input and output is
    // not taken for a clash.
    if (stat(output, &so) != 0 || !S_ISREG(so.st_mode)) return false;
    const bool from_stdin = std::strcmp(input, "-") == 0;
    // Standard input has no name to look up, but its descriptor reveals the file when the shell
    // redirected one into it.
    if (from_stdin ? fstat(STDIN_FILENO, &si) != 0 : stat(input, &si) != 0) return false;
    // Inode numbers are unique only within one device, so both values must agree.
    return si.st_dev == so.st_dev && si.st_ino == so.st_ino;
}

FILE* create_new_file(const char* name, const char* like) {
    // O_CREAT with O_EXCL checks and creates in one step: an existing name, even a dangling link,
    // makes it fail instead of being opened.
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    struct stat sb;
    // The umask trims the mode given to open but not the one given to fchmod, so the bits of
    // `like` arrive unchanged. A failure here is ignored and the file keeps its default mode.
    if (like != nullptr && stat(like, &sb) == 0) (void)fchmod(fd, sb.st_mode & 07777);
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        // close and unlink may overwrite errno, and the caller is to see why fdopen failed.
        const int saved = errno;
        close(fd);
        unlink(name);
        errno = saved;
    }
    return f;
}

bool file_writable(const char* name) { return access(name, W_OK) == 0; }

FILE* open_write_only(const char* name) {
    // Without O_CREAT and O_TRUNC a missing file is an error and existing content stays. The "wb"
    // below does not truncate, because fdopen only wraps the descriptor.
    const int fd = open(name, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) close(fd);
    return f;
}

// rename works within one file system only; across two it fails with EXDEV and both files stay as
// they were.
int replace_file(const char* from, const char* to) { return std::rename(from, to) == 0 ? 0 : -1; }

int remove_file(const char* name) { return unlink(name) == 0 ? 0 : -1; }

bool resolve_link(const char* name, char* result, size_t size) {
    struct stat sb;
    if (lstat(name, &sb) != 0 || !S_ISLNK(sb.st_mode)) return false;
    // Follows the whole chain of links and fails when the final target does not exist. The block
    // it allocates is freed below.
    char* real = realpath(name, nullptr);
    if (real == nullptr) return false;
    const size_t n = std::strlen(real);
    // Strictly less, to leave room for the terminator. When it does not fit, result is not
    // written.
    const bool fits = n < size;
    if (fits) std::memcpy(result, real, n + 1);
    std::free(real);
    return fits;
}

bool file_identity(const char* name, unsigned long long id[2]) {
    struct stat sb;
    if (stat(name, &sb) != 0) return false;
    id[0] = static_cast<unsigned long long>(sb.st_dev);
    id[1] = static_cast<unsigned long long>(sb.st_ino);
    return true;
}

int modified_after(const char* a, const char* b) {
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return -1;
    // Nanoseconds decide only within the same second: 10.9 against 11.1 is settled by 10 < 11.
    // Equal times give 0.
    if (sa.st_mtim.tv_sec != sb.st_mtim.tv_sec) return sa.st_mtim.tv_sec > sb.st_mtim.tv_sec ? 1 : 0;
    return sa.st_mtim.tv_nsec > sb.st_mtim.tv_nsec ? 1 : 0;
}

int date_before(const char* a, const char* b) {
    struct stat sb;
    if (stat(b, &sb) != 0) return -1;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // the access time stays
    times[1] = sb.st_mtim;
    // Only the seconds change: for b at 1000.25, a is set to 999.25, so b counts as the newer one.
    times[1].tv_sec -= 1;
    return utimensat(AT_FDCWD, a, times, 0) == 0 ? 0 : -1;
}

namespace {
// strerror_r returns an int (XSI) or the text (GNU), depending on the C library.
[[maybe_unused]] const char* chosen_text(int result, const char* buffer) { return result == 0 ? buffer : "unknown error"; }
[[maybe_unused]] const char* chosen_text(const char* result, const char*) { return result; }
}  // namespace

const char* system_error_text(int code, char* buffer, size_t size) {
    if (size == 0) return "unknown error";
    buffer[0] = '\0';
    // The return type of strerror_r selects the overload at compile time. The GNU form may return
    // a text of its own and leave the buffer alone, so its result must be used.
    return chosen_text(strerror_r(code, buffer, size), buffer);
}

int make_directories(const char* path) {
    std::string p(path);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty()) return 0;
    struct stat sb;
    if (stat(p.c_str(), &sb) == 0) {
        if (S_ISDIR(sb.st_mode)) return 0;
        errno = ENOTDIR;
        return -1;
    }
    const size_t slash = p.rfind('/');
    // For "a/b/c" the calls go down to "a" and create on the way back: a, a/b, a/b/c. The test
    // slash > 0 keeps "/a" from asking for an empty parent.
    if (slash != std::string::npos && slash > 0 && make_directories(p.substr(0, slash).c_str()) != 0) return -1;
    // EEXIST is success because another process may create the directory between the stat above
    // and this call.
    if (mkdir(p.c_str(), 0777) == 0 || errno == EEXIST) return 0;
    return -1;
}

int list_directory(const char* path, void (*visit)(void* user, const char* name, int is_dir), void* user) {
    DIR* d = opendir(path);
    if (d == nullptr) return -1;
    std::string base(path);
    if (!base.empty() && base.back() != '/') base += '/';
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat sb;
        const std::string full = base + e->d_name;
        // The entry's name alone would be looked up in the current directory, hence the full path.
        // An entry stat cannot reach, such as a dangling link, is passed on with 0.
        const int is_dir = stat(full.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
        // The name belongs to the directory stream and lasts only until the next readdir, so a
        // visitor that keeps it must copy it.
        visit(user, e->d_name, is_dir);
    }
    closedir(d);
    return 0;
}

void on_termination_signals(void (*handler)(int)) {
    struct sigaction sa;
    // Leaves sa_flags at 0, without SA_RESTART: a blocking call interrupted by a signal can return
    // EINTR, the case write_error_now retries.
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // One handler at a time: a second signal waits until the first has cleaned up.
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGHUP);
    sigaddset(&sa.sa_mask, SIGPIPE);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A console or output reader that goes away (`2>&1 | head`) ends the run like SIGTERM does.
    sigaction(SIGPIPE, &sa, nullptr);
    // A file-size limit (`ulimit -f`) then fails the write with EFBIG, and the ordinary failure
    // path removes the temporary output and says so, instead of the process being killed with it.
    signal(SIGXFSZ, SIG_IGN);
}

void write_error_now(const char* text, size_t length) {
    while (length > 0) {
        // Uses the bare system call, which a signal handler may make, unlike stdio. It may write
        // only part of the text, so the loop goes on with the rest.
        const ssize_t n = write(2, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void exit_now(int code) { _exit(code); }

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }

int online_processors() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when the number is unknown, which becomes 1. The cap at 4096 also keeps the
    // value within an int.
    return n > 0 ? static_cast<int>(n < 4096 ? n : 4096) : 1;
}

void set_thread_workers(int n) {
#ifdef VORN_HAVE_OPENMP
    omp_set_num_threads(n > 0 ? n : 1);  // a per-thread setting: it binds the calling job only
#else
    (void)n;
#endif
}

void set_binary_mode(FILE*) {}

void set_priority(int level) {
    switch (priority_class_for_level(level)) {
    case PRIORITY_LOW:
        // The 0 means the calling process, and 19 is the weakest nice value. The message is
        // printed only when the change took effect.
        if (setpriority(PRIO_PROCESS, 0, 19) == 0) console_print("==> Priority set to Low.\n");
        else console_error("WARNING: could not lower the process priority: %s\n", std::strerror(errno));
        break;
    case PRIORITY_HIGH:
        // A negative nice value needs privilege; without it the run goes on at its priority.
        if (setpriority(PRIO_PROCESS, 0, -10) == 0) console_print("==> Priority set to High.\n");
        else console_error("WARNING: could not raise the process priority: %s\n", std::strerror(errno));
        break;
    case PRIORITY_NORMAL:
        // Nothing is changed here: the process keeps the nice value it was started with.
        console_print("==> Priority set to Normal.\n");
        break;
    }
}
#endif
