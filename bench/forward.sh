#!/usr/bin/env bash
# Forwarding benchmark: the round trip of one command through a running
# launcher (quilmor-cli start to exit), against the same command run headless
# with no launcher, side by side: median and 95th percentile of
# QUILMOR_BENCH_RUNS (default 40) runs each. Goal: forwarded <= 1.2 x headless.
# Usage: bench/forward.sh BUILD_DIR (a release build, as ./dev bench makes).
set -euo pipefail

build_dir="$(cd "${1:?usage: bench/forward.sh BUILD_DIR}" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for target in quilmor quilmor-cli; do
  cmake --build "$build_dir" --target "$target" >/dev/null
done
export QUILMOR_BUILD_DIR="$build_dir"
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session --config-file="$here/../tests/e2e/session.conf" -- \
  node "$here/forward.mjs"
