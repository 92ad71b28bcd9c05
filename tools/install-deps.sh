#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (as root, or through sudo).
set -euo pipefail
# One package a line, so that additions merge cleanly.
PKGS="
build-essential
cmake
pkg-config
libmpg123-dev
libcue-dev
libflac-dev
flac
libgtest-dev
libbenchmark-dev
clang
python3
python3-mutagen
madplay
parallel
"
missing=""
for p in $PKGS; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
