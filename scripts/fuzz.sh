#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and the address, undefined-behaviour and leak
# sanitizers in build-fuzz/, and runs each for a bounded time (QUV_FUZZ_SECONDS, default 60).
# A crash, leak or failed check stops it with the input that caused it (in build-fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
seconds=${QUV_FUZZ_SECONDS:-60}
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUV_FUZZ=ON \
  -DQUV_BUILD_TESTS=OFF -DQUV_BUILD_BENCH=OFF -DQUV_WITH_QT=OFF -DQUV_WERROR=OFF \
  -DCMAKE_C_FLAGS="$san -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="$san -fsanitize=fuzzer-no-link" \
  >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target quvprint_fuzz
# The run's own corpus grows in build-fuzz; the seeds in the source tree stay as they are.
corpus=$top/build-fuzz/corpus/quvprint
mkdir -p "$corpus"
cd build-fuzz
log=$top/build-fuzz/quvprint_fuzz.log
echo "fuzz: quvprint_fuzz for ${seconds}s (log: $log)"
if ./bin/quvprint_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -dict="$top/QuvPrinterLib/fuzz/quvprint.dict" "$corpus" "$top/QuvPrinterLib/fuzz/corpus" >"$log" 2>&1; then
  grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb))' "$log"
else
  tail -n 60 "$log"
  echo "fuzz: quvprint_fuzz failed; the input that caused it is in build-fuzz/" >&2
  exit 1
fi
