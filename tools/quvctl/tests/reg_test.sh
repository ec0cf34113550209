#!/usr/bin/env bash
# quvctl reg and quvctl module as scripts rely on them: output formats, exit codes, one-line errors.
set -uo pipefail
quvctl=$1
plugin=${2:-}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export QUV_ROOT=$root
fails=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then echo "FAIL $1: expected [$2] got [$3]"; fails=$((fails+1)); fi
}
fails_with() {  # fails_with NAME EXPECTED_RC ARGS...
  local name=$1 want=$2; shift 2
  local err rc
  err=$("$quvctl" "$@" 2>&1 >/dev/null); rc=$?
  check "$name exit code" "$want" "$rc"
  check "$name message starts with quvctl:" "quvctl:" "${err:0:7}"
  # A refused operation says so in one line; a usage mistake adds the usage line.
  [ "$want" -eq 1 ] && check "$name message is one line" 1 "$(printf '%s\n' "$err" | wc -l)"
}

key='SOFTWARE\QUV\DriverInf\Front Desk'
"$quvctl" reg create --users-write "$key"
"$quvctl" reg set "HKLM\\$key" LINE_CTL --dword 3
"$quvctl" reg set "$key" ERR_ACT --dword 0x11
"$quvctl" reg set "$key" Raw --binary "01 00 00 00"
"$quvctl" reg set "$key" Note --sz "hello there"
check "show one value (any case)" "$(printf 'LINE_CTL\tREG_DWORD\t0x00000003 (3)')" "$("$quvctl" reg show 'software\quv\driverinf\front desk' line_ctl)"
check "show all values, by name" "$(printf 'ERR_ACT\tREG_DWORD\t0x00000011 (17)\nLINE_CTL\tREG_DWORD\t0x00000003 (3)\nNote\tREG_SZ\thello there\nRaw\tREG_BINARY\t01 00 00 00')" \
  "$("$quvctl" reg show "$key")"
check "list the tree" "$(printf 'DriverInf\\\n  Front Desk\\\n    ERR_ACT\tREG_DWORD\t0x00000011 (17)\n    LINE_CTL\tREG_DWORD\t0x00000003 (3)\n    Note\tREG_SZ\thello there\n    Raw\tREG_BINARY\t01 00 00 00')" \
  "$("$quvctl" reg list 'SOFTWARE\QUV')"

fails_with "missing key" 1 reg show 'SOFTWARE\Nowhere'
fails_with "missing value" 1 reg show "$key" NOPE
fails_with "two kinds of data" 2 reg set "$key" X --dword 1 --sz a
fails_with "odd hex" 2 reg set "$key" X --binary 123
fails_with "not hex" 2 reg set "$key" X --binary zz
fails_with "dword too big" 2 reg set "$key" X --dword 0x100000000
fails_with "bad path" 1 reg create 'SOFTWARE\\Double'
"$quvctl" reg delete 'SOFTWARE\QUV'
fails_with "deleted tree" 1 reg list 'SOFTWARE\QUV'
fails_with "delete the root" 2 reg delete HKLM

if [ -n "$plugin" ]; then
  check "module version" "QuvUI" "$("$quvctl" module version "$plugin" | awk -F'\t' '$1=="InternalName"{print $2}')"
  fails_with "no version resource" 1 module version "$quvctl.nope"
fi

[ "$fails" -eq 0 ] && echo "all checks passed"
exit "$fails"
