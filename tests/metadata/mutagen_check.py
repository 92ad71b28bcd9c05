"""Prints the ID3 tags of files as mutagen reads them, one line per item, for the tag tests.

Lines: "v2|major.revision|padding", one line per ID3v2 frame in file order, "v1|field=value..."
for the 128-byte tag at the end, "unknown|n" when frames could not be read.
"""
import sys

import mutagen.id3 as id3


# "--lists" shows where one frame holds several values ("a||b"); else they are joined with "/".
SEPARATOR = "/"


def text(values):
    return SEPARATOR.join(str(v) for v in values)


def frame_line(f):
    fid = f.FrameID
    if fid == "TXXX":
        return f"TXXX|{int(f.encoding)}|{f.desc}|{text(f.text)}"
    if fid == "COMM":
        return f"COMM|{int(f.encoding)}|{f.lang}|{f.desc}|{text(f.text)}"
    if fid == "USER":
        return f"USER|{int(f.encoding)}|{f.lang}|{f.text}"
    if fid == "WXXX":
        return f"WXXX|{int(f.encoding)}|{f.desc}|{f.url}"
    if fid == "USLT":
        return f"USLT|{int(f.encoding)}|{f.lang}|{f.desc}|{f.text}"
    if fid == "UFID":
        return f"UFID|{f.owner}|{f.data.decode('latin-1')}"
    if fid == "APIC":
        return f"APIC|{int(f.encoding)}|{f.mime}|{int(f.type)}|{f.desc}|{len(f.data)}|{f.data.hex()}"
    if isinstance(f, id3.UrlFrame):
        return f"{fid}|{f.url}"
    if isinstance(f, id3.TextFrame):
        return f"{fid}|{int(f.encoding)}|{text(f.text)}"
    return f"{fid}|{f!r}"


def dump(path):
    out = []
    with open(path, "rb") as fh:
        data = fh.read()
    if data.startswith(b"ID3"):
        tags = id3.ID3(path, translate=False, load_v1=False)
        out.append(f"v2|{tags.version[1]}.{tags.version[2]}|{tags._padding}")
        for f in tags.values():
            out.append(frame_line(f))
        if tags.unknown_frames:
            out.append(f"unknown|{len(tags.unknown_frames)}")
    if len(data) >= 128 and data[-128:-125] == b"TAG":
        frames = id3.ParseID3v1(data[-128:])
        fields = []
        for key in ("TIT2", "TPE1", "TALB", "TDRC", "COMM", "TRCK", "TCON"):
            if key in frames:
                f = frames[key]
                value = text(f.genres) if key == "TCON" else text(f.text)
                fields.append(f"{key}={value}")
        out.append("v1|" + "|".join(fields))
    return "\n".join(out) + "\n"


if __name__ == "__main__":
    # One block per file, each closed by a line "--".
    paths = sys.argv[1:]
    if paths and paths[0] == "--lists":
        SEPARATOR = "||"
        paths = paths[1:]
    sys.stdout.write("".join(dump(p) + "--\n" for p in paths))
