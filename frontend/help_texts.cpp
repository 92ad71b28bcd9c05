/*
 * Writes the program's on-screen texts to a stream chosen by the caller, mostly as literal strings
 * laid out by hand. Paragraphs needed on more than one screen sit in file-local helpers, so the
 * short usage, the short help and the long help are put together from shared pieces in a fixed
 * order. What can vary is fetched at call time: the program name, the version strings, the VBR
 * quality of the handle and the bitrates of the encoder's table. Nothing is remembered between
 * calls, and only the long help ever reads input, when it is asked to pause between pages.
 */
#include "frontend/help_texts.h"

#include <cstring>

namespace {

// Only the version banner computes with this width. The help texts are wrapped by hand inside
// their literals, so a different value here moves the banner's address and leaves every other
// screen as it is.
constexpr int SCREEN_COLUMNS = 80;

#ifdef VORN_HAVE_FLAC
// The list of readable formats is fixed at build time, so the usage text names FLAC only in a
// build that defines VORN_HAVE_FLAC. A change to the other formats has to be made in both versions
// of the string.
constexpr const char* INPUT_KINDS = "WAVE, AIFF, FLAC, MPEG audio (layers I-III) or raw PCM (-r)";
#else
constexpr const char* INPUT_KINDS = "WAVE, AIFF, MPEG audio (layers I-III) or raw PCM (-r)";
#endif

// The usage lines: one file, then the modes that take many.
void usage_lines(FILE* f, const char* program) {
    // The program name goes in through %s and never as part of the format, so a path that contains
    // a percent sign prints unchanged. Each further usage line needs its own program argument.
    std::fprintf(f, "usage: %s [options] <infile> [outfile]\n", program);
    std::fprintf(f, "       %s [options] --batch <file|dir> <...>\n", program);
    std::fprintf(f, "       %s [options] --album <file1> <file2> <...>\n", program);
#ifdef VORN_HAVE_CUE
    // The --cue form is shown only when VORN_HAVE_CUE is defined. It has a call of its own so that
    // the condition can drop this one line without touching its neighbours.
    std::fprintf(f, "       %s [options] --cue <sheet>\n", program);
#endif
    // Starts with a line feed to set the notes apart from the usage forms and ends with an empty
    // line, so whatever a caller prints next begins a new paragraph.
    std::fprintf(f,
                 "\n"
                 "    <infile> and/or <outfile> can be \"-\", which means stdin/stdout.\n"
                 "    Inputs: %s.\n\n",
                 INPUT_KINDS);
}

// The common opening of the short and the long help. The short usage calls usage_lines directly
// instead, because it goes on with its own hints and leaves the recommendation out.
void usage_head(FILE* f, const char* program) {
    usage_lines(f, program);
    // The example spells the command as vorn, unlike the usage lines above it, which show the name
    // handed in by the caller.
    std::fputs("RECOMMENDED:\n"
               "    vorn -V2 input.wav output.mp3\n\n",
               f);
}

// The long help stops here for a key press when asked to, else leaves an empty line.
void pause_point(FILE* f, int pause, FILE* keys) {
    // With pause set, exactly one character is taken from keys, and its value does not matter. At
    // end of file getc returns at once, so an exhausted or empty key stream lets the remaining
    // pages run through and cannot hang the help. A terminal in line mode delivers nothing before
    // Enter, and Enter is itself a character: typing x and Enter satisfies this pause and the next
    // one.
    if (pause) {
        // The page just written may still be in the buffer of f. Without the flush the program
        // could wait for a key while the reader has not yet seen the text.
        std::fflush(f);
        (void)std::getc(keys);
    } else {
        // Without a pause this line feed and the one below the branch together make the gap
        // between two pages. With a pause only the later one is written.
        std::fputs("\n", f);
    }
    std::fputs("\n", f);
}

// Ends after its last line of text with no empty line, so that a caller can carry on the same
// option list. The long help relies on this to put --alt-preset directly below --preset, and the
// short help to go straight on to --priority.
void preset_paragraph(FILE* f) {
    std::fputs("    --preset type   type must be \"medium\", \"standard\", \"extreme\", \"insane\",\n"
               "                    or a value for an average desired bitrate and depending\n"
               "                    on the value specified, appropriate quality settings will\n"
               "                    be used.\n"
               "                    \"--preset help\" gives more info on these\n",
               f);
}

// The default shown is the number the handle returns at the moment of the call, not a constant in
// the text. A handle on which another VBR quality was set beforehand would therefore print that
// one as the default. This is the only use the help screens make of their handle.
void vbr_quality_lines(const EncoderParams* h, FILE* f) {
    std::fprintf(f,
                 "    -V n            quality setting for VBR.  default n=%i\n"
                 "                    0=high quality,bigger files. 9.999=smaller files\n",
                 enc_get_vbr_quality(h));
}

// Describes the switch and changes no priority itself. The text appears in the short help and
// again in the long help's section on Windows options, and it ends without an empty line, so both
// callers begin their next text with a line feed.
void priority_lines(FILE* f) {
    std::fputs("    --priority <type>  sets the process priority (on MS-Windows the priority\n"
               "                       class, on POSIX systems the nice value):\n"
               "                         0,1 = Low priority (IDLE_PRIORITY_CLASS, nice +19)\n"
               "                         2   = normal priority (NORMAL_PRIORITY_CLASS, default;\n"
               "                               the priority is left as it is)\n"
               "                         3,4 = High priority (HIGH_PRIORITY_CLASS, a negative\n"
               "                               nice value, which needs privilege)\n"
               "                       Note: --priority without a number only warns that the\n"
               "                       argument is missing; the priority stays as it is.\n",
               f);
}

}  // namespace

// Takes its texts as arguments, so either layout can be produced without depending on the
// library's own strings. All three must be valid strings, since each is measured with strlen. An
// empty build word is allowed and is left out of the line together with its space.
void print_version_banner_with(FILE* f, const char* w, const char* v, const char* u) {
    // The lengths are converted to int because the * width of printf takes an int argument, and
    // the padding further down is computed from them. They count bytes, which equals columns only
    // for text of one byte per character.
    const int lw = static_cast<int>(std::strlen(w)), lv = static_cast<int>(std::strlen(v));
    const int lu = static_cast<int>(std::strlen(u));
    // The 16 is the fixed text around an empty build word: 13 characters of "VORN version ", two
    // of " (" and one of ")". With no build word, a version of 20 and an address of 30 the sum is
    // 66, giving one line; lengths of 7, 40 and 30 give 93 and move the address down. The second
    // test catches an address that with its parentheses exceeds 80 columns: moving it would not
    // help, and the padding width would turn negative, which printf takes as left alignment with
    // the positive width.
    if (lw + lu + lv + 16 <= SCREEN_COLUMNS || lu + 2 > SCREEN_COLUMNS) {
        // An empty build word gets its own format, since the first one would leave two spaces
        // between VORN and "version". Both layouts end with an empty line, which the screens that
        // start with the banner count on.
        if (lw > 0) std::fprintf(f, "VORN %s version %s (%s)\n\n", w, v, u);
        else std::fprintf(f, "VORN version %s (%s)\n\n", v, u);
    } else {
        // The address in parentheses ends in the last column.
        if (lw > 0) std::fprintf(f, "VORN %s version %s\n%*s(%s)\n\n", w, v, SCREEN_COLUMNS - 2 - lu, "", u);
        else std::fprintf(f, "VORN version %s\n%*s(%s)\n\n", v, SCREEN_COLUMNS - 2 - lu, "", u);
    }
}

// Feeds the library's own strings to the layout function, using the long form of the version and
// not the short or the tag form that the library also offers.
void print_version_banner(FILE* f) {
    print_version_banner_with(f, enc_get_build_word(), enc_get_long_version(), enc_get_project_address());
}

// The smallest screen: banner, usage forms and pointers to the fuller screens. It needs no encoder
// handle, so it can be shown before one exists.
void print_short_usage(FILE* f, const char* program) {
    print_version_banner(f);
    usage_lines(f, program);
    // The format holds four %s, one for each suggested command, matched by the four program
    // arguments at the end. A suggestion added or removed must change both sides, since a missing
    // argument is undefined behaviour.
    std::fprintf(f,
                 "Try:\n"
                 "     \"%s --help\"           for general usage information\n"
                 " or:\n"
                 "     \"%s --preset help\"    for information on suggested predefined settings\n"
                 " or:\n"
                 "     \"%s --longhelp\"\n"
                 "  or \"%s -?\"              for a complete options list\n\n",
                 program, program, program, program);
}

// Assembled from the same helpers as the long help, so the VBR, preset and priority paragraphs
// read the same on both screens. The order of the calls is the order on the screen, and the handle
// is only passed on to the VBR lines.
void print_short_help(const EncoderParams* h, FILE* f, const char* program) {
    print_version_banner(f);
    usage_head(f, program);
    std::fputs("OPTIONS:\n"
               "    -b bitrate      set the bitrate, default 128 kbps\n"
               "    -h              higher quality, but a little slower.\n"
               "    -f              fast mode (lower quality)\n",
               f);
    vbr_quality_lines(h, f);
    preset_paragraph(f);
    priority_lines(f);
    // The leading line feed separates the modes for many files from the priority text, which ends
    // without an empty line.
    std::fputs("\n"
               "    --batch <file|dir> <...>\n"
               "                    encode many files at once, on all cores: directories are\n"
               "                    walked, outputs go beside the inputs or below --out-dir\n"
               "    --album <file1> <file2> <...>\n"
               "                    encode the files as an album, each gapless on its own\n",
               f);
#ifdef VORN_HAVE_CUE
    // The option list is cut into separate calls around this line, which keeps the preprocessor
    // condition outside the argument list of fputs. The text before it ends with a complete line,
    // so the list stays whole when the line is left out.
    std::fputs("    --cue <sheet>   encode the tracks of a CUE sheet's disc image as an album\n", f);
#endif
    std::fputs("\n"
               "    --help id3      ID3 tagging related options\n"
               "    --help dev      developer switches\n"
               "    --longhelp      full list of options\n"
               "    --license       print License information\n\n",
               f);
}

// Prints six pages with a pause point between each pair, five in all. The stream keys is read only
// when pause is nonzero; otherwise it is never touched. Reading from a given stream lets the
// waiting be driven by a file as well as by a keyboard. There is no wait after the last page.
void print_long_help_with_keys(const EncoderParams* h, FILE* f, const char* program, int pause, FILE* keys) {
    print_version_banner(f);
    usage_head(f, program);
    // Defaults named here and on the later pages, such as 44.1 kHz or 16 bits, are plain text and
    // do not follow the code that sets them. Only the VBR quality is read from the handle, so any
    // other default that changes must also be edited here.
    std::fputs("OPTIONS:\n"
               "  Input options:\n"
               "    --scale <arg>   scale input (multiply PCM data) by <arg>\n"
               "    --scale-l <arg> scale channel 0 (left) input (multiply PCM data) by <arg>\n"
               "    --scale-r <arg> scale channel 1 (right) input (multiply PCM data) by <arg>\n"
               "    --swap-channel  swap L/R channels\n"
               "    --ignorelength  ignore file length in WAV header\n"
               "    --gain <arg>    apply Gain adjustment in decibels, range -20.0 to +12.0\n"
               "    --mp1input      input file is a MPEG Layer I   file\n"
               "    --mp2input      input file is a MPEG Layer II  file\n"
               "    --mp3input      input file is a MPEG Layer III file\n"
               "    --ogginput      Ogg Vorbis input: refused, this build does not read it\n"
               "    --nogap <file1> <file2> <...>\n"
               "                    gapless encoding for a set of contiguous files\n"
               "    --nogapout <dir>\n"
               "                    output dir for gapless encoding (must precede --nogap)\n"
               "    --nogaptags     allow the use of VBR tags in gapless encoding\n"
               "    --album <file1> <file2> <...>\n"
               "                    encode the files as an album: each plays gapless on its own,\n"
               "                    with the album's ReplayGain beside its own\n"
               "    --cue <sheet>   encode the tracks of the disc image a CUE sheet describes as an\n"
               "                    album: \"NN - Title.mp3\" beside the sheet or in --out-dir,\n"
               "                    tagged from the sheet (not in the Windows build)\n"
               "    --out-dir <dir> output dir, created where missing (with --batch: the input\n"
               "                    tree is mirrored below it)\n"
               "    --batch <file|dir> <...>\n"
               "                    encode every file VORN reads (directories walked\n"
               "                    recursively), each as if by itself; outputs beside\n"
               "                    the inputs unless --out-dir is given; with --album the\n"
               "                    readable files of each directory, in name order, are\n"
               "                    one album\n"
               "    --jobs <n>      files encoded at once with --batch (default: one per\n"
               "                    processor)\n"
               "    --skip-existing with --batch: skip files whose output is newer\n"
               "\n"
               "  Input options for RAW PCM:\n"
               "    -r              input is raw pcm\n"
               "    -s sfreq        sampling frequency of input file (kHz) - default 44.1 kHz\n"
               "    --signed        input is signed\n"
               "    --unsigned      input is unsigned\n"
               "    --bitwidth w    input bit width is w (default 16)\n"
               "    -x              force byte-swapping of input\n"
               "    --little-endian input is little-endian (default)\n"
               "    --big-endian    input is big-endian\n"
               "    -a              downmix from stereo to mono file for mono encoding\n",
               f);
    pause_point(f, pause, keys);
    // Stops right after the stereo modes so that the shared preset paragraph can follow as the
    // next entry of the same list. The rest of the operational options comes in the call after it.
    std::fputs("  Operational options:\n"
               "    -m <mode>       (j)oint, (s)imple, (f)orce, (d)ual-mono, (m)ono, (l)eft, (r)ight\n"
               "                    default is (j)\n"
               "                    joint  = Uses the best of L/R and M/S stereo\n"
               "                    simple = force L/R stereo\n"
               "                    force  = force M/S stereo\n"
               "                    left, right = encode the left or the right channel alone, as mono\n",
               f);
    preset_paragraph(f);
    std::fputs("    --alt-preset type  same as --preset\n"
               "    --r3mix         VBR preset: variable bitrate at quality level 3\n"
               "    --comp <arg>    choose bitrate to achieve a compression ratio of <arg> (>= 1.0)\n"
               "    --replaygain-fast  compute RG (ReplayGain) and store it in the VBR tag (default)\n"
               "    --noreplaygain  disable ReplayGain analysis\n"
               "    --flush         flush output stream as soon as possible\n"
               "    --freeformat    produce a free format bitstream (with -b 8 ... 640; at 8 to 16\n"
               "                    and 32 kHz less, so that decoders can play the frames)\n"
               "    --noasm <instructions> disable SIMD code: mmx, 3dnow or sse (sse also\n"
               "                    switches off the AVX2 and AVX-512 kernels)\n"
               "    --decode        input=mp3 file, output=wav (any other input too: always\n"
               "                    16-bit samples; wider ones are truncated to 16 bits)\n"
               "    --decode-mp3delay <samples>  decoder delay to cut from decoded mp3 input\n"
               "    -t              disable writing wav header when using --decode\n",
               f);
    pause_point(f, pause, keys);
    // The entries -h and -f are given here as -q 2 and -q 7, while the short help describes them
    // in words. A change to what either switch selects concerns both screens.
    std::fputs("  Verbosity:\n"
               "    --disptime <arg> print progress report every arg seconds\n"
               "    -S              don't print progress report, VBR histograms\n"
               "    --nohist        disable VBR histogram display\n"
               "    --quiet         don't print anything on screen\n"
               "    --silent        don't print anything on screen, but fatal errors\n"
               "    --brief         print more useful information\n"
               "    --verbose       print a lot of useful information\n"
               "\n"
               "  Noise shaping & psycho acoustic algorithms:\n"
               "    -q <arg>        <arg> = 0...9.  Default  -q 3\n"
               "                    -q 0:  Highest quality, very slow\n"
               "                    -q 9:  Poor quality, but fast\n"
               "    -h              Same as -q 2.\n"
               "    -f              Same as -q 7.\n",
               f);
    pause_point(f, pause, keys);
    // Ends on the heading of the VBR options because the first entry below it, -V, comes from the
    // helper that reads the handle. The remaining entries follow in a separate call.
    std::fputs("  CBR (constant bitrate, the default) options:\n"
               "    -b <bitrate>    set the bitrate in kbps, default 128 kbps\n"
               "    --cbr           enforce use of constant bitrate\n"
               "\n"
               "  ABR options:\n"
               "    --abr <bitrate> specify average bitrate desired (instead of quality)\n"
               "\n"
               "  VBR options:\n",
               f);
    vbr_quality_lines(h, f);
    // Some switches are listed twice in the long help because their meaning depends on the mode:
    // -b is the constant bitrate in the section above and the lower limit here, and -t drops the
    // WAV header with --decode but the VORN tag here. Look for both entries when changing one of
    // them.
    std::fputs("    -v              the same as -V 4\n"
               "    --vbr-old       use old variable bitrate (VBR) routine\n"
               "    --vbr-new       use new variable bitrate (VBR) routine (default)\n"
               "    --vbr-mtrh      use the default variable bitrate routine, like --vbr-new\n"
               "    -Y              lets VORN ignore noise in sfb21, like in CBR\n"
               "                    (Default for V3 to V9.999)\n"
               "    -b <bitrate>    specify minimum allowed bitrate, default  32 kbps\n"
               "    -B <bitrate>    specify maximum allowed bitrate, default 320 kbps\n"
               "    --vbr-max <bitrate>  the same as -B\n"
               "    -F              strictly enforce the -b option, for use with players that\n"
               "                    do not support low bitrate mp3\n"
               "    --vbr-min-strict  the same as -F\n"
               "    -t              disable writing VORN Tag\n"
               "    -T              enable and force writing VORN Tag\n",
               f);
    pause_point(f, pause, keys);
    // This text contains bare percent signs, as in "15% of lowpass freq". The function fputs
    // writes them as they are; with fprintf the sequence "% o" would be read as a conversion
    // without an argument, so each sign would first have to be doubled.
    std::fputs("  MP3 header/stream options:\n"
               "    -e <emp>        de-emphasis n/5/c  (obsolete)\n"
               "    -c              mark as copyright\n"
               "    -o              mark as non-original\n"
               "    -p              error protection.  adds 16 bit checksum to every frame\n"
               "    --nores         disable the bit reservoir\n"
               "    --strictly-enforce-ISO   comply as much as possible with the ISO MPEG standard\n"
               "    --buffer-constraint <constraint> available values for constraint:\n"
               "                                     default, strict, maximum\n"
               "    -d, -k          obsolete; accepted with a warning\n"
               "\n"
               "  Filter options:\n"
               "    --lowpass <freq>        frequency(kHz), lowpass filter cutoff above freq\n"
               "                            (a negative freq switches the lowpass off)\n"
               "    --lowpass-width <freq>  frequency(kHz) - default 15% of lowpass freq\n"
               "    --highpass <freq>       frequency(kHz), highpass filter cutoff below freq\n"
               "    --highpass-width <freq> frequency(kHz) - default 15% of highpass freq\n"
               "    --resample <sfreq>  sampling frequency of output file(kHz)- default=automatic\n",
               f);
    pause_point(f, pause, keys);
    // The same text as the separate ID3 help screen. It brings no banner and no pause of its own,
    // so it fits into the last page, and the heading after it supplies the empty line between
    // them.
    print_id3_help(f);
    std::fputs("\nMS-Windows-specific options:\n", f);
    priority_lines(f);
    // The order of the ignored switches matters: the closing note says that each one from
    // --interch on takes a value. A new switch without a value therefore belongs before --interch,
    // and one with a value after it.
    std::fputs("\nMisc:\n"
               "    --threads <n>   threads for one file: 1 = all on one thread; default: the\n"
               "                    OpenMP maximum (OMP_NUM_THREADS), at most 4. The output\n"
               "                    is the same for any number\n"
               "    --license       print License information\n"
               "    --version       print the version and the License information\n"
               "    --help [id3|dev], --usage [id3|dev]\n"
               "                    short help, the ID3 tag options or the developer switches\n"
               "    --longhelp, -?  this list of options\n"
               "    --?             this list, waiting for a key press between its pages\n"
               "\n"
               "  Developer switches, explained by \"--help dev\": -X, -Z, --athaa-sensitivity;\n"
               "  accepted but ignored with a warning:\n"
               "    --noshort --short --allshort --notemp --nspsytune --nssafejoint\n"
               "    --no-preset-tune --sfscale --noath --athonly --athshort\n"
               "    --interch --temporal-masking --nsmsfix --ns-bass --ns-alto --ns-treble\n"
               "    --ns-sfb21 --tune --shortthreshold --maskingadjust --maskingadjustshort\n"
               "    --athcurve --substep --sbgain --athlower --athtype --athaa-type --debug-file\n"
               "    (each of the switches from --interch on takes a value)\n",
               f);
    // Comes last because the table also flushes the stream, which pushes out everything the long
    // help wrote to f before it.
    print_rate_table(f);
}

// The everyday form, which takes its key presses from standard input. With pause at 0 nothing is
// read, so data waiting on standard input stays there.
void print_long_help(const EncoderParams* h, FILE* f, const char* program, int pause) {
    print_long_help_with_keys(h, f, program, pause, stdin);
}

// Serves both as a screen of its own and as a section of the long help, so it prints neither
// banner nor closing empty line. Two limits follow from the tag format: version 1.1 gives up 2 of
// the 30 comment bytes for a zero byte and the track number, which leaves 28, and it has no room
// for a track total, so giving one needs a version 2 tag.
void print_id3_help(FILE* f) {
    std::fputs("  ID3 tag options:\n"
               "    --tt <title>    audio/song title (max 30 chars for version 1 tag)\n"
               "    --ta <artist>   audio/song artist (max 30 chars for version 1 tag)\n"
               "    --tl <album>    audio/song album (max 30 chars for version 1 tag)\n"
               "    --ty <year>     audio/song year of issue (1 to 9999)\n"
               "    --tc <comment>  user-defined text (max 30 chars for v1 tag, 28 for v1.1)\n"
               "    --tn <track[/total]>   audio/song track number and (optionally) the total\n"
               "                    number of tracks on the original recording. (track\n"
               "                    and total each 1 to 255. just the track number\n"
               "                    creates v1.1 tag, providing a total forces v2.0).\n"
               "    --tg <genre>    audio/song genre (name or number in list)\n"
               "    --ti <file>     audio/song albumArt (jpeg/png/gif file, v2.3 tag), stored\n"
               "                    as the front cover\n"
               "    --tv <id=value> user-defined frame specified by id and value (v2.3 tag)\n"
               "                    syntax: --tv \"TXXX=description=content\"\n"
               "    --add-id3v2     force addition of version 2 tag\n"
               "    --id3v1-only    add only a version 1 tag\n"
               "    --id3v2-only    add only a version 2 tag\n"
               "    --id3v2-utf8    add following options in UTF-8 encoding (v2.4 tag)\n"
               "    --id3v2-utf16   add following options in unicode text encoding\n"
               "    --id3v2-ucs2    the same as --id3v2-utf16\n"
               "    --id3v2-latin1  add following options in latin-1 encoding\n"
               "    --space-id3v1   pad version 1 tag with spaces instead of nulls\n"
               "    --pad-id3v2     same as '--pad-id3v2-size 128'\n"
               "    --pad-id3v2-size <value> adds version 2 tag, pad with extra <value> bytes\n"
               "                    (0 to 128000)\n"
               "    --genre-list    print alphabetically sorted ID3 genre list and exit\n"
               "    --ignore-tag-errors  ignore errors in values passed for tags\n"
               "    --no-tag-copy   write only the tags given here, none carried from the input\n"
               "    --replaygain-tags  also write the track's ReplayGain as TXXX frames\n"
               "                    REPLAYGAIN_TRACK_GAIN and REPLAYGAIN_TRACK_PEAK (v2 tag)\n"
               "\n"
               "    Note: A version 2 tag will NOT be added unless one of the input fields\n"
               "    won't fit in a version 1 tag (e.g. the title string is longer than 30\n"
               "    characters), or the '--add-id3v2' or '--id3v2-only' options are used,\n"
               "    or output is redirected to stdout.\n",
               f);
}

// The marks (1) and (2) at the right are explained by the legend at the bottom and lined up with
// spaces by hand. The developer switches are also listed by name in the last section of the long
// help, so adding or removing one means editing both texts.
void print_dev_help(FILE* f) {
    std::fputs("    Note: Almost all of the following switches aren't available in this build!\n\n"
               "  ATH related:\n"
               "    --noath          turns ATH down to a flat noise floor                  (2)\n"
               "    --athshort       ignore SKENA for short blocks, use ATH only           (2)\n"
               "    --athonly        ignore SKENA completely, use ATH only                 (2)\n"
               "    --athtype n      selects between different ATH types [0-4]             (2)\n"
               "    --athlower x     lowers ATH by x dB                                    (2)\n"
               "    --athaa-type n   ATH auto adjust: 0 'no' else 'loudness based'         (2)\n"
               "    --athaa-sensitivity x  activation offset in -/+ dB for ATH auto-adjustment\n"
               "\n"
               "  PSY related:\n"
               "    --short          use short blocks when appropriate                     (2)\n"
               "    --noshort        do not use short blocks                               (2)\n"
               "    --allshort       use only short blocks                                 (2)\n"
               "    --temporal-masking x  x=0 disables, x=1 enables temporal masking effect (2)\n"
               "    --nssafejoint    M/S switching criterion                               (2)\n"
               "    --nsmsfix <arg>  M/S switching tuning [effective 0-3.5]                (2)\n"
               "    --interch x      adjust inter-channel masking ratio                    (2)\n"
               "    --ns-bass x      adjust masking for sfbs  0 -  6 (long)  0 -  5 (short) (2)\n"
               "    --ns-alto x      adjust masking for sfbs  7 - 13 (long)  6 - 10 (short) (2)\n"
               "    --ns-treble x    adjust masking for sfbs 14 - 21 (long) 11 - 12 (short) (2)\n"
               "    --ns-sfb21 x     change ns-treble by x dB for sfb21                    (2)\n"
               "    --shortthreshold x,y  short block switching threshold,\n"
               "                          x for L/R/M channel, y for S channel            (2)\n"
               "    -Z [n]           experimental switch for the SKENA set-up (n = 1 when\n"
               "                     no number follows)\n"
               "\n"
               "  Noise Shaping related:\n"
               "    --substep n      use pseudo substep noise shaping method types 0-2  (1) (2)\n"
               "    -X n[,m]         selects between different noise measurements\n"
               "                     n for long block, m for short. if m is omitted, m = n (1) (2)\n"
               "\n"
               "  Other tuning switches:\n"
               "    --notemp, --nspsytune, --no-preset-tune, --sfscale                     (2)\n"
               "    --tune x, --maskingadjust x, --maskingadjustshort x, --athcurve x,\n"
               "    --sbgain x, --debug-file <file>                                        (2)\n"
               "\n"
               " (1) - applies only to the constant bitrate, average bitrate and first\n"
               "       variable bitrate modes\n"
               " (2) - ignored: accepted with a warning, without effect\n\n",
               f);
}

// Pure text that consults neither a handle nor the preset code. The quality levels 4, 2 and 0, the
// range 8 to 320 and the bitrates of the aliases are typed in, so a change to a preset has to be
// repeated here by hand.
void print_preset_help(FILE* f) {
    std::fputs("The --preset switches are aliases: each stands for a group of VORN settings\n"
               "chosen together for good quality with little effort.\n"
               "\n"
               "VBR presets (variable bitrate, the quality stays about even):\n"
               "\n"
               "   \"--preset medium\" picks VBR quality level 4. It suits most listeners on\n"
               "   most music at a moderate size, typically 150 to 180 kbps.\n"
               "\n"
               "   \"--preset standard\" picks VBR quality level 2. It should be transparent\n"
               "   for most people on most music, typically 170 to 210 kbps.\n"
               "\n"
               "   \"--preset extreme\" picks VBR quality level 0. For listeners with very\n"
               "   good hearing and equipment, typically 200 to 240 kbps.\n"
               "\n"
               "   The word \"fast\" may stand before a VBR preset; it changes nothing there.\n"
               "\n"
               "For CBR 320kbps:\n"
               "\n"
               "   \"--preset insane\" encodes at the highest possible constant bitrate, for\n"
               "   those who want the most regardless of file size.\n"
               "\n"
               "ABR presets (average bitrate):\n"
               "\n"
               "   \"--preset <kbps>\" with a number from 8 to 320 aims at that average bitrate\n"
               "   and tunes the other settings for it. For example \"--preset 185\" gives an\n"
               "   average of about 185 kbps.\n"
               "\n"
               "   \"--preset cbr <kbps>\" uses the same tuning at exactly that constant\n"
               "   bitrate, for example \"--preset cbr 192\".\n"
               "\n"
               "Examples:\n"
               "\n"
               "   vorn --preset standard input.wav output.mp3\n"
               "   vorn --preset extreme input.wav output.mp3\n"
               "   vorn --preset 172 input.wav output.mp3\n"
               "   vorn --preset cbr 192 input.wav output.mp3\n"
               "\n"
               "A few aliases stand for an average bitrate:\n"
               "\n"
               "   phone => 16kbps/mono        phon+/lw/mw-eu/sw => 24kbps/mono\n"
               "   mw-us => 40kbps/mono        voice => 56kbps/mono\n"
               "   fm/radio/tape => 112kbps    hifi => 160kbps\n"
               "   cd => 192kbps               studio => 256kbps\n"
               "\n"
               "\"--alt-preset\" is the same switch as \"--preset\".\n\n",
               f);
}

// Prints the short notice and refers to the file LICENSE for the full terms. No banner is
// included, so a caller that wants the version shown as well has to print it first.
void print_licence(FILE* f) {
    std::fputs("Copyright (C) 2026 the VORN developers.\n"
               "\n"
               "VORN, the encoder library and this program, is free software; you can\n"
               "redistribute it and/or modify it under the terms of the GNU Lesser General\n"
               "Public License as published by the Free Software Foundation; either\n"
               "version 2.1 of the License, or (at your option) any later version.\n"
               "\n"
               "VORN is distributed in the hope that it will be useful, but WITHOUT ANY\n"
               "WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS\n"
               "FOR A PARTICULAR PURPOSE.  See the GNU Lesser General Public License for\n"
               "more details.\n"
               "\n"
               "You should have received a copy of the GNU Lesser General Public License\n"
               "along with VORN (the file LICENSE); if not, see\n"
               "<https://www.gnu.org/licenses/>.\n",
               f);
}

// Prints one block for each MPEG version, with its sample frequencies and then its bitrates. The
// frequencies are constants here, while the bitrates are read from the encoder's table, so the
// list shown follows the table that the encoder provides.
void print_rate_table(FILE* f) {
    struct Row {
        const char* label;
        int rate_a, rate_b;
        // A double, because the third frequency of each version is not a whole number of kHz. The
        // other two are whole and can be printed as integers.
        double rate_c;
        int table_row;  // row of the bitrate table: 1 MPEG-1, 0 MPEG-2 (also read for MPEG-2.5)
        // The last index printed, inclusive. In an MPEG frame header index 0 means free format and
        // 15 is invalid, so 1 to 14 cover all the listed bitrates.
        int last_index;
    };
    // Each row halves the frequencies of the one above: 32, 48 and 44.1 become 16, 24 and 22.05,
    // then 8, 12 and 11.025. The last two rows read the same table row 0, but the row for 2.5
    // stops at index 8 and so shows only the first eight of the bitrates listed for version 2.
    static const Row rows[3] = {{"1", 32, 48, 44.1, 1, 14}, {"2", 16, 24, 22.05, 0, 14}, {"2.5", 8, 12, 11.025, 0, 8}};
    for (const Row& r : rows) {
        // The label is padded to three characters so that "1" and "2" take as much room as "2.5"
        // and the text after them lines up. %2d does the same for the single digit 8, and %g
        // prints 44.1 or 11.025 without trailing zeros.
        std::fprintf(f, "\nMPEG-%-3s layer III sample frequencies (kHz):  %2d  %2d  %g\nbitrates (kbps):", r.label,
                     r.rate_a, r.rate_b, r.rate_c);
        // Starts at 1 to pass over the free format entry. Every number brings its own leading
        // space, so the list joins directly onto "bitrates (kbps):" and needs no special case for
        // the first or last value.
        for (int i = 1; i <= r.last_index; i++) std::fprintf(f, " %2i", enc_bitrate_table_entry(r.table_row, i));
        std::fputs("\n", f);
    }
    std::fputs("\n", f);
    // Pushes the finished table out at once, whether it was printed alone or as the end of the
    // long help.
    std::fflush(f);
}
