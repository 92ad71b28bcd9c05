#!/usr/bin/env bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"${VORN_JOBS:-$(nproc)}"
ctest --test-dir build --output-on-failure -j"${VORN_JOBS:-$(nproc)}"
