#!/usr/bin/env bash
# Time from a title set on a station to the player control's report of it,
# on an ICY station of our own and on the local radio's Icecast (/mp3).
#   bench/title-latency.sh [REPETITIONS=9]
# Output: a Markdown table on standard output (copy it into bench/README.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
reps=${1:-9}
build=${DIDIRA_BUILD_DIR:-$root/build}

. "$root/bench/build.sh"
build_bench "$root" "$build" didira_title_bench

work=$(mktemp -d /tmp/didira-titles.XXXXXX)
chmod 755 "$work" # the local server reads its files as user nobody
cleanup() {
    bash "$root/scripts/local-radio.sh" stop "$work/radio" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

ffmpeg -nostdin -loglevel error -f lavfi -i sine=frequency=440:duration=4 -c:a libmp3lame \
    -b:a 128k -write_xing 0 -id3v2_version 0 -f mp3 "$work/loop.mp3"
port=$(bash "$root/scripts/local-radio.sh" start "$work/radio" | tail -n 1)

export DIDIRA_AUDIO_SINK="fakesink sync=true" QT_QPA_PLATFORM=offscreen
row() { # label command...
    local label=$1 out
    shift
    out=$("$@")
    echo "| $label | $(grep -o 'title-ms=[0-9]*' <<<"$out" | cut -d= -f2 | tr '\n' ' ')| $(grep -o 'median-ms=[0-9]*' <<<"$out" | cut -d= -f2) |"
}
echo "| station | title to report (ms), each change | median |"
echo "|---|---|---|"
row own "$build/bench/didira_title_bench" own "$work/loop.mp3" "$reps"
row icecast "$build/bench/didira_title_bench" icecast "http://127.0.0.1:$port/mp3" \
    "http://admin:didira-local@127.0.0.1:$port/admin/metadata?mode=updinfo&mount=/mp3&song=" "$reps"
