#!/usr/bin/env bash
# A C program that knows only the public headers draws a picture and prints it in each mode to a
# preview printer; each job is complete and its preview exists.
set -euo pipefail
prog=$1 quvctl=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export QUV_ROOT=$root
"$quvctl" printer add "Picture" --driver "QUV Zentavoro" --port "preview:$root/preview"
for mode in raster lines bits; do
  out=$("$prog" "Picture" "$mode")
  echo "$out"
  job=${out##* job }
  [[ $out == *": 0 job $job" ]] || { echo "FAIL: $mode: $out"; exit 1; }
  [ -s "$root/preview/$job.png" ] || { echo "FAIL: no preview for job $job"; exit 1; }
done
"$quvctl" jobs | awk -F'\t' '$4 != "completed" { print "FAIL: " $0; bad = 1 } END { exit bad }'
