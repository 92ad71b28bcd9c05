#!/usr/bin/env bash
# Soak run (not part of the test suite): encodes every file of the shared corpus in every mode
# family, decodes each result with libmpg123 (vorn_mp3check) and checks that it decodes without
# errors, that its frame chain is unbroken and that the decoded length is exactly the input's
# sample count (gapless; within one sample where the output rate differs from the input's).
# Prints a table: one row per file, one column per mode.
#   bash tools/soak.sh                       everything
#   bash tools/soak.sh --modes cbr128,v2 --files 'music_*'
# Environment: VORN_BUILD (build directory, default build), VORN_JOBS (parallel encodes),
# VORN_CORPUS (default: the corpus beside the repository, ../shared/corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
corpus=${VORN_CORPUS:-$root/../shared/corpus}
build=${VORN_BUILD:-$root/build}
jobs=${VORN_JOBS:-4}

# label and options of each mode family
MODES=(
    "cbr32|-b 32"
    "cbr128|-b 128"
    "cbr320|-b 320"
    "v0|-V0"
    "v2|-V2"
    "v6|-V6"
    "v9|-V9"
    "abr96|--abr 96"
    "abr192|--abr 192"
    "old-v4|--vbr-old -V4"
    "q0|-q0"
    "mono|-m m"
    "rs22|--resample 22.05"
    "tags|--tt Soak_Title --ta Soak_Artist"
    "crc|-p"
)

want_modes="" want_files="*"
while [ $# -gt 0 ]; do
    case $1 in
        --modes) want_modes=$2; shift 2 ;;
        --files) want_files=$2; shift 2 ;;
        -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
        *) echo "soak: unknown argument $1" >&2; exit 1 ;;
    esac
done

if [ ! -d "$corpus" ]; then
    echo "soak: no corpus at $corpus; nothing to do"
    exit 0
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$jobs" --target vorn vorn_mp3check >/dev/null

modes=()
for m in "${MODES[@]}"; do
    label=${m%%|*}
    if [ -z "$want_modes" ] || [[ ",$want_modes," == *",$label,"* ]]; then modes+=("$m"); fi
done
files=()
for f in "$corpus"/$want_files; do
    case $f in *.wav|*.aif|*.aiff|*.aifc|*.raw) [ -f "$f" ] && files+=("$f") ;; esac
done
[ ${#modes[@]} -gt 0 ] || { echo "soak: no mode matches $want_modes" >&2; exit 1; }
[ ${#files[@]} -gt 0 ] || { echo "soak: no corpus file matches $want_files" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export VORN_BIN=$build/vorn CHECK_BIN=$build/vorn_mp3check WORK=$work

# The number after NAME= in a line of vorn_mp3check.
field() { local v=${2##*"$1"=}; echo "${v%% *}"; }
export -f field

# One encode and its checks; writes "status detail" to $WORK/<file>.<label>.res
soak_one() {
    local file=$1 label=$2 opts=$3
    local name out res in_samples in_rate line samples rate channels expected info
    name=$(basename "$file")
    out=$WORK/$name.$label.mp3
    res=$WORK/$name.$label.res
    local pre=()
    if [[ $file == *.raw ]]; then
        # -m m would declare raw input mono; -a is the downmix of stereo raw PCM
        pre=(-r -s 44.1)
        [ "$label" != mono ] || opts="-a"
        in_samples=$(( $(stat -c %s "$file") / 4 ))
        in_rate=44100
    else
        line=$("$CHECK_BIN" --pcm "$file") || { echo "PCM cannot count the input" >"$res"; return; }
        in_samples=$(field samples "$line")
        in_rate=$(field rate "$line")
    fi
    local rc=0
    # shellcheck disable=SC2086  # the options are words
    "$VORN_BIN" --quiet "${pre[@]}" $opts "$file" "$out" 2>"$out.log" || rc=$?
    if [ "$rc" -ne 0 ]; then
        echo "ENC exit $rc: $(tail -1 "$out.log")" >"$res"
        return
    fi
    if ! line=$("$CHECK_BIN" "$out" 2>&1); then
        echo "DEC $line" >"$res"
        return
    fi
    samples=$(field samples "$line")
    rate=$(field rate "$line")
    channels=$(field channels "$line")
    info=$(field info "$line")
    expected=$(( (in_samples * rate + in_rate / 2) / in_rate ))
    if [ "$info" -ne 1 ]; then
        # No Info frame: it does not fit frames this small, so the decoder cannot cut delay and
        # padding. The whole input must still be there, plus at most a few frames.
        local spf=1152
        [ "$rate" -ge 32000 ] || spf=576
        if [ "$samples" -lt $((expected - 1)) ] || [ "$samples" -gt $((expected + 4 * spf)) ]; then
            echo "LEN $samples samples decoded (no Info frame), $expected expected" >"$res"
            return
        fi
    elif [ "$rate" -eq "$in_rate" ]; then
        if [ "$samples" -ne "$in_samples" ]; then
            echo "LEN $samples samples decoded, $in_samples went in" >"$res"
            return
        fi
    else
        # resampled: n * out / in, to within one sample
        if [ $(( samples - expected )) -gt 1 ] || [ $(( expected - samples )) -gt 1 ]; then
            echo "LEN $samples samples decoded at $rate Hz, $expected expected from $in_samples at $in_rate Hz" >"$res"
            return
        fi
    fi
    case $label in
        mono) [ "$channels" -eq 1 ] || { echo "CHN $channels channels after -m m" >"$res"; return; } ;;
        tags) [ "$(tail -c 128 "$out" | head -c 3)" = TAG ] || { echo "TAG no ID3v1 tag at the end" >"$res"; return; } ;;
    esac
    if [ "$info" -eq 1 ]; then echo "ok $line" >"$res"; else echo "ok/nt $line" >"$res"; fi
    rm -f "$out" "$out.log"
}
export -f soak_one

start=$(date +%s)
for f in "${files[@]}"; do
    for m in "${modes[@]}"; do
        printf '%s\0%s\0%s\0' "$f" "${m%%|*}" "${m#*|}"
    done
done | xargs -0 -n 3 -P "$jobs" bash -c 'soak_one "$1" "$2" "$3"' _
elapsed=$(( $(date +%s) - start ))

# The table.
printf '%-38s' "file"
for m in "${modes[@]}"; do printf ' %-7s' "${m%%|*}"; done
printf '\n'
fails=0 total=0
declare -A passed
for f in "${files[@]}"; do
    name=$(basename "$f")
    printf '%-38s' "${name:0:38}"
    for m in "${modes[@]}"; do
        label=${m%%|*}
        status=$(cut -d' ' -f1 "$work/$name.$label.res" 2>/dev/null || echo "???")
        total=$((total + 1))
        if [[ $status == ok* ]]; then
            passed[$label]=$(( ${passed[$label]:-0} + 1 ))
        else
            fails=$((fails + 1))
        fi
        printf ' %-7s' "$status"
    done
    printf '\n'
done
printf '%-38s' "passed"
for m in "${modes[@]}"; do printf ' %-7s' "${passed[${m%%|*}]:-0}/${#files[@]}"; done
printf '\n\nsoak: %d of %d encodes passed in %d s (%d files, %d modes)\n' \
    $((total - fails)) "$total" "$elapsed" "${#files[@]}" "${#modes[@]}"
echo "ok/nt: passed without an Info frame (too small for frames at this bitrate), so the"
echo "       length is checked to whole frames instead of to the sample"
if [ "$fails" -gt 0 ]; then
    echo "failures:"
    for f in "${files[@]}"; do
        name=$(basename "$f")
        for m in "${modes[@]}"; do
            label=${m%%|*}
            r=$(cat "$work/$name.$label.res" 2>/dev/null || echo "??? no result")
            [[ $r == ok* ]] || echo "  $name [$label] ${m#*|}: $r"
        done
    done
    exit 1
fi
