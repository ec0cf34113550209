#!/usr/bin/env bash
# quvprint image: the stream of each mode for a small picture, transparency printed as paper,
# the preview printer's picture, and the errors a user meets.
set -euo pipefail
quvprint=$1 quvctl=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export QUV_ROOT=$root
fail() { echo "FAIL: $*" >&2; exit 1; }

"$quvctl" printer add "Pic" --driver "QUV Zentavoro" --port "preview:$root/preview"
# 10 x 2, every pixel black.
printf 'P5 10 2 255\n' > "$root/dark.pgm"
head -c 20 /dev/zero >> "$root/dark.pgm"
pnmtopng "$root/dark.pgm" > "$root/dark.png" 2>/dev/null
# The same picture with black made transparent: nothing to print.
pnmtopng -transparent black "$root/dark.pgm" > "$root/clear.png" 2>/dev/null

check() {  # args: expected-hex quvprint-args...
  local expected=$1; shift
  local out job got
  out=$("$quvprint" --printer Pic image "$@")
  job=${out#job }
  got=$("$quvctl" job data "$job" | xxd -p | tr -d '\n')
  [ "$got" = "$expected" ] || fail "quvprint image $*: got $got, expected $expected"
  echo "$job"
}
check 1b62020200ffc0ffc01b4a00 "$root/dark.png" >/dev/null
check 1b62020100ffc01b4a001b62020100ffc01b4a00 "$root/dark.png" --raster-lines >/dev/null
band=1b2a230a00$(printf 'c00000%.0s' $(seq 10))1b4a00
job=$(check "$band" --bit-image "$root/dark.png")
check 1b62020200000000001b4a00 "$root/clear.png" >/dev/null

# The preview printer drew the band: 10 columns, one band high.
[ -f "$root/preview/$job.png" ] || fail "no preview $root/preview/$job.png"
line=$("$quvctl" job render "$job" "$root/again.png")
[ "$line" = "$root/again.png: 10 x 24 dots" ] || fail "job render said: $line"
cmp -s "$root/preview/$job.png" "$root/again.png" || fail "job render differs from the preview"

# Bytes the preview does not understand are listed on standard error, and the picture is still made.
printf '\033@\200' >> "$root/spool/jobs/$job.spl"
msg=$("$quvctl" job render "$job" "$root/odd.png" 2>&1 >/dev/null)
[ "$msg" = "not understood: offset 38, 2 bytes (1B 40): unknown command ESC '@'
not understood: offset 40, 1 byte (80): bytes that are neither text nor a command" ] || fail "job render listed: $msg"
[ -s "$root/odd.png" ] || fail "no picture for a job with odd bytes"

# Errors: exit 2 for usage mistakes, 1 for refusals, with a line that says why.
set +e
"$quvprint" --printer Pic image "$root/dark.png" --raster-lines --bit-image 2>/dev/null; [ $? = 2 ] || fail "both modes accepted"
"$quvprint" image "$root/dark.png" 2>/dev/null; [ $? = 2 ] || fail "no printer accepted"
msg=$("$quvprint" --printer Pic image "$root/missing.png" 2>&1); [ $? = 1 ] || fail "missing file: exit not 1"
[[ $msg == *missing.png* ]] || fail "missing file: $msg"
msg=$("$quvprint" --printer Nobody image "$root/dark.png" 2>&1); [ $? = 1 ] || fail "unknown printer: exit not 1"
[[ $msg == *QUV_ERR_OPEN_PRINTER* ]] || fail "unknown printer: $msg"
msg=$("$quvctl" job render 999 "$root/x.png" 2>&1); [ $? = 1 ] || fail "unknown job: exit not 1"
[[ $msg == *"no job 999"* ]] || fail "unknown job: $msg"
set -e
echo ok
