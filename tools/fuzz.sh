#!/usr/bin/env bash
# Fuzzes the input readers (WAVE, AIFF/AIFF-C, raw PCM, FLAC, the sample conversion and the
# tags they carry into ID3) with libFuzzer.
# Builds the target with clang, replays every kept input, then fuzzes for a bounded time.
#   tools/fuzz.sh [seconds]      default 60
# A crashing input is written to tests/fuzz/regressions/ and the script fails: fix the fault and
# commit the input, so that every later run (and the test suite) replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS="${1:-60}"
BUILD=build-fuzz
JOBS="${VORN_JOBS:-$(nproc)}"

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON \
  -DVORN_TESTS=OFF -DVORN_BENCH=OFF -DVORN_OPENMP=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target input_fuzz >/dev/null
FUZZER="$BUILD/input_fuzz"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"

# Replay the seeds and every input ever found crashing.
mapfile -t KEPT < <(find tests/fuzz/corpus tests/fuzz/regressions -type f ! -name '.*' | sort)
"$FUZZER" "${KEPT[@]}" 2>&1 | tail -n 1
echo "fuzz: replayed ${#KEPT[@]} kept inputs"

# Fuzz from the seeds; the working corpus lives in the build directory.
WORK="$BUILD/corpus"
mkdir -p "$WORK"
"$FUZZER" "$WORK" tests/fuzz/corpus -max_total_time="$FUZZ_SECONDS" -max_len=65536 -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix=tests/fuzz/regressions/ -print_final_stats=1 2>&1 | tail -n 15
echo "fuzz: no crash in ${FUZZ_SECONDS} s"
