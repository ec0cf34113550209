#!/usr/bin/env bash
# Builds the project and prints a demo document to an embedded printer with a file port.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
root=${DEMO_ROOT:-$PWD/out/demo-root}
export QUV_ROOT=$root
quvctl=build/bin/quvctl
mkdir -p "$root"
port="$root/receipt-printer.bin"
"$quvctl" printer remove "Demo Receipt" 2>/dev/null || true
rm -f "$port"
"$quvctl" printer add "Demo Receipt" --driver "QUV Zentavoro" --port "file:$port"
build/bin/open_document "Demo Receipt"
echo "--- jobs"
"$quvctl" jobs --printer "Demo Receipt"
echo "--- what reached the port ($port)"
xxd "$port" || true

echo "--- the serial plug-in's property page for a printer (saved as out/demo-properties.png)"
"$quvctl" printer remove "Demo Serial" 2>/dev/null || true
"$quvctl" printer add "Demo Serial" --driver "QUV Zentavoro"
"$quvctl" reg set 'SOFTWARE\QUV\DriverInf\Demo Serial' LINE_CTL --dword 2
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} build/bin/quv-printer-properties "Demo Serial" \
  --screenshot out/demo-properties.png
"$quvctl" reg list 'SOFTWARE\QUV'
