#!/usr/bin/env bash
# quvctl publishes a status block the way a port monitor would, and quvprint reads it back
# through the library: the wake-up, the word, a record, the low 8 bits of a record number, the
# usage errors, and nothing left in /dev/shm once the printer is gone.
set -euo pipefail
quvctl=$1 quvprint=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export QUV_ROOT=$root
printer="CLI Status $$"
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_exit() {  # expect_exit CODE command...
  local want=$1; shift
  set +e; "$@" >/dev/null 2>&1; local got=$?; set -e
  [ "$got" = "$want" ] || fail "$* exited $got, expected $want"
}

"$quvctl" printer add "$printer" --driver "QUV Zentavoro" --port "file:$root/port.bin"
expect_exit 1 "$quvctl" status "$printer"

out=$("$quvprint" --printer "$printer" status)
[ "$(echo "$out" | sed -n 1p)" = "$(printf 'status\t0x00000000')" ] || fail "wake-up status: $out"
echo "$out" | sed -n 2p | grep -q 'QUV_INFO (1)' || fail "wake-up result: $out"
[ "$("$quvctl" jobs | cut -f3,4,5)" = "$(printf 'ReConnect\tcompleted\t0')" ] || fail "jobs: $("$quvctl" jobs)"

"$quvctl" status "$printer" --word 0x40
out=$("$quvprint" --printer "$printer" status)
[ "$out" = "$(printf 'status\t0x00000040\nresult\tQUV_OK (0): success')" ] || fail "status: $out"

data=$(printf '%02x' $(seq 1 64))
"$quvctl" status "$printer" --record 11 "$data" --value -2
[ "$("$quvctl" status "$printer" | sed -n 12p)" = "$(printf '11\t%s\t0xfffffffe' "$data")" ] || fail "quvctl record 11"
[ "$("$quvprint" --printer "$printer" info 11)" = "$(printf 'data\t%s\nvalue\t0xfffffffe' "$data")" ] || fail "info 11"
"$quvctl" status "$printer" --record 1 cafe
[ "$("$quvprint" --printer "$printer" info 257)" = "$(printf 'data\tcafe0000\nvalue\t0x00000000')" ] || fail "info 257"
expect_exit 1 "$quvprint" --printer "$printer" info 32

expect_exit 2 "$quvctl" status "$printer" --record 32 00
expect_exit 2 "$quvctl" status "$printer" --record 28 001122
expect_exit 2 "$quvctl" status "$printer" --record 1 xyz
expect_exit 2 "$quvctl" status "$printer" --word lots
expect_exit 2 "$quvctl" status "$printer" --word 1 --remove
expect_exit 2 "$quvctl" status "$printer" --value 1
expect_exit 1 "$quvctl" status "no such printer"

block=$(ls /dev/shm | grep -F "CLI Status $$%002Fmonitor") || fail "no block in /dev/shm"
"$quvctl" status "$printer" --remove
[ ! -e "/dev/shm/$block" ] || fail "--remove left $block"
expect_exit 1 "$quvprint" --printer "$printer" info 1
"$quvctl" status "$printer" --word 0
"$quvctl" printer remove "$printer"
[ ! -e "/dev/shm/$block" ] || fail "printer remove left $block"
"$quvctl" printer add "$printer" --driver "QUV Zentavoro"
"$quvctl" status "$printer" --word 0
expect_exit 2 "$quvctl" status "$printer" --remove-all
"$quvctl" status --remove-all
[ ! -e "/dev/shm/$block" ] || fail "--remove-all left $block"
echo ok
