#!/usr/bin/env bash
# Startup benchmark: time from process start to the document's first
# contentful paint, and the proportional memory (PSS) of the whole process
# tree once idle, for quilmor and for a minimal WebKitGTK window showing a
# static page (default settings, and for reference painted on the CPU as quilmor
# paints). quilmor runs twice: with no store answering (as the goals are set), and with
# quilmor-devstore answering, for the time from launch to the store page's first game card.
# Median of QUILMOR_BENCH_RUNS (default 5) runs each, under Xvfb.
# Usage: bench/startup.sh BUILD_DIR (a release build, as ./dev bench makes).
set -euo pipefail

build_dir="$(cd "${1:?usage: bench/startup.sh BUILD_DIR}" && pwd)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for target in quilmor quilmor-devstore startup-minimal-webkit; do
  cmake --build "$build_dir" --target "$target" >/dev/null
done
export QUILMOR_BUILD_DIR="$build_dir"
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session --config-file="$here/../tests/e2e/session.conf" -- \
  node "$here/startup.mjs" "$build_dir"
