// The help texts: the values they insert, and that they list exactly the options that exist.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "frontend/help_texts.h"
#include "frontend/options.h"

namespace {

// Whatever the printer writes to its stream.
std::string printed(const std::function<void(FILE*)>& print) {
    // The stream sets buf and size only when it is flushed or closed, so fclose has to come before
    // the string is built. The buffer then belongs to the caller and is released with free.
    // Building the string from size rather than from a terminator keeps any zero byte the printer
    // wrote.
    char* buf = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&buf, &size);
    print(f);
    std::fclose(f);
    std::string s(buf, size);
    std::free(buf);
    return s;
}

// Ties an encoder handle to a scope: opened on construction and closed on destruction, including
// when a test leaves early.
struct Handle {
    EncoderParams* h = enc_init();
    ~Handle() { enc_close(h); }
};

// The final 0 turns the pauses off, so the text comes out whole and no key press is awaited.
std::string long_help(const EncoderParams* h) {
    return printed([&](FILE* f) { print_long_help(h, f, "vorn", 0); });
}

// The hyphen counts as part of a name. That keeps "--scale" from matching in "--scale-l", and a
// short "-b" from matching the second hyphen of "--b".
bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '?';
}

// The option appears as a whole word: "--scale" is not found inside "--scale-l".
bool lists(const std::string& text, const std::string& option) {
    // A rejected hit does not end the search. In "--scale-l --scale" the hit at 0 is followed by a
    // hyphen and fails, while the one at 10 reaches the end of the text and counts.
    for (size_t p = text.find(option); p != std::string::npos; p = text.find(option, p + 1)) {
        // The edge of the text is tested first, so text[p - 1] is not read at position 0.
        bool starts = p == 0 || !is_name_char(text[p - 1]);
        bool ends = p + option.size() == text.size() || !is_name_char(text[p + option.size()]);
        if (starts && ends) return true;
    }
    return false;
}

TEST(HelpTexts, BannerFitsEightyColumnsOrMovesTheAddress) {
    EXPECT_EQ(printed([](FILE* f) { print_version_banner_with(f, "64bits", "1.0", "https://a.example/"); }),
              "VORN 64bits version 1.0 (https://a.example/)\n\n");
    EXPECT_EQ(printed([](FILE* f) { print_version_banner_with(f, "", "1.0", "https://a.example/"); }),
              "VORN version 1.0 (https://a.example/)\n\n");

    // The first line would need 20 + 30 characters, a space and the 42 of the bracketed address,
    // 93 in all, so the address moves down. Its indent is 80 - 42 = 38.
    const std::string address(40, 'u'), version(30, 'v');
    const std::string two = printed([&](FILE* f) { print_version_banner_with(f, "64bits", version.c_str(), address.c_str()); });
    EXPECT_EQ(two, "VORN 64bits version " + version + "\n" + std::string(38, ' ') + "(" + address + ")\n\n");
    EXPECT_EQ(two.find(')') - two.find('\n'), 80u) << "the address ends in column 80";
    // The indent follows from the address alone: a longer version leaves it at 38.
    EXPECT_EQ(printed([&](FILE* f) { print_version_banner_with(f, "", std::string(60, 'v').c_str(), address.c_str()); }),
              "VORN version " + std::string(60, 'v') + "\n" + std::string(38, ' ') + "(" + address + ")\n\n");
    // An address too long for any line of its own stays on the one line.
    const std::string huge(79, 'u');
    // With its brackets this address takes 81 columns, one more than a line has, so moving it
    // would gain nothing.
    EXPECT_EQ(printed([&](FILE* f) { print_version_banner_with(f, "w", "v", huge.c_str()); }),
              "VORN w version v (" + huge + ")\n\n");
    // The real strings fit one line.
    const std::string banner = printed([](FILE* f) { print_version_banner(f); });
    // The banner ends in two line feeds. If the first one found is the second to last character,
    // the text before it was not broken.
    EXPECT_EQ(banner.find('\n'), banner.size() - 2);
}

TEST(HelpTexts, RateTableListsEachVersion) {
    const std::string table = printed([](FILE* f) { print_rate_table(f); });
    EXPECT_EQ(table,
              "\nMPEG-1   layer III sample frequencies (kHz):  32  48  44.1\n"
              "bitrates (kbps): 32 40 48 56 64 80 96 112 128 160 192 224 256 320\n"
              "\nMPEG-2   layer III sample frequencies (kHz):  16  24  22.05\n"
              "bitrates (kbps):  8 16 24 32 40 48 56 64 80 96 112 128 144 160\n"
              "\nMPEG-2.5 layer III sample frequencies (kHz):   8  12  11.025\n"
              "bitrates (kbps):  8 16 24 32 40 48 56 64\n"
              "\n");
    // The temporary Handle lives until the end of the full expression, so its pointer stays valid
    // while the help is printed.
    EXPECT_TRUE(long_help(Handle().h).find(table) != std::string::npos) << "the long help ends with the table";
}

TEST(HelpTexts, DefaultVbrQualityIsTheHandlesValue) {
    Handle a;
    EXPECT_NE(long_help(a.h).find("default n=4\n"), std::string::npos);
    // Changing the handle shows that the number is read from it and is not fixed text.
    enc_set_vbr_quality(a.h, 7);
    EXPECT_NE(long_help(a.h).find("default n=7\n"), std::string::npos);
    EXPECT_NE(printed([&](FILE* f) { print_short_help(a.h, f, "vorn"); }).find("default n=7\n"), std::string::npos);
}

TEST(HelpTexts, PausesWaitForAKeyFiveTimes) {
    Handle a;
    // Eight keys are on offer for five pauses, so a surplus read would show up as a position
    // beyond 5.
    FILE* keys = std::tmpfile();
    std::fputs("abcdefgh", keys);
    std::rewind(keys);
    const std::string paused = printed([&](FILE* f) { print_long_help_with_keys(a.h, f, "vorn", 1, keys); });
    EXPECT_EQ(std::ftell(keys), 5L);
    // Back to the start, or the position would still be 5 after a run that reads nothing.
    std::rewind(keys);
    const std::string plain = printed([&](FILE* f) { print_long_help_with_keys(a.h, f, "vorn", 0, keys); });
    EXPECT_EQ(std::ftell(keys), 0L) << "without pauses nothing is read";
    std::fclose(keys);
    // Each pause replaces one of the two line feeds of a page break.
    size_t feeds = 0;
    // The text without pauses is counted up first, so the unsigned difference does not pass below
    // zero on the way to 5.
    for (char c : plain) feeds += c == '\n';
    for (char c : paused) feeds -= c == '\n';
    EXPECT_EQ(feeds, 5u);
    // The total length differs by the same five characters, so the pauses add no net text of their
    // own.
    EXPECT_EQ(plain.size(), paused.size() + 5);
}

TEST(HelpTexts, LongHelpListsEveryOptionOfTheTables) {
    Handle a;
    const std::string help = long_help(a.h);
    const std::string dev = printed([](FILE* f) { print_dev_help(f); });
    const std::string id3 = printed([](FILE* f) { print_id3_help(f); });
    size_t n = 0;
    const LongOption* longs = long_option_table(&n);
    for (size_t i = 0; i < n; i++) {
        const std::string name = std::string("--") + longs[i].name;
        EXPECT_TRUE(lists(help, name)) << name << " is missing from the long help";
        // Tag and developer options have to appear twice: in the long help, checked above for
        // every long option, and in the help of their own group.
        if (longs[i].group == OptionGroup::tags) {
            EXPECT_TRUE(lists(id3, name)) << name << " is missing from --help id3";
        }
        if (longs[i].group == OptionGroup::developer) {
            EXPECT_TRUE(lists(dev, name)) << name << " is missing from --help dev";
        }
    }
    // The call overwrites n with the length of the short table.
    const ShortOption* shorts = short_option_table(&n);
    for (size_t i = 0; i < n; i++) {
        const std::string name = std::string("-") + shorts[i].letter;
        // Unlike the long options, a short developer option is looked for in the developer help
        // only.
        EXPECT_TRUE(lists(shorts[i].group == OptionGroup::developer ? dev : help, name)) << name;
    }
}

TEST(HelpTexts, NoTextNamesAnOptionThatDoesNotExist) {
    Handle a;
    const std::string all = long_help(a.h) + printed([&](FILE* f) { print_short_help(a.h, f, "vorn"); }) +
                            printed([](FILE* f) { print_dev_help(f); }) +
                            printed([](FILE* f) { print_preset_help(f); }) +
                            printed([](FILE* f) { print_short_usage(f, "vorn"); });
    // A set, so that an option named in several texts is looked up once and the size below counts
    // distinct names.
    std::set<std::string> named;
    for (size_t p = all.find("--"); p != std::string::npos; p = all.find("--", p + 2)) {
        // A pair of hyphens inside a word, as in "a--b", does not start an option.
        if (p > 0 && is_name_char(all[p - 1])) continue;
        size_t e = p + 2;
        while (e < all.size() && is_name_char(all[e])) e++;
        named.insert(all.substr(p + 2, e - p - 2));
    }
    // Guards the scan itself: with no names collected, the loop below would pass without checking
    // anything.
    EXPECT_GT(named.size(), 100u);
    for (const std::string& name : named) EXPECT_NE(find_long_option(name.c_str()), nullptr) << "--" << name;
}

// The first texts a user sees name the modes for many files and the kinds of input.
TEST(HelpTexts, ShortTextsNameTheModesForManyFiles) {
    Handle a;
    const std::string texts[] = {printed([&](FILE* f) { print_short_help(a.h, f, "vorn"); }),
                                 printed([](FILE* f) { print_short_usage(f, "vorn"); })};
    for (const std::string& text : texts) {
        EXPECT_NE(text.find("usage: vorn [options] <infile> [outfile]\n"), std::string::npos) << text;
        EXPECT_NE(text.find("vorn [options] --batch <file|dir> <...>\n"), std::string::npos) << text;
        EXPECT_NE(text.find("vorn [options] --album <file1> <file2> <...>\n"), std::string::npos) << text;
#ifdef VORN_HAVE_CUE
        EXPECT_NE(text.find("vorn [options] --cue <sheet>\n"), std::string::npos) << text;
#endif
#ifdef VORN_HAVE_FLAC
        EXPECT_NE(text.find("FLAC"), std::string::npos) << text;
#endif
    }
    EXPECT_TRUE(lists(texts[0], "--batch") && lists(texts[0], "--album")) << "with a line of their own";
}

TEST(HelpTexts, LicenceNoticeAgreesWithTheLicenceFile) {
    std::ifstream file(VORN_SOURCE_DIR "/LICENSE");
    // Stops here if the file cannot be opened, since the later checks would only compare against
    // an empty string.
    ASSERT_TRUE(file.good());
    std::stringstream ss;
    ss << file.rdbuf();
    const std::string licence_file = ss.str();
    const std::string notice = printed([](FILE* f) { print_licence(f); });
    EXPECT_NE(notice.find("Copyright (C) 2026 the VORN developers."), std::string::npos);
    EXPECT_EQ(licence_file.rfind(notice, 0), 0u) << "LICENSE opens with the notice the program prints";
    EXPECT_NE(licence_file.find("GNU LESSER GENERAL PUBLIC LICENSE"), std::string::npos);
    EXPECT_NE(licence_file.find("Version 2.1"), std::string::npos);
}

}  // namespace
