// The ID3v1 genre table, its lookup by number or (loosely spelled) name, and the listing order.
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "metadata/id3_tag.h"

namespace {

// Index order is the ID3v1 byte value; 80 and above are the Winamp extension, with entry 133 under
// its historical name.
const char* const GENRE_NAMES[ID3_GENRE_COUNT] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "Alternative Rock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native US", "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A Cappella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore",
    "Terror", "Indie", "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "SynthPop",
};

int upper_ascii(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
bool is_letter(int c) { return c >= 'A' && c <= 'Z'; }
int lower_alnum(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return c;
    return -1;
}

bool equal_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; a++, b++)
        if (upper_ascii(static_cast<unsigned char>(*a)) != upper_ascii(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// Position of the next letter at or after i that differs from `previous`: non-letters are skipped
// and a repeated letter counts once.
size_t next_letter(const char* s, size_t i, int previous) {
    for (; s[i]; i++) {
        const int c = upper_ascii(static_cast<unsigned char>(s[i]));
        if (is_letter(c) && c != previous) return i;
    }
    return i;
}

// Loose comparison: letters only, without case, repeats folded; "X." in the query stands for
// the rest of the genre name's current word.
bool loosely_equal(const char* query, const char* name) {
    size_t i = next_letter(query, 0, 0);
    size_t j = next_letter(name, 0, 0);
    for (;;) {
        const int cq = upper_ascii(static_cast<unsigned char>(query[i]));
        const int cn = upper_ascii(static_cast<unsigned char>(name[j]));
        if (cq != cn) return false;
        if (cq == 0) return true;
        if (query[i + 1] == '.') {
            while (name[j] && name[j] != ' ') j++;
            if (name[j] == ' ') j++;
            j = next_letter(name, j, 0);
        } else {
            j = next_letter(name, j, cn);
        }
        i = next_letter(query, i, cq);
    }
}

// Listing order: letters and digits only, without regard to case; the table order breaks ties.
bool listed_before(int a, int b) {
    const char* p = GENRE_NAMES[a];
    const char* q = GENRE_NAMES[b];
    for (;;) {
        while (*p && lower_alnum(static_cast<unsigned char>(*p)) < 0) p++;
        while (*q && lower_alnum(static_cast<unsigned char>(*q)) < 0) q++;
        if (!*p || !*q) break;
        const int cp = lower_alnum(static_cast<unsigned char>(*p));
        const int cq = lower_alnum(static_cast<unsigned char>(*q));
        if (cp != cq) return cp < cq;
        p++;
        q++;
    }
    if (*p != *q) return *p == '\0';
    return a < b;
}

}  // namespace

const char* id3_genre_name(int index) {
    return index >= 0 && index < ID3_GENRE_COUNT ? GENRE_NAMES[index] : nullptr;
}

int id3_genre_lookup(const char* text) {
    if (text == nullptr) return -2;
    // A number: the index itself, when the table has it.
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (end != text && *end == '\0') return (errno == 0 && n >= 0 && n < ID3_GENRE_COUNT) ? static_cast<int>(n) : -1;

    for (int i = 0; i < ID3_GENRE_COUNT; i++)
        if (equal_ignoring_case(text, GENRE_NAMES[i])) return i;
    for (int i = 0; i < ID3_GENRE_COUNT; i++)
        if (loosely_equal(text, GENRE_NAMES[i])) return i;
    return -2;
}

extern "C" void id3_list_genres(void (*callback)(int number, const char* name, void* user), void* user) {
    if (callback == nullptr) return;
    int order[ID3_GENRE_COUNT];
    for (int i = 0; i < ID3_GENRE_COUNT; i++) order[i] = i;
    std::sort(order, order + ID3_GENRE_COUNT, listed_before);
    for (int i = 0; i < ID3_GENRE_COUNT; i++) callback(order[i], GENRE_NAMES[order[i]], user);
}
