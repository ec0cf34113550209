#!/usr/bin/env bash
# Installs what the machine lacks, builds everything, runs the fuzz targets for a bounded time
# (QUV_FUZZ_SECONDS, default 60) and then every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUV_WITH_QT=ON >/dev/null
cmake --build build -j"$(nproc)"
bash scripts/fuzz.sh
cd build
ctest --output-on-failure -j"$(nproc)"
