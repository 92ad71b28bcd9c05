#!/usr/bin/env bash
# Quick start: install what is missing, build, make a sample and encode it to MP3.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"${VORN_JOBS:-$(nproc)}" --target vorn
mkdir -p build/demo
python3 tools/make_sample.py build/demo/sample.wav
./build/vorn build/demo/sample.wav build/demo/sample.mp3
echo "Encoded build/demo/sample.wav -> $(pwd)/build/demo/sample.mp3"
