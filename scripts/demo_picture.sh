#!/usr/bin/env bash
# The picture part of the demo: a receipt drawn as a picture (logo, text, a grey ramp) is printed to
# an embedded printer whose port is a preview folder, so the printout can be looked at as a PNG.
#
#   demo_picture.sh MACHINE_ROOT QUVCTL QUVPRINT
set -euo pipefail
root=$1 quvctl=$2 quvprint=$3
export QUV_ROOT=$root
work=$root/demo-picture
preview=$root/preview
mkdir -p "$work"

printer="Demo Preview"
"$quvctl" printer remove "$printer" 2>/dev/null || true
"$quvctl" printer add "$printer" --driver "QUV Zentavoro" --port "preview:$preview"

# The receipt, 384 dots wide (a 58 mm roll): netpbm draws it, our printer path prints it.
cat=pamcat
command -v pamcat >/dev/null || cat=pnmcat
pbmtext "QUV" | pnmenlarge 3 > "$work/logo.pbm"
pbmtext -builtin fixed -lspace 4 > "$work/lines.pbm" <<TEXT
QUV Corner Bakery
$(date '+%Y-%m-%d %H:%M')

2 x Rye bread        7.00
1 x Coffee           2.50
-------------------------
TOTAL                9.50

Thank you!
TEXT
# A grey ramp shows where the printer's dot threshold falls.
pgmramp -lr 300 24 > "$work/ramp.pgm"
"$cat" -topbottom -jcenter -white "$work/logo.pbm" "$work/lines.pbm" "$work/ramp.pgm" 2>/dev/null |
  pnmpad -white -width 384 -halign 0.5 2>/dev/null | pnmtopng > "$work/receipt.png" 2>/dev/null

out=$("$quvprint" --printer "$printer" image "$work/receipt.png")
job=${out#job }
echo "--- picture receipt printed as job $job on \"$printer\" (raster lines)"
"$quvctl" jobs --printer "$printer"
echo "--- preview of what the printer would print: $preview/$job.png"
