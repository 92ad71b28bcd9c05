#!/usr/bin/env bash
# Fuzzes the input readers with libFuzzer, one target after the other, each for the same bounded
# time: input_fuzz (WAVE, AIFF/AIFF-C, raw PCM, FLAC, the sample conversion and the tags they
# carry into ID3), mpeg_fuzz (MPEG input, the ID3v2 tag it carries over, the decoder bridge) and
# cue_fuzz (CUE sheets: text encodings, the line check, libcue, the track planner).
# Builds the targets with clang, replays every kept input of a target, then fuzzes it.
#   tools/fuzz.sh [seconds per target]      default 60
# A failing input is written to the target's regressions directory and the script fails: fix the
# fault and commit the input, so that every later run (and the test suite) replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
FUZZ_SECONDS="${1:-60}"
BUILD=build-fuzz
JOBS="${VORN_JOBS:-$(nproc)}"
# target, its seeds, its kept failures
TARGETS=(
  "input_fuzz tests/fuzz/corpus tests/fuzz/regressions"
  "mpeg_fuzz tests/fuzz/mpeg_corpus tests/fuzz/mpeg_regressions"
  "cue_fuzz tests/fuzz/cue_corpus tests/fuzz/cue_regressions"
)

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON \
  -DVORN_TESTS=OFF -DVORN_BENCH=OFF -DVORN_OPENMP=OFF >/dev/null
for t in "${TARGETS[@]}"; do
  read -r name _ _ <<<"$t"
  cmake --build "$BUILD" -j"$JOBS" --target "$name" >/dev/null
done
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"

for t in "${TARGETS[@]}"; do
  read -r name seeds kept <<<"$t"
  FUZZER="$BUILD/$name"
  mkdir -p "$kept"

  # Replay the seeds and every input ever found failing.
  mapfile -t KEPT < <(find "$seeds" "$kept" -type f ! -name '.*' | sort)
  "$FUZZER" "${KEPT[@]}" 2>&1 | tail -n 1
  echo "fuzz: $name replayed ${#KEPT[@]} kept inputs"

  # Fuzz from the seeds; the working corpus lives in the build directory.
  WORK="$BUILD/corpus-$name"
  mkdir -p "$WORK"
  "$FUZZER" "$WORK" "$seeds" -max_total_time="$FUZZ_SECONDS" -max_len=65536 -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="$kept/" -print_final_stats=1 2>&1 | tail -n 15
  echo "fuzz: $name, no failure in ${FUZZ_SECONDS} s"
done
