#!/bin/sh
# Installs the build into a scratch prefix and uses only what was installed: the program, the
# manual page (its long options must be those of --longhelp) and the library through its header
# and pkg-config file, shared and static.
# Usage: install_test.sh CMAKE BUILD_DIR CC PKG_CONFIG SHARED(0|1) [EXTRA_FLAGS]
set -eu
cmake=$1 build=$2 cc=$3 pkgconfig=$4 shared=$5 extra=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

fail() { echo "install_test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install failed"; }

vorn=$prefix/bin/vorn
pc=$(find "$prefix" -name vorn.pc)
man1=$(find "$prefix" -path '*/man1/vorn.1')
[ -x "$vorn" ] || fail "no bin/vorn"
[ -n "$pc" ] || fail "no vorn.pc"
[ -n "$man1" ] || fail "no man1/vorn.1"
[ -f "$prefix/include/vorn/vorn.h" ] || fail "no include/vorn/vorn.h"
libdir=$(dirname "$(dirname "$pc")")
[ -f "$libdir/libvorn.a" ] || fail "no static library in $libdir"
if [ "$shared" = 1 ]; then
    so=$(find "$libdir" -name 'libvorn.so.*.*' -type f)
    [ -n "$so" ] || fail "no versioned shared library in $libdir"
    soname=$(objdump -p "$so" 2>/dev/null | awk '/SONAME/ {print $2}')
    [ -z "$soname" ] || [ -e "$libdir/$soname" ] || fail "the soname link $soname is missing"
    # It exports the functions of the header, all of them and nothing else.
    grep -o '^[A-Za-z].*[ *]\(enc\|id3\)_[a-z0-9_]*(' "$prefix/include/vorn/vorn.h" |
        sed 's/.*[ *]\([a-z0-9_]*\)($/\1/' | sort -u >"$tmp/header.syms"
    nm -D --defined-only "$so" | awk '$2 == "T" { print $3 }' | sort -u >"$tmp/so.syms"
    [ "$(wc -l <"$tmp/header.syms")" -gt 50 ] || fail "too few functions found in vorn.h"
    if ! cmp -s "$tmp/header.syms" "$tmp/so.syms"; then
        diff "$tmp/header.syms" "$tmp/so.syms" >&2 || true
        fail "libvorn.so exports other functions than vorn.h declares (< header, > library)"
    fi
fi

# The installed program runs.
"$vorn" --version >"$tmp/version.txt" || fail "vorn --version failed"
grep -q '^VORN .*version' "$tmp/version.txt" || fail "unexpected --version output: $(head -1 "$tmp/version.txt")"

# The manual page lists the long options of --longhelp, no more and no fewer.
long_options() { grep -o -- '--[A-Za-z0-9][A-Za-z0-9-]*' | sed 's/-*$//' | sort -u; }
"$vorn" --longhelp | long_options >"$tmp/help.opts"
sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$man1" | long_options >"$tmp/man.opts"
[ "$(wc -l <"$tmp/help.opts")" -gt 50 ] || fail "too few options found in --longhelp"
if ! cmp -s "$tmp/help.opts" "$tmp/man.opts"; then
    diff "$tmp/help.opts" "$tmp/man.opts" >&2 || true
    fail "vorn.1 and --longhelp list different long options (< help, > man)"
fi

# It renders without roff warnings.
if command -v man >/dev/null 2>&1; then
    MANWIDTH=80 man --warnings -l "$man1" >"$tmp/man.txt" 2>"$tmp/man.err" || fail "man -l failed"
    [ ! -s "$tmp/man.err" ] || { cat "$tmp/man.err" >&2; fail "man -l warned"; }
    grep -q 'vorn - MP3 encoder' "$tmp/man.txt" || fail "man -l shows no NAME line"
    grep -q -- '--longhelp' "$tmp/man.txt" || fail "man -l shows no options"
else
    echo "install_test: man is not installed, the page is not rendered"
fi

# A C program built against the installed header and pkg-config file encodes a tone.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$("$pkgconfig" --modversion vorn)" = "$(sed -n 's/^Version: //p' "$pc")" ] || fail "pkg-config cannot read vorn.pc"
mpg=$("$pkgconfig" --cflags --libs libmpg123)
# shellcheck disable=SC2086
if [ "$shared" = 1 ]; then
    "$cc" -std=c99 -Wall -Wextra -Werror $extra "$here/tone.c" -o "$tmp/tone_shared" \
        $("$pkgconfig" --cflags --libs vorn) $mpg -lm -Wl,-rpath,"$libdir" || fail "cannot build against the shared library"
    ldd "$tmp/tone_shared" | grep -q "$libdir/libvorn.so" || fail "tone_shared does not use the installed libvorn.so"
    "$tmp/tone_shared" "$tmp/shared.mp3" || fail "the tone through the shared library failed"
fi
static_libs=$("$pkgconfig" --static --libs vorn | sed 's/-lvorn\( \|$\)//')
"$cc" -std=c99 -Wall -Wextra -Werror $extra "$here/tone.c" -o "$tmp/tone_static" \
    $("$pkgconfig" --cflags vorn) "$libdir/libvorn.a" $static_libs $mpg -lm || fail "cannot build against the static library"
"$tmp/tone_static" "$tmp/static.mp3" || fail "the tone through the static library failed"
echo "install_test: passed"
