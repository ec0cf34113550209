#!/usr/bin/env bash
# The first thing to run: installs what is missing, builds, makes a machine root of its own with
# one printer whose port is a file, prints the example receipt (a command script) through the
# library, and shows the job list and the bytes that reached the port. Safe to run again: the
# demo's machine root (out/demo-root) is made afresh each time.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
bash scripts/build.sh

bin=$top/build/bin
root=$top/out/demo-root
rm -rf "$root"
mkdir -p "$root"
export QUV_ROOT=$root
printer="Demo Receipt"
port=$root/receipt-printer.bin

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

step "A printer with a file port"
"$bin/quvctl" printer add "$printer" --driver "QUV Zentavoro" --port "file:$port"
"$bin/quvctl" printer list

step "The receipt script (examples/receipt.quv) and what it compiles to"
cat examples/receipt.quv
# Includes are taken from the current directory: the script pulls in examples/logo.bin.
cd examples
"$bin/quvprint" compile receipt.quv | xxd -l 64
echo "..."

step "Printing it through the library: quvprint --printer \"$printer\" receipt.quv"
job=$("$bin/quvprint" --printer "$printer" receipt.quv)
echo "job $job"
cd "$top"

step "The job list"
"$bin/quvctl" jobs

step "What reached the port ($port)"
xxd "$port"
if cmp -s "$port" <("$bin/quvctl" job data "$job"); then
  echo "(the port holds exactly the job's $(stat -c %s "$port") bytes)"
else
  echo "demo: the port does not hold the job's bytes" >&2
  exit 1
fi

# ---------------------------------------------------------------------------------------------
# More demos go below this line (for example a picture printed with quvprint image), each as a
# step of its own on the same printer and machine root ($bin, $root, $printer, $port are set).
# ---------------------------------------------------------------------------------------------
bash scripts/demo_picture.sh "$root" "$bin/quvctl" "$bin/quvprint"

step "The serial plug-in's property page for a serial printer (saved as out/demo-properties.png)"
"$bin/quvctl" printer add "Demo Serial" --driver "QUV Zentavoro"
"$bin/quvctl" reg set 'SOFTWARE\QUV\DriverInf\Demo Serial' LINE_CTL --dword 2
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$bin/quv-printer-properties" "Demo Serial" \
  --screenshot "$top/out/demo-properties.png"
"$bin/quvctl" reg list 'SOFTWARE\QUV'
