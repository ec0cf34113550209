#!/usr/bin/env bash
# quvctl's interface as scripts rely on it: output formats, exit codes, one-line errors.
set -uo pipefail
quvctl=$1
root=$(mktemp -d)
trap '"$quvctl" status --remove-all 2>/dev/null; rm -rf "$root"' EXIT
export QUV_ROOT=$root
fails=0
check() {  # check NAME EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then echo "FAIL $1: expected [$2] got [$3]"; fails=$((fails+1)); fi
}
errors_are_one_line() {  # errors_are_one_line NAME EXPECTED_RC ARGS...
  local name=$1 want=$2; shift 2
  local err rc
  err=$("$quvctl" "$@" 2>&1 >/dev/null); rc=$?
  check "$name exit code" "$want" "$rc"
  check "$name message starts with quvctl:" "quvctl:" "${err:0:7}"
}

"$quvctl" printer add "Front Desk" --driver "QUV Zentavoro" --port "file:$root/port.bin"
"$quvctl" --root "$root" printer add Back --port none --driver "QUV Zentavoro USB" --offline
check "printer list" "$(printf 'Front Desk\tQUV Zentavoro\tfile:%s/port.bin\tonline\nBack\tQUV Zentavoro USB\tnone\toffline' "$root")" \
  "$("$quvctl" printer list)"

# Relative file ports are made absolute, so every process delivers to the same file.
(cd "$root" && "$quvctl" printer add Rel --driver d --port file:rel.bin)
check "relative port" "file:$root/rel.bin" "$("$quvctl" printer list | awk -F'\t' '$1=="Rel"{print $3}')"

errors_are_one_line "duplicate (other case)" 1 printer add "front desk" --driver d
errors_are_one_line "missing driver" 2 printer add X
errors_are_one_line "bad port" 2 printer add X --driver d --port lpt1:
errors_are_one_line "unknown option" 2 printer add X --driver d --colour
errors_are_one_line "unknown printer remove" 1 printer remove Nobody
errors_are_one_line "unknown printer set" 1 printer set Nobody --online
errors_are_one_line "both states" 2 printer set Back --online --offline
errors_are_one_line "unknown command" 2 printer rename A B
errors_are_one_line "unknown job" 1 job data 99
errors_are_one_line "bad job id" 2 job data -1
errors_are_one_line "jobs of unknown printer" 1 jobs --printer Nobody
check "nothing changed by the errors" 3 "$("$quvctl" printer list | wc -l)"

"$quvctl" printer set back --online
check "set online (any case)" online "$("$quvctl" printer list | awk -F'\t' '$1=="Back"{print $4}')"
"$quvctl" printer remove Rel
check "removed" 2 "$("$quvctl" printer list | wc -l)"

if [ $fails -eq 0 ]; then echo "quvctl interface: all checks passed"; fi
exit $fails
