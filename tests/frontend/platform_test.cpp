// Text conversions, environment and priority of the platform layer.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/console.h"
#include "frontend/platform.h"

namespace {

// Checks the platform layer's text conversions, environment lookup and process priority against
// fixed expected values. The two helpers own the buffers the converters return: they copy the
// contents into standard containers and free them, so the tests compare plain values. On null,
// latin1 records a failure and goes on with an empty string, while utf16 returns an empty vector,
// which cannot match an expectation that starts with the byte order mark. The level mapping is
// tested as a pure function first, then through set_priority in this process for levels that leave
// the priority alone, and last in forked children for levels that change it.
std::string latin1(const char* text) {
    char* out = utf8_to_latin1(text);
    EXPECT_NE(out, nullptr);
    std::string s = out != nullptr ? out : "";
    std::free(out);
    return s;
}

std::vector<unsigned> utf16(const char* text) {
    char16_t* out = utf8_to_utf16_bom(text);
    std::vector<unsigned> units;
    if (out == nullptr) return units;
    for (const char16_t* p = out; *p; p++) units.push_back(*p);
    std::free(out);
    return units;
}

TEST(Platform, Latin1Conversion) {
    EXPECT_EQ(latin1("Caf\xC3\xA9 M\xC3\xBCller \xC3\xBF"), "Caf\xE9 M\xFCller \xFF");
    // One question mark stands for one character, not one byte: the three-byte euro sign and the
    // four-byte clef each give a single one. The literal is split before the 5 because a hex
    // escape would take that digit in.
    EXPECT_EQ(latin1("\xE2\x82\xAC" "5 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9D\x84\x9E!"), "?5 ?? ?!");  // outside Latin-1
    // A bad byte costs only itself. C3 announces a second byte, but the parenthesis is not a
    // continuation byte, so C3 becomes a question mark and the parenthesis is kept.
    EXPECT_EQ(latin1("a\xFF" "b\xC3(c"), "a?b?(c");  // invalid UTF-8
    EXPECT_EQ(latin1("end\xE2\x82"), "end??");  // cut off in the middle of a character
    EXPECT_EQ(latin1(""), "");
    // The two-byte character sits behind 100000 others, so a result cut short or a wrong output
    // length would show at the end.
    std::string big(100000, 'x');
    big += "\xC3\xA9";
    EXPECT_EQ(latin1(big.c_str()), std::string(100000, 'x') + "\xE9");
}

TEST(Platform, Utf16WithByteOrderMark) {
    EXPECT_EQ(utf16("A\xC3\xA9\xE2\x82\xAC"), (std::vector<unsigned>{0xFEFF, 'A', 0xE9, 0x20AC}));
    // A character above U+FFFF needs a surrogate pair. U+1D11E less 0x10000 is 0xD11E; its upper
    // ten bits, 0x34, give D834 and its lower ten, 0x11E, give DD1E.
    EXPECT_EQ(utf16("\xF0\x9D\x84\x9E"), (std::vector<unsigned>{0xFEFF, 0xD834, 0xDD1E}));
    EXPECT_EQ(utf16("a\xFF" "b"), (std::vector<unsigned>{0xFEFF, 'a', 0xFFFD, 'b'}));
    EXPECT_EQ(utf16(""), (std::vector<unsigned>{0xFEFF}));
}

TEST(Platform, ConsoleTextAndEnvironment) {
    char* ascii = utf8_to_console("plain name.wav");
    ASSERT_NE(ascii, nullptr);
    EXPECT_STREQ(ascii, "plain name.wav");
    std::free(ascii);
    char* other = utf8_to_console("gr\xC3\xBC\xC3\x9F \xFF");  // never lost, whatever the locale
    ASSERT_NE(other, nullptr);
    EXPECT_GT(std::string(other).size(), 0u);
    std::free(other);

    setenv("VORN_PLATFORM_TEST", "value with \xC3\xA9", 1);
    char* v = utf8_getenv("VORN_PLATFORM_TEST");
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v, "value with \xC3\xA9");
    std::free(v);
    unsetenv("VORN_PLATFORM_TEST");
    // An unset variable gives null, which callers can tell from a variable that is set but empty.
    EXPECT_EQ(utf8_getenv("VORN_PLATFORM_TEST"), nullptr);
}

TEST(Platform, PriorityLevels) {
    // Levels outside 0 to 4, here 5, 7 and -1, must map to normal just as 2 does.
    const struct {
        int level;
        PriorityClass expected;
    } cases[] = {{0, PRIORITY_LOW},     {1, PRIORITY_LOW},     {2, PRIORITY_NORMAL}, {3, PRIORITY_HIGH},
                 {4, PRIORITY_HIGH},    {5, PRIORITY_NORMAL},  {7, PRIORITY_NORMAL}, {-1, PRIORITY_NORMAL}};
    for (const auto& c : cases) EXPECT_EQ(priority_class_for_level(c.level), c.expected) << c.level;

    errno = 0;
    const int before = getpriority(PRIO_PROCESS, 0);
    for (int level : {2, 7}) {
        testing::internal::CaptureStderr();
        set_priority(level);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "==> Priority set to Normal.\n");
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before) << "normal leaves the priority as it is";
}

// Low and high act on the process itself, checked in a child that the change cannot outlive. Raising
// needs privilege: without it the warning is printed and the priority stays.
TEST(Platform, LowAndHighChangeTheNiceValue) {
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, 0);
    const struct {
        int level;
        bool unprivileged;  // the child gives up root first, so a raise must be refused
    } cases[] = {{0, false}, {1, false}, {3, false}, {4, false}, {3, true}};
    for (const auto& c : cases) {
        const int level = c.level;
        SCOPED_TRACE(testing::Message() << level << (c.unprivileged ? " unprivileged" : ""));
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // Text still buffered at the fork would exist in both processes, and the child would flush
        // its copy into the pipe.
        std::fflush(stderr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(p[1], 2);
            // Exit code 99 reads back as 79, which is no nice value, so a failed setuid cannot
            // pass as a result.
            if (c.unprivileged && geteuid() == 0 && setuid(65534) != 0) _exit(99);
            set_priority(level);
            errno = 0;
            const int after = getpriority(PRIO_PROCESS, 0);
            console_flush();
            std::fflush(stderr);
            // The offset moves -20 .. 19 to 0 .. 39, which fits an exit status; 19 travels as 39.
            // _exit also keeps the child from running the parent's exit handlers.
            _exit(after + 20);  // nice values are -20 .. 19
        }
        // The read loop ends only when every write end is closed, so the parent must drop its own
        // before reading.
        close(p[1]);
        std::string said;
        char buf[256];
        for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;) said.append(buf, size_t(n));
        close(p[0]);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        const int after = WEXITSTATUS(status) - 20;
        if (level <= 1) {
            EXPECT_EQ(after, 19);
            EXPECT_EQ(said, "==> Priority set to Low.\n");
        } else if (said == "==> Priority set to High.\n" && !c.unprivileged) {
            EXPECT_LT(after, 0);
        } else {
            EXPECT_EQ(after, before);
            // rfind with position 0 can match only at the start, so this is a prefix test; the
            // rest of the warning is left open.
            EXPECT_EQ(said.rfind("WARNING: could not raise the process priority", 0), 0u) << said;
        }
    }
}

}  // namespace
