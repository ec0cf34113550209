#!/usr/bin/env bash
# Installs what the machine lacks, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
cd build
ctest --output-on-failure -j"$(nproc)"
# Then the fuzz targets, for a bounded time (QUV_FUZZ_SECONDS, default 60).
cd ..
bash scripts/fuzz.sh
