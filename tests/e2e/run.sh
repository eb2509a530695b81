#!/bin/sh
# Runs the end-to-end tests on a virtual display with a private session bus.
# QUILMOR_BUILD_DIR names the build to test (default: build/dev).
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
export QUILMOR_BUILD_DIR="${QUILMOR_BUILD_DIR:-$here/../../build/dev}"
# The screen must hold the 1280x800 main window with room to spare; depth 24
# so that screenshots show the document's colours.
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session --config-file="$here/session.conf" -- \
  node --test --test-concurrency=1 "$here"/tests/*.test.mjs
