#!/usr/bin/env python3
"""Makes the manual page vorn.1 from the program's own help texts.

The OPTIONS section is the output of `vorn --longhelp` turned into man markup, PRESETS is
`vorn --preset help`, and the rate table closes the page; the rest comes from the template.
Usage: make_manpage.py --template vorn.1.in --output vorn.1 -- [emulator] path/to/vorn
"""
import argparse
import re
import subprocess
import sys


def run(cmd, *args):
    # --preset help ends the program with a non-zero status on purpose; only the text counts.
    out = subprocess.run(list(cmd) + list(args), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         stdin=subprocess.DEVNULL, check=False).stdout
    text = out.decode("utf-8", errors="replace")
    if not text.strip():
        sys.exit("make_manpage: %s %s printed nothing" % (" ".join(cmd), " ".join(args)))
    return text.expandtabs().splitlines()


def esc(text):
    """Plain text as roff: backslashes and minus signs escaped."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def line_out(text):
    """One output line; a leading dot or quote would be taken for a request."""
    if text.startswith(".") or text.startswith("'"):
        return "\\&" + text
    return text


def drop_banner(lines):
    """The version banner (up to its blank line) heads every text."""
    i = 0
    while i < len(lines) and lines[i].strip():
        i += 1
    return lines[i + 1:]


def indent_of(line):
    return len(line) - len(line.lstrip(" "))


# Option lines are "    -x <arg>" with the description from column 20 on.
DESC_COLUMN = 16
ARG = re.compile(r"^[<\[].*|^\S+[>\]],?$")


def split_entry(body):
    """'-b <bitrate>    set the bitrate' -> ('-b <bitrate>', 'set the bitrate', column).

    The option part ends at the first run of two spaces, or, where a long option part leaves a
    single space, at the word in the description column or the first bare word after an
    argument in brackets."""
    m = re.search(r"\S {2,}(?=\S)", body)
    head, rest = (body[:m.start() + 1], body[m.end():]) if m else (body, "")
    words = [(w.start(), w.group()) for w in re.finditer(r"\S+", head)]
    seen_bracket = False
    for i, (pos, w) in enumerate(words):
        if i > 0 and not w.startswith("-") and not ARG.match(w):
            if seen_bracket or pos == DESC_COLUMN or not words[i - 1][1].startswith("-"):
                text = head[pos:] + (("  " + rest) if rest else "")
                return head[:pos].rstrip(), text.strip(), pos
            # otherwise a bare argument right after its option, as in '-s sfreq'
        seen_bracket = seen_bracket or w.startswith("<") or w.startswith("[")
    return head, rest, (m.end() if m else len(body))


def tag_markup(head):
    parts = []
    for w in head.split(" "):
        trail = "," if w.endswith(",") else ""
        core = w[:-1] if trail else w
        if core.startswith("-"):
            parts.append("\\fB%s\\fR%s" % (esc(core), trail))
        else:
            parts.append("\\fI%s\\fR%s" % (esc(core), trail))
    return " ".join(parts)


def options_section(lines):
    out = []
    i = 0
    prev_blank = True
    n = len(lines)
    while i < n:
        line = lines[i].rstrip()
        if not line.strip():
            prev_blank = True
            i += 1
            continue
        ind = indent_of(line)
        body = line.strip()
        if ind <= 2 and body.endswith(":") and prev_blank and not body.startswith("-"):
            out.append(".SS " + esc(body[:-1]))
            i += 1
            prev_blank = False
            continue
        nxt = lines[i + 1].rstrip() if i + 1 < n else ""
        continues = bool(nxt.strip()) and indent_of(nxt) >= 8
        if ind == 4 and body.startswith("-"):
            head, text, col = split_entry(body)
            if text or continues:
                out.append(".TP")
                out.append(tag_markup(head))
                desc_col = ind + col if text else indent_of(nxt)
                if text:
                    out.append(line_out(esc(text)))
                i += 1
                while i < n and lines[i].strip() and indent_of(lines[i]) >= 8:
                    cont = lines[i].rstrip()
                    extra = max(0, indent_of(cont) - desc_col)
                    out.append(".br")
                    out.append("\\ " * extra + line_out(esc(cont.strip())) if extra else line_out(esc(cont.strip())))
                    i += 1
                prev_blank = False
                continue
        # running text: a filled paragraph up to the next blank line
        out.append(".PP")
        while i < n and lines[i].strip():
            out.append(line_out(esc(lines[i].strip())))
            i += 1
        prev_blank = True
    return out


def paragraphs(lines):
    """Blank-line separated paragraphs: prose is filled, indented prose indented, and lines laid
    out in columns or command lines kept as printed."""
    out = []
    block = []
    for line in lines + [""]:
        if line.strip():
            block.append(line.rstrip())
            continue
        if not block:
            continue
        ind = min(indent_of(l) for l in block)
        laid_out = any(re.search(r"\S {2,}\S", l.strip()) or l.strip().startswith("vorn ") for l in block)
        out.append(".PP")
        if ind:
            out.append(".RS %d" % ind)
        if laid_out:
            out.append(".nf")
            out.extend(line_out(esc(l[ind:])) for l in block)
            out.append(".fi")
        else:
            out.extend(line_out(esc(l.strip())) for l in block)
        if ind:
            out.append(".RE")
        block = []
    return out


def verbatim(lines):
    # Trim blank lines at both ends; keep the layout as printed.
    while lines and not lines[0].strip():
        lines = lines[1:]
    while lines and not lines[-1].strip():
        lines = lines[:-1]
    out = [".PP", ".nf"]
    for line in lines:
        out.append(line_out(esc(line.rstrip())) if line.strip() else "")
    out.append(".fi")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--template", required=True)
    ap.add_argument("--output", required=True)
    ap.add_argument("program", nargs="+")
    a = ap.parse_args()

    longhelp = run(a.program, "--longhelp")
    version = re.search(r"version (\S+)", longhelp[0])
    body = drop_banner(longhelp)
    try:
        start = next(k for k, l in enumerate(body) if l.strip() == "OPTIONS:") + 1
    except StopIteration:
        sys.exit("make_manpage: no OPTIONS: line in the long help")
    end = next((k for k, l in enumerate(body) if l.startswith("MPEG-")), len(body))
    if end < start:
        end = len(body)

    presets = drop_banner(run(a.program, "--preset", "help"))

    with open(a.template, encoding="utf-8") as f:
        page = f.read()
    page = page.replace("@VERSION@", version.group(1) if version else "")
    page = page.replace("@OPTIONS@\n", "\n".join(options_section(body[start:end])) + "\n")
    page = page.replace("@PRESETS@\n", "\n".join(paragraphs(presets)) + "\n")
    page = page.replace("@RATES@\n", "\n".join(verbatim(body[end:])) + "\n")
    with open(a.output, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
