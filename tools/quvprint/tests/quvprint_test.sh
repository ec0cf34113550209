#!/usr/bin/env bash
# quvprint through the library: compile shows exactly the bytes that printing spools; several
# scripts make one job; failures print one clear message, exit non-zero and print nothing.
set -uo pipefail
quvprint=$1 quvctl=$2 examples=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export QUV_ROOT=$root/machine TMPDIR=$root/tmp
mkdir -p "$TMPDIR" "$root/work"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
"$quvctl" printer add "Receipt 1" --driver "QUV Zentavoro" --port "file:$root/port.bin" || exit 1

cd "$examples"
"$quvprint" compile receipt.quv >"$root/compiled.bin" || fail "compile exited $?"
job=$("$quvprint" --printer "Receipt 1" receipt.quv) || fail "printing exited $?"
"$quvctl" job data "$job" >"$root/job.bin"
cmp "$root/compiled.bin" "$root/job.bin" || fail "compile output differs from the job's bytes"
cmp "$root/compiled.bin" "$root/port.bin" || fail "the port did not receive the compiled bytes"
[ -s "$root/compiled.bin" ] || fail "the receipt compiled to nothing"

# Several scripts, standard input among them, make one job in argument order.
cd "$root/work"
printf '"one"' >a.quv
job=$(printf '0D 0A "two"' | "$quvprint" --printer "Receipt 1" a.quv - a.quv) || fail "three scripts exited $?"
[ "$("$quvctl" job data "$job")" = $'one\r\ntwoone' ] || fail "job $job holds [$("$quvctl" job data "$job")]"
[ "$("$quvctl" jobs | wc -l)" = 2 ] || fail "expected two jobs, got: $("$quvctl" jobs)"
[ -z "$(ls -A "$TMPDIR")" ] || fail "temporary files left: $(ls -A "$TMPDIR")"

# A faulty script cancels the whole job: the port gets nothing more.
before=$(stat -c %s "$root/port.bin")
err=$("$quvprint" --printer "Receipt 1" a.quv <(printf '<missing.bin>') 2>&1 >/dev/null)
[ $? -eq 1 ] || fail "a missing include should exit 1"
echo "$err"
[[ $err == *"QUV_ERR_OPEN_FILE (-5)"* && $err == *cancelled* ]] || fail "message was: $err"
[ "$(stat -c %s "$root/port.bin")" = "$before" ] || fail "a cancelled job reached the port"
"$quvctl" jobs | tail -1 | grep -q cancelled || fail "the last job is not cancelled: $("$quvctl" jobs)"

err=$("$quvprint" --printer "Nobody" a.quv 2>&1)
[ $? -eq 1 ] || fail "an unknown printer should exit 1"
[[ $err == *"QUV_ERR_OPEN_PRINTER (-2)"* ]] || fail "message was: $err"

err=$(printf '1B <logo' | "$quvprint" compile - 2>&1 >/dev/null)
[ $? -eq 1 ] || fail "an unclosed include should exit 1"
[[ $err == *"QUV_ERR_INCLUDE_UNCLOSED (-6)"* ]] || fail "message was: $err"

jobs_before=$("$quvctl" jobs | wc -l)
"$quvprint" --printer "Receipt 1" a.quv no-such-file.quv 2>/dev/null
[ $? -eq 1 ] || fail "a missing script file should exit 1"
[ "$("$quvctl" jobs | wc -l)" = "$jobs_before" ] || fail "a missing script file still started a job"
"$quvprint" compile 2>/dev/null
[ $? -eq 2 ] || fail "compile without a file should be a usage error (2)"
"$quvprint" a.quv 2>/dev/null
[ $? -eq 2 ] || fail "printing without --printer should be a usage error (2)"

# Names in the user's character set: the printer's and an include's.
LC_ALL=C.UTF-8 "$quvctl" printer add "$(printf 'Caf\xc3\xa9')" --driver "QUV Zentavoro" --port none
printf '\x07' >"$(printf 'caf\xc3\xa9.bin')"
job=$(LC_ALL=C.UTF-8 "$quvprint" --printer "$(printf 'Caf\xc3\xa9')" <(printf '<caf\xc3\xa9.bin>')) ||
  fail "printing to a printer with a UTF-8 name exited $?"
[ "$("$quvctl" job data "$job" | xxd -p)" = 07 ] || fail "job $job holds $("$quvctl" job data "$job" | xxd -p)"

[ $fails -eq 0 ] && echo "all quvprint checks passed"
exit $fails
