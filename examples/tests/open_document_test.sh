#!/usr/bin/env bash
# A C program that knows only the public header starts a document twice, ends it, and the
# admin tool sees the job completed under the date's document name.
set -euo pipefail
prog=$1 quvctl=$2
root=$(mktemp -d)
trap '"$quvctl" status --remove-all 2>/dev/null; rm -rf "$root"' EXIT
export QUV_ROOT=$root
"$quvctl" printer add "Receipt 1" --driver "QUV Zentavoro" --port "file:$root/port.bin"
out=$("$prog" "Receipt 1")
echo "$out"
job=$(echo "$out" | sed -n '1s/.*job //p')
[ "$(echo "$out" | sed -n 2p)" = "QuvStartDoc: 1 job $job" ]
line=$("$quvctl" jobs)
echo "$line"
expected=$(printf '%s\tReceipt 1\t%sDOC\tcompleted\t0' "$job" "$(date +%Y%m%d)")
[ "$line" = "$expected" ] || { echo "expected: $expected"; exit 1; }
