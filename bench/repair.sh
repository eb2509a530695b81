#!/usr/bin/env bash
# Repair benchmark: bytes fetched and time of a repair of 5 damaged files of a
# 1 GiB ZIP game, and verify against sha256sum. Usage: bench/repair.sh
# BUILD_DIR (a release build). QUILMOR_BENCH_SIZE_MIB (default 1024) and
# QUILMOR_BENCH_ROUNDS (default 3) scale it; QUILMOR_BENCH_WORK keeps the
# generated archive between runs (default: ~/.cache/quilmor-bench, shared
# with the install benchmark).
set -euo pipefail

build_dir="${1:?usage: bench/repair.sh BUILD_DIR}"
for tool in sha256sum unzip; do
  command -v "$tool" >/dev/null || { echo "repair: $tool is needed for the comparison" >&2; exit 2; }
done
bin="$build_dir/bench/repair_bench"
if [ ! -x "$bin" ]; then
  cmake --build "$build_dir" --target repair_bench
fi
work="${QUILMOR_BENCH_WORK:-${XDG_CACHE_HOME:-$HOME/.cache}/quilmor-bench}"
exec "$bin" --size-mib "${QUILMOR_BENCH_SIZE_MIB:-1024}" --rounds "${QUILMOR_BENCH_ROUNDS:-3}" --work "$work"
