#!/bin/sh
# Soak run of the default VBR quantizer: every audio file of the shared corpus at -V0, -V2, -V6
# and -V9, with 1 and 4 worker threads. Fails on a non-zero exit status, an internal-error
# message, an empty output, a decoder error, or output that depends on the thread count.
# Usage: tools/vbr_soak.sh [path/to/vorn] [corpus dir]
set -u
here=$(cd "$(dirname "$0")/.." && pwd)
vorn=${1:-$here/build/vorn}
corpus=${2:-$here/../shared/corpus}
[ -x "$vorn" ] || { echo "no vorn binary at $vorn (build first)"; exit 2; }
[ -d "$corpus" ] || { echo "no corpus at $corpus; nothing to do"; exit 0; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
runs=0
for f in "$corpus"/*; do
    case "$f" in
        *.wav|*.WAV|*.aif|*.aiff|*.aifc) extra="" ;;
        *.raw) extra="-r -s 44.1" ;;
        *) continue ;;
    esac
    name=$(basename "$f")
    for q in 0 2 6 9; do
        for t in 1 4; do
            out="$tmp/$name.V$q.t$t.mp3"
            # shellcheck disable=SC2086
            OMP_NUM_THREADS=$t "$vorn" $extra -V$q --quiet "$f" "$out" >"$tmp/log" 2>&1
            status=$?
            runs=$((runs + 1))
            if [ $status -ne 0 ] || grep -q "INTERNAL ERROR" "$tmp/log" || [ ! -s "$out" ]; then
                echo "FAIL: $name -V$q threads=$t (status $status)"; sed 's/^/    /' "$tmp/log"; fail=1; continue
            fi
            if command -v madplay >/dev/null 2>&1 &&
               madplay -o raw:/dev/null "$out" 2>&1 | grep -q "error:"; then
                echo "FAIL: $name -V$q threads=$t: decoder error"; fail=1
            fi
        done
        if ! cmp -s "$tmp/$name.V$q.t1.mp3" "$tmp/$name.V$q.t4.mp3"; then
            echo "FAIL: $name -V$q: output differs between 1 and 4 threads"; fail=1
        fi
        rm -f "$tmp/$name.V$q".t*.mp3
    done
done
echo "vbr soak: $runs encodes, $([ $fail -eq 0 ] && echo ok || echo FAILED)"
exit $fail
