#!/usr/bin/env bash
# Library and downloads pages benchmark, in the real launcher window under Xvfb:
#  - the time to draw the library page with 300 installed games (the registry
#    file written into the sandbox before launch), from the route change to the
#    frame after the 300th tile is in, median of QUILMOR_BENCH_RUNS (default 7)
#    runs after one warm-up;
#  - the web process's share of one core while the downloads page shows 20
#    downloads that each get a progress event every 150 ms, over
#    QUILMOR_BENCH_SECONDS (default 10) seconds, read from /proc.
# Usage: bench/ui_pages.sh BUILD_DIR
set -euo pipefail

build_dir="$(cd "${1:?usage: bench/ui_pages.sh BUILD_DIR}" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export QUILMOR_BUILD_DIR="$build_dir"
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session --config-file="$here/../tests/e2e/session.conf" -- \
  node "$here/ui_pages.mjs"
