#!/usr/bin/env bash
# Install pipeline benchmark: our install against curl + openssl + bsdtar + mv
# on the same build, served locally. Usage: bench/install_pipeline.sh BUILD_DIR
# (a release build). QUILMOR_BENCH_SIZE_MIB (default 1024) and
# QUILMOR_BENCH_ROUNDS (default 5) scale it; QUILMOR_BENCH_WORK keeps the
# generated archives between runs (default: ~/.cache/quilmor-bench).
set -euo pipefail

build_dir="${1:?usage: bench/install_pipeline.sh BUILD_DIR}"
for tool in curl openssl bsdtar; do
  command -v "$tool" >/dev/null || { echo "install_pipeline: $tool is needed for the comparison" >&2; exit 2; }
done
bin="$build_dir/bench/install_pipeline_bench"
if [ ! -x "$bin" ]; then
  cmake --build "$build_dir" --target install_pipeline_bench
fi
work="${QUILMOR_BENCH_WORK:-${XDG_CACHE_HOME:-$HOME/.cache}/quilmor-bench}"
exec "$bin" --size-mib "${QUILMOR_BENCH_SIZE_MIB:-1024}" --rounds "${QUILMOR_BENCH_ROUNDS:-5}" --work "$work"
