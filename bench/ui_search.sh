#!/usr/bin/env bash
# Search page benchmark: time for the real launcher window to draw 500 search
# results, measured in the document with the Performance API through
# WebDriver, against quilmor-devstore serving a 500-game catalogue. Median of
# QUILMOR_BENCH_RUNS (default 7) runs after one warm-up, under Xvfb.
# Usage: bench/ui_search.sh BUILD_DIR
set -euo pipefail

build_dir="$(cd "${1:?usage: bench/ui_search.sh BUILD_DIR}" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export QUILMOR_BUILD_DIR="$build_dir"
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session --config-file="$here/../tests/e2e/session.conf" -- \
  node "$here/ui_search.mjs"
