// Reading an input's ID3v2 tag into the neutral TagSet.
#include "metadata/id3_parse.h"

#include <cstring>
#include <new>

namespace {

constexpr char MUSICBRAINZ_OWNER[] = "http://musicbrainz.org";

uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A 28-bit syncsafe integer; false when a byte has its top bit set.
bool syncsafe(const unsigned char* p, uint32_t* v) {
    // ORing the bytes tests the four top bits at once. 00 00 02 01 passes and gives 2 * 128 + 1 =
    // 257.
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80) return false;
    *v = (uint32_t(p[0]) << 21) | (uint32_t(p[1]) << 14) | (uint32_t(p[2]) << 7) | uint32_t(p[3]);
    return true;
}

// Packs an id in the order be32 reads it, so frame ids can be compared as plain integers, also in
// constant tables.
constexpr uint32_t fid(const char (&id)[5]) {
    return (uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) | (uint32_t(uint8_t(id[2])) << 8) |
           uint32_t(uint8_t(id[3]));
}

constexpr uint32_t fid3(const char (&id)[4]) {
    return (uint32_t(uint8_t(id[0])) << 16) | (uint32_t(uint8_t(id[1])) << 8) | uint32_t(uint8_t(id[2]));
}

// Accepts capitals and digits only. The frame loops stop at anything else, because without a valid
// id the following size cannot be relied on.
bool valid_id(const unsigned char* p, int length = 4) {
    for (int i = 0; i < length; i++)
        if (!((p[i] >= 'A' && p[i] <= 'Z') || (p[i] >= '0' && p[i] <= '9'))) return false;
    return true;
}

// Undoes unsynchronisation: every FF 00 becomes FF.
std::vector<unsigned char> resync(const unsigned char* p, size_t n) {
    std::vector<unsigned char> out;
    out.reserve(n);
    for (size_t i = 0; i < n; i++) {
        out.push_back(p[i]);
        // Skips just the one zero behind an FF, so FF 00 00 becomes FF 00. An FF in the last
        // position is kept.
        if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0) i++;
    }
    return out;
}

// Encodes one code point in one to four bytes: E9 becomes C3 A9. Surrogates must be combined or
// replaced by the caller.
void put_utf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// One string of the given encoding from *pos up to its terminator (or the end of the body), as
// UTF-8; *pos ends behind the terminator.
std::string read_string(const unsigned char* p, size_t n, size_t* pos, int encoding) {
    std::string out;
    size_t i = *pos;
    // Single-byte encodings: 3 is UTF-8 already and is copied unchanged, while each byte of 0
    // (Latin-1) is itself the code point.
    if (encoding == 0 || encoding == 3) {
        while (i < n && p[i] != 0) {
            if (encoding == 3) out += char(p[i]);
            else put_utf8(out, p[i]);
            i++;
        }
        *pos = i < n ? i + 1 : n;
        return out;
    }
    // UTF-16: with a byte-order mark (encoding 1; little-endian when it is missing), or big-endian
    // without one (encoding 2).
    bool little = encoding == 1;
    // The mark is looked for at the start of every string, since a frame with several strings may
    // repeat it before each one.
    if (encoding == 1 && i + 1 < n) {
        if (p[i] == 0xFF && p[i + 1] == 0xFE) {
            i += 2;
        } else if (p[i] == 0xFE && p[i + 1] == 0xFF) {
            little = false;
            i += 2;
        }
    }
    uint32_t high = 0;  // a pending high surrogate
    bool terminated = false;
    for (; i + 1 < n; i += 2) {
        const uint32_t u = little ? p[i] | (uint32_t(p[i + 1]) << 8) : (uint32_t(p[i]) << 8) | p[i + 1];
        if (u == 0) {
            i += 2;
            terminated = true;
            break;
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A surrogate without its partner becomes U+FFFD, which keeps the output valid UTF-8
            // and the rest of the string readable.
            if (high) put_utf8(out, 0xFFFD);
            high = u;
            continue;
        }
        if (u >= 0xDC00 && u <= 0xDFFF) {
            // Joins a pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            put_utf8(out, high ? 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00) : 0xFFFD);
            high = 0;
            continue;
        }
        if (high) put_utf8(out, 0xFFFD);
        high = 0;
        put_utf8(out, u);
    }
    // The string ended while a high surrogate was still waiting for its second half.
    if (high) put_utf8(out, 0xFFFD);
    *pos = terminated ? i : n;  // an odd byte at the end is no character
    return out;
}

// Lowercases the tag's side only, so want must be three lowercase letters.
bool same_language(const unsigned char* l, const char* want) {
    for (int i = 0; i < 3; i++) {
        const unsigned char c = l[i] >= 'A' && l[i] <= 'Z' ? l[i] - 'A' + 'a' : l[i];
        if (c != static_cast<unsigned char>(want[i])) return false;
    }
    return true;
}

// Frames that describe the audio as it was (its length, timing, levels, encoder): the audio is
// encoded anew, so they would be wrong in the output.
bool stale(uint32_t id) {
    static const uint32_t ids[] = { fid("AENC"), fid("ASPI"), fid("ETCO"), fid("EQUA"), fid("EQU2"), fid("MLLT"),
                                    fid("POSS"), fid("SEEK"), fid("SYLT"), fid("SYTC"), fid("RVAD"), fid("RVA2"),
                                    fid("TENC"), fid("TLEN"), fid("TSIZ") };
    for (uint32_t s : ids)
        if (s == id) return true;
    return false;
}

// Carries the state that spans the frames of one tag. Use one per tag, call frame or frame22 for
// each frame in file order, and call finish after the last, because the date may depend on two
// frames.
struct Reader {
    TagSet* out = nullptr;
    Id3ParseNotes* notes = nullptr;
    uint32_t version = 0;
    std::string year, day_month;  // TYER and TDAT, joined into DATE at the end
    bool have_comment = false, have_lyrics = false;

    // Turns the out-of-memory result of the TagSet calls into an exception, so that it leaves the
    // nested handlers at once and id3v2_parse can return -254. Other results are passed back.
    static int check(int r) {
        if (r == -254) throw std::bad_alloc();
        return r;
    }

    void add_text(const char* name, const std::string& value) {
        check(tag_set_add_text(out, name, value.data(), value.size()));
    }

    // Only raw looks at this: frames that are mapped to fields or pictures are understood here, so
    // the request does not concern them.
    bool tag_bound = false;  // the frame asks to be dropped by a writer that does not know it

    // Carries a frame over with its body untouched, labelled with the version whose layout it
    // follows.
    void raw(uint32_t id, const unsigned char* p, size_t n) {
        if (tag_bound) {
            notes->stale++;
            return;
        }
        check(tag_set_add_frame(out, id, version, p, n));
    }

    // Text frames the mapping knows, one field value per value of the frame.
    bool text(uint32_t id, const unsigned char* p, size_t n) {
        static const struct {
            uint32_t id;
            const char* field;
        } fields[] = {
            { fid("TIT2"), "TITLE" },   { fid("TPE1"), "ARTIST" },     { fid("TALB"), "ALBUM" },
            { fid("TPE2"), "ALBUMARTIST" }, { fid("TCOM"), "COMPOSER" }, { fid("TCOP"), "COPYRIGHT" },
            { fid("TCON"), "GENRE" },   { fid("TRCK"), "TRACKNUMBER" }, { fid("TPOS"), "DISCNUMBER" },
            { fid("TDRC"), "DATE" },
        };
        // True means the id was dealt with, not that a field was added, so frame must not pass it
        // on to another handler.
        for (const auto& f : fields) {
            if (f.id != id) continue;
            std::string unused;
            std::vector<std::string> values;
            // A body that cannot be decoded is kept as a raw frame; values is then still empty and
            // the loop below adds nothing.
            if (!id3v2_decode_text(p, n, false, &unused, &values)) raw(id, p, n);
            for (const std::string& v : values) add_text(f.field, v);
            return true;
        }
        // Year and day are only remembered here, as they may come in either order and finish needs
        // both. An unreadable or empty one is dropped, yet still counts as handled.
        if (id == fid("TYER") || id == fid("TDAT")) {
            std::string unused;
            std::vector<std::string> values;
            if (!id3v2_decode_text(p, n, false, &unused, &values) || values.empty()) return true;
            (id == fid("TYER") ? year : day_month) = values[0];
            return true;
        }
        return false;
    }

    // COMM and USLT without description in English are the comment and the lyrics; any other is
    // carried as it is.
    void described_text(uint32_t id, const unsigned char* p, size_t n) {
        // One encoding byte and three language bytes come before the description, which is why pos
        // starts at 4.
        if (n < 4 || p[0] > 3) return raw(id, p, n);
        size_t pos = 4;
        const std::string description = read_string(p, n, &pos, p[0]);
        const bool comm = id == fid("COMM");
        if (comm && description == "iTunSMPB") {
            notes->stale++;  // the gapless figures of the old stream
            return;
        }
        // A reference to the flag of the matching kind: the first plain English comment or lyrics
        // becomes the field, and later ones go through raw instead of adding a second value.
        bool& taken = comm ? have_comment : have_lyrics;
        if (!description.empty() || !same_language(p + 1, "eng") || taken) return raw(id, p, n);
        // pos already stands behind the description's terminator, so this reads the text itself.
        add_text(comm ? "COMMENT" : "LYRICS", read_string(p, n, &pos, p[0]));
        taken = true;
    }

    void picture(const unsigned char* p, size_t n) {
        // The comma with void() lets a void function count and return in one statement.
        if (n < 1 || p[0] > 3) return notes->unreadable++, void();
        size_t pos = 1;
        // The MIME type is read as Latin-1 whatever the frame's encoding byte says; that byte
        // applies to the description.
        const std::string mime = read_string(p, n, &pos, 0);
        // The picture type byte must still follow, otherwise p[pos] below would lie outside the
        // body.
        if (pos >= n) return notes->unreadable++, void();
        const uint32_t type = p[pos++];
        const std::string description = read_string(p, n, &pos, p[0]);
        // What remains behind the description is the image data, handed over without inspection.
        check(tag_set_add_picture(out, type, mime.c_str(), description.c_str(), p + pos, n - pos));
    }

    void ufid(const unsigned char* p, size_t n) {
        size_t pos = 0;
        const std::string owner = read_string(p, n, &pos, 0);
        // Identifiers of other owners stay raw frames. For this one the bytes behind the owner's
        // terminator are the track id.
        if (owner != MUSICBRAINZ_OWNER) return raw(fid("UFID"), p, n);
        add_text("MUSICBRAINZ_TRACKID", std::string(reinterpret_cast<const char*>(p + pos), n - pos));
    }

    // The order matters: stale is asked first so that outdated frames reach neither the mapping
    // nor raw. text does its work inside the condition, which is why its branch is empty.
    void frame(uint32_t id, const unsigned char* p, size_t n) {
        if (stale(id)) {
            notes->stale++;
        } else if (text(id, p, n)) {
        } else if (id == fid("COMM") || id == fid("USLT")) {
            described_text(id, p, n);
        } else if (id == fid("APIC")) {
            picture(p, n);
        } else if (id == fid("UFID")) {
            ufid(p, n);
        } else {
            raw(id, p, n);
        }
    }

    // An ID3v2.2 frame: the mapped ones as their later kin, the others left out and named.
    void frame22(uint32_t id, const unsigned char* p, size_t n) {
        static const struct {
            uint32_t id22, id;
        } kin[] = {
            { fid3("TT2"), fid("TIT2") }, { fid3("TP1"), fid("TPE1") }, { fid3("TAL"), fid("TALB") },
            { fid3("TP2"), fid("TPE2") }, { fid3("TCM"), fid("TCOM") }, { fid3("TCR"), fid("TCOP") },
            { fid3("TCO"), fid("TCON") }, { fid3("TRK"), fid("TRCK") }, { fid3("TPA"), fid("TPOS") },
            { fid3("TYE"), fid("TYER") }, { fid3("TDA"), fid("TDAT") },
        };
        // The result of text can be ignored, because each id on the right-hand side of the table
        // is one that text handles. TT2, for example, arrives there as TIT2.
        for (const auto& k : kin)
            if (k.id22 == id) {
                text(k.id, p, n);
                return;
            }
        static const uint32_t stale22[] = { fid3("CRA"), fid3("ETC"), fid3("EQU"), fid3("MLL"), fid3("SLT"),
                                            fid3("STC"), fid3("RVA"), fid3("TEN"), fid3("TLE"), fid3("TSI") };
        for (uint32_t s : stale22)
            if (s == id) return notes->stale++, void();
        // Bodies of the ID3v2.3 layout go on as ID3v2.3 frames; ID3v2.2 knows encodings 0 and 1 only.
        const bool encoded = id == fid3("COM") || id == fid3("ULT") || id == fid3("TXX");
        // Stricter than described_text, which accepts encodings up to 3; the check also ensures
        // there is an encoding byte to look at.
        if (encoded && (n < 1 || p[0] > 1)) return notes->unreadable++, void();
        if (id == fid3("COM")) return described_text(fid("COMM"), p, n);
        if (id == fid3("ULT")) return described_text(fid("USLT"), p, n);
        if (id == fid3("TXX")) return raw(fid("TXXX"), p, n);
        if (id == fid3("UFI")) return ufid(p, n);
        if (id == fid3("PIC")) return picture22(p, n);
        drop(id);
    }

    // PIC: a three-letter image format in place of APIC's MIME type.
    void picture22(const unsigned char* p, size_t n) {
        // The fixed part is five bytes: encoding, three format letters and the picture type.
        if (n < 5 || p[0] > 1) return notes->unreadable++, void();
        std::string format(reinterpret_cast<const char*>(p + 1), 3);
        for (char& c : format)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        // Cuts the format at an embedded zero, so that padding does not end up inside the MIME
        // string.
        format.resize(std::strlen(format.c_str()));
        // "JPG" becomes image/jpeg and "PNG" becomes image/png. "-->" marks a link in place of
        // image data and is kept as it is.
        const std::string mime = format == "jpg" ? "image/jpeg" : format == "-->" ? format : "image/" + format;
        const uint32_t type = p[4];
        size_t pos = 5;
        const std::string description = read_string(p, n, &pos, p[0]);
        check(tag_set_add_picture(out, type, mime.c_str(), description.c_str(), p + pos, n - pos));
    }

    // Counts every dropped frame but lists each id once. After the list has been closed with "..."
    // only the count goes on.
    void drop(uint32_t id) {
        notes->dropped++;
        const char name[4] = { char(id >> 16), char(id >> 8), char(id), 0 };
        std::string list = notes->dropped_ids;
        if (list.size() >= 3 && list.compare(list.size() - 3, 3, "...") == 0) return;
        // Entries start at 0, 5, 10 and so on, since an id takes three characters and its
        // separator two.
        for (size_t at = 0; at < list.size(); at += 5)  // "ABC, DEF": five characters apart
            if (list.compare(at, 3, name) == 0) return;
        if (!list.empty()) list += ", ";
        // The 3 is this id and the 5 a later ", ..."; the strict comparison leaves the byte for
        // the terminating zero.
        list += list.size() + 3 + 5 < sizeof notes->dropped_ids ? name : "...";  // room kept for "..."
        std::memcpy(notes->dropped_ids, list.c_str(), list.size() + 1);
    }

    // A DATE that is already present, as from TDRC, wins over the older pair. Otherwise the year
    // is used, with the day added when both parts are four digits.
    void finish() {
        if (year.empty() || tag_set_count(out, "DATE") > 0) return;
        std::string date = year;
        const auto digits = [](const std::string& s) {
            for (char c : s)
                if (c < '0' || c > '9') return false;
            return true;
        };
        // TDAT holds day then month, so the halves are swapped: 2004 and 2503 give 2004-03-25.
        // With any other shape the year goes in alone, as it was written.
        if (year.size() == 4 && digits(year) && day_month.size() == 4 && digits(day_month))
            date.append(1, '-').append(day_month, 2, 2).append(1, '-').append(day_month, 0, 2);
        add_text("DATE", date);
    }
};

// ID3v2.2 frames: a three-letter id and a 24-bit size, no flags. Raw frames go on as ID3v2.3.
void read22(const unsigned char* body, size_t n, TagSet* out, Id3ParseNotes* notes) {
    Reader r;
    r.out = out;
    r.notes = notes;
    // Fixed at 3 because the frames passed to raw have bodies that fit the ID3v2.3 layout.
    r.version = 3;
    uint32_t frames = 0;
    size_t pos = 0;
    // pos never passes n, so the unsigned difference cannot wrap; the size check below keeps it
    // that way.
    while (n - pos >= 6) {
        const unsigned char* h = body + pos;
        if (h[0] == 0 || !valid_id(h, 3)) break;
        const uint32_t frame_size = (uint32_t(h[3]) << 16) | (uint32_t(h[4]) << 8) | uint32_t(h[5]);
        if (frame_size > n - pos - 6) break;
        // Moved on before the frame limit is tested, so the continue below goes to the next frame
        // and the excess ones are still counted.
        pos += 6 + size_t(frame_size);
        if (++frames > ID3V2_PARSE_MAX_FRAMES) {
            notes->excess++;
            continue;
        }
        r.frame22((uint32_t(h[0]) << 16) | (uint32_t(h[1]) << 8) | uint32_t(h[2]), h + 6, frame_size);
    }
    r.finish();
}

}  // namespace

// Splits a text body into its values and, when described is set, first takes off a description.
// Returns false for an empty body or an unknown encoding. A body with nothing behind the encoding
// byte succeeds without values, and a final terminator adds no empty value.
bool id3v2_decode_text(const unsigned char* body, size_t size, bool described, std::string* description,
                       std::vector<std::string>* values) {
    if (size < 1 || body[0] > 3) return false;
    const int encoding = body[0];
    size_t pos = 1;
    if (described) *description = read_string(body, size, &pos, encoding);
    while (pos < size) values->push_back(read_string(body, size, &pos, encoding));
    return true;
}

// Returns 0 on success, -1 when the header or extended header is unusable, and -254 when memory
// runs out. Damage further in only ends the frame loop: the frames before it are kept and the
// result is still 0.
int id3v2_parse(const unsigned char* tag, size_t size, TagSet* out, Id3ParseNotes* notes) {
    *notes = Id3ParseNotes{};
    if (!tag || !out || size < 10 || std::memcmp(tag, "ID3", 3) != 0) return -1;
    const uint32_t version = tag[3];
    const unsigned flags = tag[5];
    uint32_t body_size = 0;
    // size is at least 10 by now, so the subtraction cannot wrap. A tag that claims more bytes
    // than were passed in is refused.
    if ((version < 2 || version > 4) || !syncsafe(tag + 6, &body_size) || body_size > size - 10) return -1;
    if (version == 2 && (flags & 0x40)) return -1;  // compressed: no scheme was ever settled for it
    notes->version = version;
    try {
        const unsigned char* body = tag + 10;
        size_t n = body_size;
        std::vector<unsigned char> whole;
        // Up to ID3v2.3 the frame sizes count the restored bytes, so this must come before any
        // frame is read. ID3v2.4 sizes count the stored bytes, so there each frame is restored
        // separately in the loop.
        if (version != 4 && (flags & 0x80)) {  // the whole tag is unsynchronised
            whole = resync(body, n);
            body = whole.data();
            n = whole.size();
        }
        if (version == 2) {
            read22(body, n, out, notes);
            return 0;
        }
        size_t pos = 0;
        if (flags & 0x40) {  // extended header: skipped
            if (n < 4) return -1;
            uint32_t ext = 0;
            if (version == 3) {
                ext = be32(body);
                if (ext > n - 4) return -1;
                // The ID3v2.3 size leaves out its own four bytes and the ID3v2.4 size includes
                // them: a value of 6 puts the first frame at 10 here but at 6 in the other branch.
                pos = 4 + size_t(ext);
            } else {
                if (!syncsafe(body, &ext) || ext < 6 || ext > n) return -1;
                pos = ext;
            }
        }
        Reader r;
        r.out = out;
        r.notes = notes;
        r.version = version;
        uint32_t frames = 0;
        while (n - pos >= 10) {
            const unsigned char* h = body + pos;
            if (h[0] == 0 || !valid_id(h)) break;  // padding, or nothing we can read further
            uint32_t frame_size = 0;
            if (version == 4) {
                if (!syncsafe(h + 4, &frame_size)) break;
            } else {
                frame_size = be32(h + 4);
            }
            if (frame_size > n - pos - 10) break;
            if (++frames > ID3V2_PARSE_MAX_FRAMES) {
                notes->excess++;
                // This branch leaves before the usual advance below, so it has to step over the
                // frame itself.
                pos += 10 + size_t(frame_size);
                continue;
            }
            const uint32_t id = be32(h);
            const unsigned status = h[8], format = h[9];
            const unsigned char* p = h + 10;
            size_t fn = frame_size;
            // Advanced before the flags are examined, so that each continue below lands on the
            // next frame.
            pos += 10 + size_t(frame_size);

            // The two versions keep the same flags at different bits, and ID3v2.3 has no data
            // length or per-frame unsynchronisation, hence the false defaults.
            bool unreadable, audio_bound, grouped, length_given = false, unsync = false;
            if (version == 3) {
                unreadable = (format & 0xC0) != 0;  // compressed, encrypted
                audio_bound = (status & 0x40) != 0;  // to be dropped when the audio changes
                grouped = (format & 0x20) != 0;
            } else {
                unreadable = (format & 0x0C) != 0;
                audio_bound = (status & 0x20) != 0;
                grouped = (format & 0x40) != 0;
                length_given = (format & 0x01) != 0;
                // Either the frame's own flag or the one for the whole tag is enough.
                unsync = (format & 0x02) != 0 || (flags & 0x80) != 0;
            }
            if (unreadable) {
                notes->unreadable++;
                continue;
            }
            if (audio_bound) {
                notes->stale++;
                continue;
            }
            // The header's additions come in the order of their flags: group byte, data length.
            const size_t extra = (grouped ? 1 : 0) + (length_given ? 4 : 0);
            // With both additions present five bytes are needed. They are stepped over, and the
            // stored data length itself is not used.
            if (fn < extra) {
                notes->unreadable++;
                continue;
            }
            p += extra;
            fn -= extra;
            // Declared outside the if because p may point into it until r.frame has returned.
            std::vector<unsigned char> frame_bytes;
            if (unsync) {
                frame_bytes = resync(p, fn);
                p = frame_bytes.data();
                fn = frame_bytes.size();
            }
            // Set again for every frame, so one frame's request does not carry over to the next.
            r.tag_bound = (status & (version == 3 ? 0x80 : 0x40)) != 0;
            r.frame(id, p, fn);
        }
        // Also reached when the loop stopped at padding or a damaged frame, so a year read before
        // that still becomes DATE.
        r.finish();
    } catch (const std::bad_alloc&) {
        return -254;
    }
    return 0;
}
