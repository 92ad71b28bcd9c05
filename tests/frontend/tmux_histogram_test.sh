#!/usr/bin/env bash
# The VBR histogram in a real terminal: encodes 20 s of audio in a tmux pane and checks that the
# drawing is redrawn in place (one copy on screen); with standard error on a pipe it is printed
# again below instead. Exits 77 (skipped) when tmux is not installed.
# Usage: tmux_histogram_test.sh path/to/vorn
set -u
vorn=$(realpath "${1:?usage: $0 path/to/vorn}")
command -v tmux >/dev/null 2>&1 || { echo "tmux not installed: skipped"; exit 77; }

work=$(mktemp -d /tmp/vorn_tmux_XXXXXX)
sock="vorn_histogram_$$"
cleanup() {
    tmux -L "$sock" kill-server >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

# 20 s of 44.1 kHz stereo 16-bit noise as raw PCM.
head -c $((44100 * 4 * 20)) /dev/urandom >"$work/in.raw"

# Runs a command line in a fresh 80-column pane and prints the whole pane (with its history)
# once the command has finished.
run_in_pane() {
    tmux -L "$sock" -f /dev/null new-session -d -x 80 -y 40 -s pane \
        "cd '$work' && unset VORNOPT && $1; echo __FINISHED__; sleep 600" || return 1
    for _ in $(seq 1 240); do
        if tmux -L "$sock" capture-pane -p -t pane -S - | grep -q __FINISHED__; then
            tmux -L "$sock" capture-pane -p -t pane -S -
            tmux -L "$sock" kill-server >/dev/null 2>&1
            return 0
        fi
        sleep 0.5
    done
    echo "the encode did not finish in two minutes" >&2
    tmux -L "$sock" kill-server >/dev/null 2>&1
    return 1
}

count() { grep -c -- "$1" <<<"$2"; }
failed=0
expect() {  # what, actual, wanted-test
    if ! eval "[ $2 ]"; then
        echo "FAIL: $1 ($2)"
        failed=1
    fi
}

options="-r -V 4 -b 128 -B 256"
terminal=$(run_in_pane "'$vorn' $options in.raw out.mp3") || exit 1
piped=$(run_in_pane "'$vorn' $options in.raw out2.mp3 2>&1 | cat") || exit 1

expect "terminal: one table header" "$(count '^   kbps ' "$terminal") -eq 1"
expect "terminal: one progress header" "$(count '^    Frame          |' "$terminal") -eq 1"
expect "terminal: one 128 kbps row" "$(count '^128 \[' "$terminal") -eq 1"
expect "terminal: one 256 kbps row" "$(count '^256 \[' "$terminal") -eq 1"
expect "terminal: finished at 100%" "$(count '(100%)|' "$terminal") -eq 1"
expect "pipe: the table printed again" "$(count '^   kbps ' "$piped") -ge 3"
expect "pipe: the rows printed again" "$(count '^128 \[' "$piped") -ge 3"

if [ "$failed" -ne 0 ]; then
    printf '%s\n--- terminal pane ---\n%s\n--- piped pane ---\n%s\n' "histogram check failed" "$terminal" "$piped"
    exit 1
fi
echo "histogram redrawn in place on a terminal, printed below on a pipe"
