// Vorbis-comment style tags (TagSet) into ID3 frames and ID3v1 fields.
#include "metadata/tag_mapping.h"

#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "encoder/params.h"
#include "metadata/id3_parse.h"
#include "metadata/id3_tag.h"
#include "metadata/utf8.h"

namespace {

// Fills an encoder's ID3 tag from a TagSet. tag_mapping_apply saves the tag's flags through
// begin_carry, then Carry::run takes the text entries field by field, turns what remains into TXXX
// frames, and adds pictures and raw frames last. Steps that would double a frame look in the tag
// first, so what lies there already wins. Frames go in through the id3_add_carried functions and
// ID3v1 fields are noted in carried_v1, which is how tag_mapping_clear finds them again.
// ReplayGain figures work the other way round: they first remove frames of the same name.
constexpr char MUSICBRAINZ_OWNER[] = "http://musicbrainz.org";

// Formats nothing itself: the argument list goes to the handle's callback, and without a callback
// the message is dropped.
void report(const EncoderParams* h, const char* format, ...) {
    if (!h->report_error) return;
    va_list args;
    va_start(args, format);
    h->report_error(format, args);
    va_end(args);
}

// ASCII only and independent of the locale, so bytes of a multi-byte UTF-8 character pass through
// unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_ascii(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// Code points of UTF-8 text (the TagSet holds valid UTF-8; anything else counts as U+FFFD).
std::u32string code_points(const std::string& s) {
    std::u32string out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.c_str());
    for (size_t i = 0; i < s.size();) {
        // A length of 0 marks bytes that do not form a sequence. Stepping over just one of them
        // lets decoding pick up again at the next good character.
        const size_t len = utf8_sequence_length(p + i);
        if (len == 0) {
            out += U'\xFFFD';
            i++;
            continue;
        }
        // The shift leaves the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. Each following byte then adds six bits, so C3 A9 gives 3 << 6 | 0x29 =
        // 0xE9.
        uint32_t cp = len == 1 ? p[i] : p[i] & (0x7Fu >> len);
        for (size_t k = 1; k < len; k++) cp = (cp << 6) | (p[i + k] & 0x3F);
        out += static_cast<char32_t>(cp);
        i += len;
    }
    return out;
}

// Decides between Latin-1 and UTF-16 for an ID3v2.3 frame. An empty string fits.
bool fits_latin1(const std::string& s) {
    for (char32_t c : code_points(s))
        if (c > 0xFF) return false;
    return true;
}

// Characters beyond Latin-1 become '?', as the command line's conversion makes them.
std::string to_latin1(const std::string& s) {
    std::string out;
    for (char32_t c : code_points(s)) out += c <= 0xFF ? static_cast<char>(c) : '?';
    return out;
}

std::u16string to_utf16(const std::string& s) {
    std::u16string out;
    for (char32_t c : code_points(s)) {
        // Beyond the 16-bit range a character takes a surrogate pair: U+1F600 less 0x10000 is
        // 0xF600, whose top ten bits give D83D and whose low ten give DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// A stored string as UTF-8, to compare descriptions whatever their encoding.
std::string stored_utf8(const Id3String& s) {
    std::string out;
    auto put = [&](uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    // Returning early also covers a string without any storage, as bytes and units are not
    // touched.
    if (s.length == 0) return out;
    if (s.encoding == ID3_UTF16) {
        for (uint32_t i = 1; i < s.length; i++) put(s.units[i]);  // after the BOM
    } else if (s.encoding == ID3_LATIN1) {
        for (uint32_t i = 0; i < s.length; i++) put(static_cast<unsigned char>(s.bytes[i]));
    } else {
        // What is neither UTF-16 nor Latin-1 is taken over byte for byte, as UTF-8.
        out.assign(s.bytes, s.length);
    }
    return out;
}

// Packs four characters with the first in the top byte, so "TIT2" becomes 0x54495432 and id >> 24
// yields the leading letter. The argument must have at least four characters.
uint32_t id_of(const char* id) {
    return (uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) | (uint32_t(uint8_t(id[2])) << 8) |
           uint32_t(uint8_t(id[3]));
}

bool listed(uint32_t id, const char* list) {
    // Each entry is four letters and a space, hence the step of 5. The space after the last entry
    // is required too: without it the step would jump over the terminating NUL and the loop would
    // read on past the list.
    for (const char* p = list; *p; p += 5)
        if (id_of(p) == id) return true;
    return false;
}

// Frame ids each version defines (with the ones both versions' taggers write, and the
// experimental X, Y, Z ids); the rest are valid in one version only.
constexpr char BOTH_VERSIONS[] =
    "AENC APIC COMM COMR ENCR ETCO GEOB GRID LINK MCDI MLLT OWNE PRIV PCNT POPM POSS RBUF RVRB SYLT SYTC TALB TBPM "
    "TCOM TCON TCOP TDLY TENC TEXT TFLT TIT1 TIT2 TIT3 TKEY TLAN TLEN TMED TOAL TOFN TOLY TOPE TOWN TPE1 TPE2 TPE3 "
    "TPE4 TPOS TPUB TRCK TRSN TRSO TSRC TSSE TXXX UFID USER USLT WCOM WCOP WOAF WOAR WOAS WORS WPAY WPUB WXXX TCMP "
    "TSO2 TSOC GRP1 MVNM MVIN PCST TCAT TDES TGID TKWD WFED ";
// Frames whose body starts with a text encoding byte (other than the T frames).
constexpr char ENCODED_BODY[] = "COMM COMR GEOB IPLS OWNE SYLT USER USLT WXXX ";
// Frames that may occur several times, told apart by their description.
constexpr char DESCRIBED[] = "TXXX WXXX COMM USLT ";

// Guards the conversion between ID3v2.3 and 2.4 in raw_frames. An id that is not listed here is
// left out there with a warning.
bool in_both_versions(uint32_t id) {
    const char c = char(id >> 24);
    return c == 'X' || c == 'Y' || c == 'Z' || listed(id, BOTH_VERSIONS);
}

// Frames that may occur several times, whatever their content.
bool multi_instance(uint32_t id) { return listed(id, "AENC APIC COMM ENCR GEOB GRID LINK PCNT POPM PRIV SYLT TXXX UFID USLT WCOM WOAR WXXX "); }

// One tag being filled from a set.
struct Carry {
    EncoderParams* h;
    Id3TagData* tag;
    const TagSet* set;
    bool v24;
    bool* used;  // per text entry: mapped already

    // Every value of a name, marked as used.
    std::vector<std::string> take(const char* name) {
        // Values come back in the order of the set. Marking them is what keeps user_frames from
        // writing the same field a second time as TXXX, and it happens even if the caller then
        // finds the frame present and drops the values.
        std::vector<std::string> values;
        for (uint32_t i = 0; i < set->text_count; i++) {
            if (!used[i] && same_ascii(set->texts[i].name, name)) {
                values.emplace_back(set->texts[i].value);
                used[i] = true;
            }
        }
        return values;
    }

    // Looks without marking, so a caller can back out and leave the entries to user_frames.
    bool has(const char* name) const {
        for (uint32_t i = 0; i < set->text_count; i++)
            if (!used[i] && same_ascii(set->texts[i].name, name)) return true;
        return false;
    }

    std::string joined(const std::vector<std::string>& values) const {
        std::string out;
        for (size_t i = 0; i < values.size(); i++) {
            // The NUL has to be built with an explicit length, since a string made from the
            // literal "\0" would be empty. The values "A" and "B" become A, NUL, B in ID3v2.4 and
            // "A/B" in ID3v2.3.
            if (i) out += v24 ? std::string(1, '\0') : std::string("/");
            out += values[i];
        }
        return out;
    }

    // A frame of that id (with that description, for the described ones) is there already.
    bool present(uint32_t id, const char* description = nullptr) const {
        // Without a description the id alone decides; with one, even an empty one, the stored
        // description must match too, without regard to ASCII case. The frames are converted to
        // UTF-8 for this, so a Latin-1 and a UTF-16 description can be equal.
        for (const Id3Frame* f = tag->frames; f; f = f->next)
            if (f->frame_id == id && (!description || same_ascii(stored_utf8(f->description), description)))
                return true;
        return false;
    }

    // Description and text in the tag's encoding: UTF-8 for 2.4, else Latin-1 where it holds
    // every character and UTF-16 where it does not.
    int put(uint32_t id, const std::string& description, const std::string& text) {
        if (v24)
            return id3_add_carried_frame(tag, id, ID3_UTF8_TEXT, description.data(), description.size(), text.data(),
                                         text.size());
        // Both strings share the frame's single encoding, so one character beyond Latin-1 in
        // either of them moves both to UTF-16.
        if (fits_latin1(description) && fits_latin1(text)) {
            const std::string d = to_latin1(description), x = to_latin1(text);
            return id3_add_carried_frame(tag, id, ID3_LATIN1, d.data(), d.size(), x.data(), x.size());
        }
        const std::u16string d = to_utf16(description), x = to_utf16(text);
        return id3_add_carried_frame(tag, id, ID3_UTF16, d.data(), d.size(), x.data(), x.size());
    }

    // A copy of the v1 text field unless the field is set already.
    int v1_text(char* Id3TagData::*field, uint32_t bit, const std::string& text) {
        // A field that holds something belongs to the command line or to a set applied earlier. It
        // stays, and its bit is not touched here.
        if (tag->*field || text.empty()) return 0;
        const std::string latin = to_latin1(text);
        // Allocated with malloc because tag_mapping_clear releases the field with free.
        char* copy = static_cast<char*>(std::malloc(latin.size() + 1));
        if (!copy) return -254;
        std::memcpy(copy, latin.c_str(), latin.size() + 1);
        tag->*field = copy;
        // The bit records that the field was filled here. tag_mapping_clear frees and resets just
        // the fields whose bit is set, so a value from the command line outlives it.
        tag->carried_v1 |= bit;
        return 0;
    }

    // Maps one field to one text frame, with all its values joined. If the frame is there already,
    // neither it nor the ID3v1 field is touched, so the two versions of the tag do not drift
    // apart.
    int text_field(const char* name, const char* frame, char* Id3TagData::*v1 = nullptr, uint32_t bit = 0) {
        const std::vector<std::string> values = take(name);
        // The values are taken before the frame is looked for, so a field that loses to the
        // command line does not come back as a TXXX frame.
        if (values.empty() || present(id3_frame_id_of(frame))) return 0;
        int r = put(id3_frame_id_of(frame), "", joined(values));
        if (r == 0 && v1) {
            // ID3v1 text is a C string, where the NUL that separates values in ID3v2.4 would cut
            // off all but the first. The slash is therefore used here in both modes.
            std::string v23 = values[0];
            for (size_t i = 1; i < values.size(); i++) v23 += "/" + values[i];
            r = v1_text(v1, bit, v23);
        }
        return r;
    }

    static uint32_t id3_frame_id_of(const char* id) {
        return (uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) | (uint32_t(uint8_t(id[2])) << 8) |
               uint32_t(uint8_t(id[3]));
    }

    // Writes the values to TCON as they are and derives the ID3v1 genre number from the first
    // value alone.
    int genre() {
        const std::vector<std::string> values = take("GENRE");
        if (values.empty() || present(id3_frame_id("TCON"))) return 0;
        const int r = put(id3_frame_id("TCON"), "", joined(values));
        if (r == 0 && tag->genre == ID3_GENRE_NONE) {
            // "(17)" or "(17)Rock", the ID3v2.3 way of naming a genre of the table.
            std::string first = to_latin1(values[0]);
            // For "(17)Rock" the closing bracket is at index 3, and substr(1, 2) leaves "17" for
            // the lookup. The digit test keeps a name that merely starts with a bracket whole.
            if (first.size() > 2 && first[0] == '(' && std::isdigit(static_cast<unsigned char>(first[1]))) {
                const size_t close = first.find(')');
                if (close != std::string::npos) first = first.substr(1, close - 1);
            }
            const int g = id3_genre_lookup(first.c_str());
            // A name the lookup does not know becomes the general "other" number instead of
            // leaving the field unset. The full text is still in TCON.
            tag->genre = g >= 0 ? g : ID3_GENRE_OTHER;
            tag->carried_v1 |= ID3_V1_GENRE;
        }
        return r;
    }

    // DATE (or YEAR): TDRC as given in 2.4; TYER and, when month and day are there, TDAT "DDMM" in 2.3.
    int date() {
        std::vector<std::string> values = take("DATE");
        // YEAR is taken even when DATE supplies the value, or it would turn up again as a TXXX
        // frame.
        const std::vector<std::string> years = take("YEAR");
        if (values.empty()) values = years;
        // All three date frames are checked, whichever version is written, so a date from the
        // command line is not mixed with parts of the input's date.
        if (values.empty() || present(id3_frame_id("TYER")) || present(id3_frame_id("TDRC")) ||
            present(id3_frame_id("TDAT")))
            return 0;
        const std::string& d = values[0];
        int r;
        if (v24) {
            r = put(id3_frame_id("TDRC"), "", joined(values));
        } else {
            size_t digits = 0;
            while (digits < d.size() && d[digits] >= '0' && d[digits] <= '9') digits++;
            // Exactly four leading digits count as a year. Anything else, such as "c. 1970", goes
            // into TYER whole.
            const std::string year = digits == 4 ? d.substr(0, 4) : d;
            r = put(id3_frame_id("TYER"), "", year);
            // The length test comes first because the later ones index up to d[9]. "2004-05-17"
            // passes and gives TYER "2004" and TDAT "1705"; "2004-05" is too short and gives TYER
            // only.
            const bool month_day = d.size() >= 10 && digits == 4 && d[4] == '-' && d[7] == '-' &&
                                   std::isdigit(static_cast<unsigned char>(d[5])) &&
                                   std::isdigit(static_cast<unsigned char>(d[6])) &&
                                   std::isdigit(static_cast<unsigned char>(d[8])) &&
                                   std::isdigit(static_cast<unsigned char>(d[9]));
            if (r == 0 && month_day) r = put(id3_frame_id("TDAT"), "", d.substr(8, 2) + d.substr(5, 2));
        }
        if (r == 0 && tag->year == 0) {
            // strtol stops at the first character that is no digit, so "2004-05-17" yields 2004.
            // Text without a leading number yields 0 and leaves the ID3v1 year unset.
            const long y = std::strtol(d.c_str(), nullptr, 10);
            if (y > 0) {
                tag->year = static_cast<int32_t>(y > 9999 ? 9999 : y);
                tag->carried_v1 |= ID3_V1_YEAR;
            }
        }
        return r;
    }

    // TRCK / TPOS "n/m"; a number that has its total already ("5/12") stays as it is.
    int position(const char* number_name, const char* total_name, const char* other_total, const char* frame,
                 bool v1_track) {
        // A total without a number makes no position frame. Nothing is taken in that case, so the
        // total is kept as a TXXX frame by user_frames.
        if (!has(number_name)) return 0;
        const std::vector<std::string> numbers = take(number_name);
        std::vector<std::string> totals = take(total_name);
        // Both spellings of the total are taken, though only one is used, so that the other does
        // not end up as a TXXX frame.
        const std::vector<std::string> others = take(other_total);
        if (totals.empty()) totals = others;
        const uint32_t id = id3_frame_id_of(frame);
        if (present(id)) return 0;
        std::string text = numbers[0];
        // Number "5" with total "12" gives "5/12". An empty total adds nothing, so no slash is
        // left hanging.
        if (text.find('/') == std::string::npos && !totals.empty() && !totals[0].empty()) text += "/" + totals[0];
        const int r = put(id, "", text);
        if (r == 0 && v1_track && tag->track == 0) {
            const long n = std::strtol(text.c_str(), nullptr, 10);
            // The ID3v1.1 track is a single byte in which 0 means none, so only 1 to 255 can be
            // carried. strtol stops at the slash: "5/12" gives 5.
            if (n >= 1 && n <= 255) {
                tag->track = static_cast<int32_t>(n);
                tag->carried_v1 |= ID3_V1_TRACK;
            }
        }
        return r;
    }

    int comment() {
        std::vector<std::string> values = take("COMMENT");
        // DESCRIPTION only stands in when there is no COMMENT. If the set has both, DESCRIPTION
        // stays unmarked and goes on to user_frames.
        if (values.empty()) values = take("DESCRIPTION");
        // Only a COMM frame with an empty description blocks the comment; one with a description
        // of its own can stand beside it.
        if (values.empty() || present(id3_frame_id("COMM"), "")) return 0;
        int r = put(id3_frame_id("COMM"), "", joined(values));
        if (r == 0) r = v1_text(&Id3TagData::comment, ID3_V1_COMMENT, values[0]);
        return r;
    }

    // Any USLT frame in the tag holds the lyrics back, whatever its description.
    int lyrics() {
        const std::vector<std::string> values = take("LYRICS");
        if (values.empty() || present(id3_frame_id("USLT"))) return 0;
        return put(id3_frame_id("USLT"), "", joined(values));
    }

    // The recording identifier goes into a UFID frame under its owner string instead of TXXX. UFID
    // frames of other owners do not count as present. Only the first value is written, cut to the
    // 64 bytes ID3v2 allows for an identifier.
    int musicbrainz_track() {
        const std::vector<std::string> values = take("MUSICBRAINZ_TRACKID");
        if (values.empty() || present(id3_frame_id("UFID"), MUSICBRAINZ_OWNER)) return 0;
        // The owner is Latin-1 and the identifier plain bytes, in every version.
        const std::string& id = values[0];
        return id3_add_carried_frame(tag, id3_frame_id("UFID"), ID3_LATIN1, MUSICBRAINZ_OWNER,
                                     sizeof MUSICBRAINZ_OWNER - 1, id.data(), id.size() > 64 ? 64 : id.size());
    }

    // Everything not mapped above: TXXX under the taggers' MusicBrainz names, else the field name.
    int user_frames() {
        // The fields must be in upper case, as they are compared exactly with the names that
        // tag_set_add_text stores in upper case. Two fields may share a description, as
        // MUSICBRAINZ_ALBUMTYPE and RELEASETYPE do; whichever comes first in the set is written
        // and the other is then found present.
        static const struct {
            const char* field;
            const char* description;
        } musicbrainz[] = {
            { "MUSICBRAINZ_ALBUMID", "MusicBrainz Album Id" },
            { "MUSICBRAINZ_ARTISTID", "MusicBrainz Artist Id" },
            { "MUSICBRAINZ_ALBUMARTISTID", "MusicBrainz Album Artist Id" },
            { "MUSICBRAINZ_RELEASEGROUPID", "MusicBrainz Release Group Id" },
            { "MUSICBRAINZ_RELEASETRACKID", "MusicBrainz Release Track Id" },
            { "MUSICBRAINZ_WORKID", "MusicBrainz Work Id" },
            { "MUSICBRAINZ_DISCID", "MusicBrainz Disc Id" },
            { "MUSICBRAINZ_TRMID", "MusicBrainz TRM Id" },
            { "MUSICBRAINZ_ORIGINALALBUMID", "MusicBrainz Original Album Id" },
            { "MUSICBRAINZ_ORIGINALARTISTID", "MusicBrainz Original Artist Id" },
            { "MUSICBRAINZ_ALBUMTYPE", "MusicBrainz Album Type" },
            { "RELEASETYPE", "MusicBrainz Album Type" },
            { "MUSICBRAINZ_ALBUMSTATUS", "MusicBrainz Album Status" },
            { "RELEASESTATUS", "MusicBrainz Album Status" },
            { "RELEASECOUNTRY", "MusicBrainz Album Release Country" },
        };
        for (uint32_t i = 0; i < set->text_count; i++) {
            if (used[i]) continue;
            const std::string name = set->texts[i].name;
            std::string description = name;
            for (const auto& m : musicbrainz)
                if (name == m.field) description = m.description;
            // Takes the current entry together with later ones of the same name, so values holds
            // at least one string and a repeated field makes one frame instead of several.
            const std::vector<std::string> values = take(name.c_str());
            if (present(id3_frame_id("TXXX"), description.c_str())) continue;
            const int r = put(id3_frame_id("TXXX"), description, joined(values));
            if (r != 0) return r;
        }
        return 0;
    }

    // APIC frames keeping type, MIME type and description; a picture that would take the tag
    // past its size limit is left out. A picture from the command line is the front cover.
    int pictures() {
        for (uint32_t i = 0; i < set->picture_count; i++) {
            const TagPicture& p = set->pictures[i];
            if (std::strcmp(p.mime, "-->") == 0) continue;  // a link, not an image
            // Type 3 is the front cover, and art_data is the picture from the command line that
            // fills this place. Pictures of other types are still carried.
            if (p.type == 3 && tag->art_data) continue;
            const std::string description = p.description;
            // Room is kept for the frames added when the tag is written (TLEN, ReplayGain).
            const uint64_t room = ID3V2_MAX_BODY + 10 - 256;
            // An upper estimate: the description counts double because a Latin-1 sized character
            // takes two bytes in UTF-16. The tag's size is asked anew for each picture, so those
            // already added count, and a smaller picture after one that was too big can still go
            // in.
            const uint64_t need = id3_v2_size(tag) + 16 + std::strlen(p.mime) + 2 * description.size() + p.size;
            if (need > room) {
                report(h, "Warning: picture %u (%s, %u bytes) does not fit the ID3v2 tag; it is left out\n", i + 1,
                       p.mime, p.size);
                continue;
            }
            int r;
            if (v24) {
                r = id3_add_carried_picture(tag, p.type, p.mime, ID3_UTF8_TEXT, description.data(), description.size(),
                                            p.data, p.size);
            } else if (fits_latin1(description)) {
                const std::string d = to_latin1(description);
                r = id3_add_carried_picture(tag, p.type, p.mime, ID3_LATIN1, d.data(), d.size(), p.data, p.size);
            } else {
                const std::u16string d = to_utf16(description);
                r = id3_add_carried_picture(tag, p.type, p.mime, ID3_UTF16, d.data(), d.size(), p.data, p.size);
            }
            // Only lack of memory ends the loop. Any other result costs this one picture, and the
            // next is tried.
            if (r == -254) return r;
        }
        return 0;
    }

    // The input's ID3v2 frames without a field of their own, beneath the command line's frames
    // of the same id (and description). In the input's own version the body is carried as it
    // is; into the other version text frames are converted, frames of the same layout copied,
    // and the rest left out with one warning.
    int raw_frames() {
        uint32_t left_out = 0, from = 0, too_large = 0;
        for (uint32_t i = 0; i < set->frame_count; i++) {
            const TagRawFrame& f = set->frames[i];
            const uint32_t out_version = v24 ? 4 : 3;
            const bool text = (f.id >> 24) == 'T';
            std::string description;
            std::vector<std::string> values;
            bool decoded = false;
            // These frames are decoded before anything is copied, because their description
            // decides whether the tag has them already. A frame that cannot be decoded is skipped.
            if (listed(f.id, DESCRIBED)) {
                // COMM and USLT have a language between encoding byte and description.
                const bool language = f.id == id_of("COMM") || f.id == id_of("USLT");
                if (language && f.size < 4) continue;
                if (language) {
                    // The decoder expects the encoding byte directly before the description.
                    // Copying from the third byte after it and overwriting the first copied byte
                    // with the encoding drops the three language bytes: 01 'e' 'n' 'g' text
                    // becomes 01 text. The frame itself keeps its language.
                    std::vector<unsigned char> shifted(f.body + 3, f.body + f.size);
                    shifted[0] = f.body[0];
                    decoded = id3v2_decode_text(shifted.data(), shifted.size(), true, &description, &values);
                } else {
                    decoded = id3v2_decode_text(f.body, f.size, true, &description, &values);
                }
                if (!decoded) continue;
                // This also catches fields that the text entries have produced, as raw_frames runs
                // after them.
                if (present(f.id, description.c_str())) continue;
            } else if (!multi_instance(f.id) && present(f.id)) {
                continue;
            }
            // Room is kept for the frames added when the tag is written, as for pictures.
            if (id3_v2_size(tag) + 10 + f.size > ID3V2_MAX_BODY + 10 - 256) {
                too_large++;
                continue;
            }
            // The layout is the same in the version being written, so the body needs no look
            // inside, whatever its encoding.
            if (f.version == out_version) {
                const int r = id3_add_carried_raw(tag, f.id, f.body, f.size);
                if (r == -254) return r;
                continue;
            }
            const bool encoded = listed(f.id, ENCODED_BODY);
            if (!in_both_versions(f.id)) {
                left_out++;
                from = f.version;
                continue;
            }
            if (text) {
                // TXXX has been decoded above for its description; clearing the values keeps them
                // from being doubled. Text goes through put, which picks the encoding for the
                // version written, and a NUL between values becomes "/" in ID3v2.3.
                values.clear();
                if (!id3v2_decode_text(f.body, f.size, f.id == id_of("TXXX"), &description, &values)) continue;
                const int r = put(f.id, f.id == id_of("TXXX") ? description : std::string(), joined(values));
                if (r != 0) return r;
                continue;
            }
            // Encoding bytes 0 and 1, Latin-1 and UTF-16 with a BOM, exist in both versions, so
            // such bodies can be copied unchanged.
            if (encoded && f.size > 0 && f.body[0] > 1) {  // UTF-16BE or UTF-8: ID3v2.4 only
                left_out++;
                from = f.version;
                continue;
            }
            const int r = id3_add_carried_raw(tag, f.id, f.body, f.size);
            if (r == -254) return r;
        }
        if (too_large)
            report(h, "Warning: %u frame%s of the input's ID3v2 tag would take the tag past its size limit; left out\n",
                   too_large, too_large == 1 ? "" : "s");
        if (left_out)
            report(h, "Warning: %u frame%s of the input's ID3v2.%u tag cannot be written in ID3v2.%u; left out\n",
                   left_out, left_out == 1 ? "" : "s", from, v24 ? 4u : 3u);
        return 0;
    }

    // The order matters. user_frames takes whatever text is unmarked, so it must follow the named
    // fields, and raw_frames comes last so that mapped fields win over the input's own frames.
    int run() {
        int r = 0;
        // The argument is evaluated before the call, so later steps still run after one has
        // failed. Only the first nonzero result is kept and returned.
        auto step = [&](int result) {
            if (r == 0) r = result;
        };
        step(text_field("TITLE", "TIT2", &Id3TagData::title, ID3_V1_TITLE));
        step(text_field("ARTIST", "TPE1", &Id3TagData::artist, ID3_V1_ARTIST));
        step(text_field("ALBUM", "TALB", &Id3TagData::album, ID3_V1_ALBUM));
        step(text_field("ALBUMARTIST", "TPE2"));
        step(text_field("COMPOSER", "TCOM"));
        step(text_field("COPYRIGHT", "TCOP"));
        step(text_field("ISRC", "TSRC"));  // as taggers map it; CUE sheets carry it per track
        step(genre());
        step(date());
        step(position("TRACKNUMBER", "TRACKTOTAL", "TOTALTRACKS", "TRCK", true));
        step(position("DISCNUMBER", "DISCTOTAL", "TOTALDISCS", "TPOS", false));
        step(comment());
        step(lyrics());
        step(musicbrainz_track());
        step(user_frames());
        step(pictures());
        step(raw_frames());
        return r;
    }
};

// The flags are saved once per carry. A second set, or the ReplayGain step after a set, must not
// overwrite them with flags that may have changed since.
void begin_carry(Id3TagData* tag) {
    if (tag->carrying) return;
    tag->carry_saved_flags = tag->tag_flags;
    tag->carrying = 1;
}

}  // namespace

int tag_mapping_apply(EncoderParams* h, const TagSet* tags) {
    Id3TagData* tag = id3_tag_of(h);
    // A set holding only a raw ID3v2 tag counts as nothing to do here, and the tag is then not
    // marked as carrying.
    if (!tag || !tags || tags->text_count + tags->picture_count + tags->frame_count == 0) return 0;
    begin_carry(tag);
    // The extra element keeps the request above zero bytes for a set without text, where calloc
    // could return null and look like lack of memory.
    bool* used = static_cast<bool*>(std::calloc(tags->text_count + 1, sizeof(bool)));
    if (!used) return -254;
    int r;
    // The strings and vectors in Carry can throw. Catching it here turns the exception into the
    // error code and lets the flags array be freed on either path.
    try {
        Carry c{ h, tag, tags, (tag->tag_flags & ID3_UTF8) != 0, used };
        r = c.run();
    } catch (const std::bad_alloc&) {
        r = -254;
    }
    std::free(used);
    return r;
}

int tag_mapping_set_replaygain(EncoderParams* h, double gain_db, double peak) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag) return 0;
    begin_carry(tag);
    // VORN's own figures replace whatever the input or the command line gave.
    static const char* const names[] = { "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK" };
    id3_remove_frames(
        tag,
        [](const Id3Frame* f, void*) {
            if (f->frame_id != id3_frame_id("TXXX")) return false;
            try {
                const std::string d = stored_utf8(f->description);
                return same_ascii(d, names[0]) || same_ascii(d, names[1]);
            } catch (const std::bad_alloc&) {
                return false;  // no memory to compare: the frame stays
            }
        },
        nullptr);

    const bool v24 = (tag->tag_flags & ID3_UTF8) != 0;
    // Names and figures are plain ASCII, the same bytes in Latin-1 and UTF-8, so UTF-16 is not
    // needed.
    const int encoding = v24 ? ID3_UTF8_TEXT : ID3_LATIN1;
    char text[64];
    if (std::isfinite(gain_db)) {
        std::snprintf(text, sizeof text, "%.2f dB", gain_db);
        const int r = id3_add_carried_frame(tag, id3_frame_id("TXXX"), encoding, names[0], std::strlen(names[0]), text,
                                            std::strlen(text));
        if (r != 0) return r;
    }
    // Written as a negated comparison so that NaN is caught along with negative peaks. Unlike the
    // gain, the peak is written in any case, as 0.000000 if it is unusable.
    if (!(peak >= 0.0) || !std::isfinite(peak)) peak = 0.0;
    std::snprintf(text, sizeof text, "%.6f", peak);
    return id3_add_carried_frame(tag, id3_frame_id("TXXX"), encoding, names[1], std::strlen(names[1]), text,
                                 std::strlen(text));
}

void tag_mapping_clear(EncoderParams* h) {
    Id3TagData* tag = id3_tag_of(h);
    if (!tag || !tag->carrying) return;
    // Frames are recognised as carried by the tag code; the ID3v1 fields have no such mark of
    // their own and are undone through carried_v1 below.
    id3_remove_carried(tag);
    const uint32_t bits = tag->carried_v1;
    char* Id3TagData::*const fields[] = { &Id3TagData::title, &Id3TagData::artist, &Id3TagData::album,
                                          &Id3TagData::comment };
    const uint32_t field_bits[] = { ID3_V1_TITLE, ID3_V1_ARTIST, ID3_V1_ALBUM, ID3_V1_COMMENT };
    for (int i = 0; i < 4; i++) {
        if (bits & field_bits[i]) {
            std::free(tag->*fields[i]);
            tag->*fields[i] = nullptr;
        }
    }
    if (bits & ID3_V1_YEAR) tag->year = 0;
    if (bits & ID3_V1_TRACK) tag->track = 0;
    if (bits & ID3_V1_GENRE) tag->genre = ID3_GENRE_NONE;
    tag->carried_v1 = 0;
    // Flags go back to the state begin_carry saved. Resetting carrying then lets the next set save
    // them afresh, and makes a second clear do nothing.
    tag->tag_flags = tag->carry_saved_flags;
    tag->carrying = 0;
}

size_t tag_mapping_render_v2_exact(EncoderParams* h, unsigned char* buffer, size_t size) {
    // Ten bytes is the ID3v2 header alone, the least that can hold a tag.
    if (!buffer || size < 10) return 0;
    const size_t n = id3_render_v2(h, buffer, size);
    // A result above size means the tag did not fit, so the buffer is not to be used.
    if (n == 0 || n > size) return 0;
    std::memset(buffer + n, 0, size - n);
    // The size field does not count the header. It is rewritten to cover the padding as well, with
    // seven bits to a byte: for 2058 bytes the body is 2048, stored as 00 00 10 00.
    const uint32_t body = static_cast<uint32_t>(size - 10);
    buffer[6] = static_cast<unsigned char>((body >> 21) & 0x7F);
    buffer[7] = static_cast<unsigned char>((body >> 14) & 0x7F);
    buffer[8] = static_cast<unsigned char>((body >> 7) & 0x7F);
    buffer[9] = static_cast<unsigned char>(body & 0x7F);
    return size;
}
