#!/usr/bin/env bash
# Cross-builds vorn.exe and the library (static and DLL) for 64-bit Windows with Debian's
# MinGW-w64 compiler, OpenMP through its libgomp, and libmpg123 built for the same target from
# Debian's source package. The result cannot run here; this keeps the Windows side compiling.
#   bash tools/windows-build.sh         -> build-win/vorn.exe, build-win/libvorn.dll, ...
# The cross-built libmpg123 is kept in build-win/mpg123 and reused by later runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$root/build-win
deps=$out/mpg123
jobs=${VORN_JOBS:-$(nproc)}
triple=x86_64-w64-mingw32
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

apt_install() {
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# The cross compiler (and dpkg-source for unpacking the source package).
need=""
command -v $triple-g++-posix >/dev/null 2>&1 || need="$need g++-mingw-w64-x86-64-posix"
command -v dpkg-source >/dev/null 2>&1 || need="$need dpkg-dev"
command -v make >/dev/null 2>&1 || need="$need make"
[ -z "$need" ] || apt_install $need

# libmpg123 for the target.
if [ ! -f "$deps/lib/libmpg123.a" ] || [ ! -f "$deps/lib/pkgconfig/libmpg123.pc" ]; then
    if ! apt-get source --print-uris mpg123 >/dev/null 2>&1; then
        # Source entries for the Debian suites this machine already uses.
        list=/etc/apt/sources.list.d/vorn-deb-src.sources
        tmp=$(mktemp)
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -f "$f" ] || continue
            awk 'BEGIN { RS = ""; ORS = "\n\n" }
                 /(^|\n)Types:[^\n]*deb/ && !/deb-src/ && /URIs:[^\n]*debian/ {
                     sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
        done
        if [ -f /etc/apt/sources.list ]; then
            sed -n 's/^deb \(.*debian.*\)$/deb-src \1/p' /etc/apt/sources.list >>"$tmp"
        fi
        if [ ! -s "$tmp" ]; then
            echo "windows-build: no Debian 'deb' entry found to add a 'deb-src' entry for" >&2
            exit 1
        fi
        $SUDO cp "$tmp" "$list"
        $SUDO chmod 644 "$list"
        rm -f "$tmp"
        $SUDO apt-get update -qq
    fi
    rm -rf "$out/mpg123-src" "$deps"
    mkdir -p "$out/mpg123-src"
    # apt checks every file it fetches against the signed Sources index. The upstream signature
    # (.asc) that the .dsc lists is not always on the mirror, so its absence is no failure and
    # the unpacking skips the signature checks apt has already made.
    (cd "$out/mpg123-src" && apt-get source --download-only mpg123 >"$out/mpg123-fetch.log" 2>&1) || true
    dsc=$(find "$out/mpg123-src" -maxdepth 1 -name 'mpg123_*.dsc' | head -1)
    [ -n "$dsc" ] && ls "$out"/mpg123-src/mpg123_*.orig.tar.* >/dev/null 2>&1 || {
        cat "$out/mpg123-fetch.log" >&2
        echo "windows-build: apt-get source mpg123 failed" >&2
        exit 1
    }
    (cd "$out/mpg123-src" && dpkg-source -x --no-check "$(basename "$dsc")" >>"$out/mpg123-fetch.log" 2>&1)
    src=$(find "$out/mpg123-src" -mindepth 1 -maxdepth 1 -type d -name 'mpg123-*' | head -1)
    [ -n "$src" ] || { echo "windows-build: apt-get source mpg123 gave no source tree" >&2; exit 1; }
    echo "windows-build: building libmpg123 for $triple from $(basename "$src")"
    # Only the decoder library: its own make target, installed by hand (the package's "install"
    # would build the player programs and the output library too).
    (cd "$src" &&
        ./configure --host=$triple --prefix="$deps" --enable-static --disable-shared \
            --disable-modules CC=$triple-gcc-posix >"$out/mpg123-configure.log" 2>&1 &&
        make -j"$jobs" src/libmpg123/libmpg123.la >"$out/mpg123-make.log" 2>&1) || {
        echo "windows-build: libmpg123 did not build; see $out/mpg123-*.log" >&2
        exit 1
    }
    mkdir -p "$deps/lib/pkgconfig" "$deps/include"
    cp "$src/src/libmpg123/.libs/libmpg123.a" "$deps/lib/"
    cp "$src/src/libmpg123/mpg123.h" "$src/src/libmpg123/fmt123.h" "$deps/include/"
    cp "$src/libmpg123.pc" "$deps/lib/pkgconfig/"
fi

cmake -S . -B "$out" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DVORN_WIN_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF -DVORN_BENCH=OFF >/dev/null
cmake --build "$out" -j"$jobs"
for f in vorn.exe libvorn.a libvorn.dll libvorn.dll.a; do
    [ -f "$out/$f" ] || { echo "windows-build: $f was not made" >&2; exit 1; }
done
# Only system DLLs may be imported: the MinGW runtimes are linked in.
for f in vorn.exe libvorn.dll; do
    foreign=$($triple-objdump -p "$out/$f" | sed -n 's/^[[:space:]]*DLL Name: //p' |
        grep -v -i -x -E 'kernel32\.dll|msvcrt\.dll|shlwapi\.dll|user32\.dll|advapi32\.dll|shell32\.dll' || true)
    [ -z "$foreign" ] || { echo "windows-build: $f needs DLLs Windows does not have: $foreign" >&2; exit 1; }
done
echo "windows-build: $out/vorn.exe and $out/libvorn.dll are built ($(file -b "$out/vorn.exe" 2>/dev/null || echo PE))"
