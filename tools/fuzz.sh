#!/usr/bin/env bash
# Fuzzes the input readers (WAVE, AIFF/AIFF-C, raw PCM, FLAC, the sample conversion and the
# tags they carry into ID3) with libFuzzer, or with "cue" the CUE sheet reader and track planner.
# Builds the target with clang, replays every kept input, then fuzzes for a bounded time.
#   tools/fuzz.sh [seconds] [input|cue]      default 60 input
# A crashing input is written to the target's regressions/ folder (tests/fuzz/regressions/,
# tests/fuzz/cue/regressions/) and the script fails: fix the fault and commit the input, so that
# every later run (and the test suite) replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS="${1:-60}"
case "${2:-input}" in
    input) TARGET=input_fuzz; KEPT_DIR=tests/fuzz; MAX_LEN=65536 ;;
    cue) TARGET=cue_fuzz; KEPT_DIR=tests/fuzz/cue; MAX_LEN=16384 ;;
    *) echo "fuzz: unknown target '$2' (input or cue)" >&2; exit 2 ;;
esac
BUILD=build-fuzz
JOBS="${VORN_JOBS:-$(nproc)}"

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON \
  -DVORN_TESTS=OFF -DVORN_BENCH=OFF -DVORN_OPENMP=OFF >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target "$TARGET" >/dev/null
FUZZER="$BUILD/$TARGET"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"

# Replay the seeds and every input ever found crashing.
mapfile -t KEPT < <(find "$KEPT_DIR/corpus" "$KEPT_DIR/regressions" -type f ! -name '.*' | sort)
"$FUZZER" "${KEPT[@]}" 2>&1 | tail -n 1
echo "fuzz: replayed ${#KEPT[@]} kept inputs"

# Fuzz from the seeds; the working corpus lives in the build directory.
WORK="$BUILD/corpus-$TARGET"
mkdir -p "$WORK"
"$FUZZER" "$WORK" "$KEPT_DIR/corpus" -max_total_time="$FUZZ_SECONDS" -max_len="$MAX_LEN" -timeout=10 \
  -rss_limit_mb=2048 -artifact_prefix="$KEPT_DIR/regressions/" -print_final_stats=1 2>&1 | tail -n 15
echo "fuzz: no crash in ${FUZZ_SECONDS} s"
