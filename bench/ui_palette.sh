#!/usr/bin/env bash
# Command palette benchmark: time from Ctrl+K to the display frame that shows
# the palette in the real launcher window, and the palette's opacity in that
# frame, measured in the document through WebDriver against quilmor-devstore.
# Median of QUILMOR_BENCH_RUNS (default 15) runs after one warm-up, under Xvfb.
# Usage: bench/ui_palette.sh BUILD_DIR
set -euo pipefail

build_dir="$(cd "${1:?usage: bench/ui_palette.sh BUILD_DIR}" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export QUILMOR_BUILD_DIR="$build_dir"
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session --config-file="$here/../tests/e2e/session.conf" -- \
  node "$here/ui_palette.mjs"
