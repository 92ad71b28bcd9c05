#!/usr/bin/env bash
# Batch throughput: encodes 24 generated 20-second stereo files with --jobs 1 and with more
# jobs, and prints files/s, x realtime and the speed-up over one job.
# Usage: tools/batch_bench.sh [path/to/vorn] [job counts...]   (default: build/vorn; 1 2 4 8 and
# the number of online processors). Extra vorn options can be given in VORN_BENCH_OPTIONS.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
vorn=$(realpath "${1:-$root/build/vorn}")
shift || true
cores=$(nproc)
jobs_list=("$@")
[ ${#jobs_list[@]} -gt 0 ] || jobs_list=($(printf '%s\n' 1 2 4 8 "$cores" | awk -v c="$cores" '$1 <= c' | sort -nu))
files=24
seconds=20

work=$(mktemp -d /tmp/vorn_batch_bench_XXXXXX)
trap 'rm -rf "$work"' EXIT

# 24 different 20 s pieces cut from one generated signal: chords, a slow envelope and noise.
python3 - "$work/in" "$files" "$seconds" <<'PY'
import array, math, os, random, struct, sys
out, files, secs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rate = 44100
os.makedirs(out, exist_ok=True)
random.seed(7)
total = rate * (secs + files)  # each file starts one second later
two_pi = 2 * math.pi
pcm = array.array('h', bytes(4 * total))
for n in range(total):
    t = n / rate
    env = 0.5 + 0.5 * math.sin(two_pi * 0.3 * t)
    l = 0.25 * math.sin(two_pi * 220 * t) + 0.15 * env * math.sin(two_pi * 330 * t) + 0.03 * (random.random() - 0.5)
    r = 0.25 * math.sin(two_pi * 277.18 * t) + 0.12 * env * math.sin(two_pi * 415.3 * t) + 0.03 * (random.random() - 0.5)
    pcm[2 * n] = int(l * 32767)
    pcm[2 * n + 1] = int(r * 32767)
if sys.byteorder != 'little':
    pcm.byteswap()
for i in range(files):
    part = pcm[2 * rate * i: 2 * rate * (i + secs)].tobytes()
    with open(os.path.join(out, 'track%02d.wav' % (i + 1)), 'wb') as f:
        f.write(b'RIFF' + struct.pack('<I', 36 + len(part)) + b'WAVE')
        f.write(b'fmt ' + struct.pack('<IHHIIHH', 16, 1, 2, rate, rate * 4, 4, 16))
        f.write(b'data' + struct.pack('<I', len(part)) + part)
PY

audio=$((files * seconds))
printf 'batch of %d files, %d s of audio each, on %d online processors (%s)\n' "$files" "$seconds" "$cores" "$vorn"
printf '%6s %10s %9s %12s %9s %10s %8s\n' jobs 'wall s' 'files/s' 'x realtime' speed-up 'peak MiB' 'CPU s'
# Peak memory and processor time of the whole process through GNU time when it is there. On a
# machine shared with other work the wall time shows the cores that were free; a CPU time that
# stays flat as the jobs grow shows that the jobs themselves do not slow each other down.
timer=()
[ -x /usr/bin/time ] && timer=(/usr/bin/time -f '%M %U %S' -o "$work/rss")
base=""
for j in "${jobs_list[@]}"; do
    rm -rf "$work/out"
    echo '0 0 0' >"$work/rss"
    start=$(date +%s.%N)
    # shellcheck disable=SC2086
    "${timer[@]}" "$vorn" --batch --quiet ${VORN_BENCH_OPTIONS:-} --jobs "$j" --out-dir "$work/out" "$work/in" 2>/dev/null
    end=$(date +%s.%N)
    wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    [ -n "$base" ] || base=$wall
    read -r rss user sys < <(tail -1 "$work/rss")
    awk -v j="$j" -v w="$wall" -v f="$files" -v a="$audio" -v b="$base" -v m="$rss" -v c="$user" -v s="$sys" \
        'BEGIN { printf "%6d %10.2f %9.2f %12.1f %8.2fx %10.1f %8.1f\n", j, w, f / w, a / w, b / w, m / 1024, c + s }'
done
