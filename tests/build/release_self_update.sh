#!/usr/bin/env bash
# A release build configured with an update key (a key pair made here by
# minisign) and a feed on loopback checks, verifies and installs a signed
# update of itself, and ignores the environment's feed and key, which only
# builds for testing honour. The program updated is quilmor-cli: the same
# back end and commands as the window, without a display. Its "new version"
# is a small script; the command line cannot restart, so it says the update
# is installed and asks to be started again.
# Usage: release_self_update.sh SOURCE_DIR
set -euo pipefail
src="$1"
work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/www" "$work/app" "$work/data" "$work/library"
minisign -G -W -p "$work/release.pub" -s "$work/release.sec" >/dev/null
minisign -G -W -p "$work/other.pub" -s "$work/other.sec" >/dev/null
key="$(sed -n 2p "$work/release.pub")"

# A static file server on a free loopback port; its first line is the port.
node -e '
  const http = require("http"), fs = require("fs"), path = require("path");
  const root = process.argv[1];
  const server = http.createServer((req, res) => {
    const file = path.join(root, path.basename(new URL(req.url, "http://x").pathname));
    fs.readFile(file, (err, body) => { res.writeHead(err ? 404 : 200); res.end(err ? "" : body); });
  });
  server.listen(0, "127.0.0.1", () => console.log(server.address().port));
' "$work/www" >"$work/port" &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(head -n1 "$work/port")"
[ -n "$port" ] || fail "the feed server did not start"
base="http://127.0.0.1:$port"

tree="$work/build"
# Built once and thrown away: as one file per few sources (a unity build),
# which saves most of the time of parsing the same headers again.
cmake -S "$src" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON -DQUILMOR_TESTS=OFF -DQUILMOR_SHELL=OFF \
  -DQUILMOR_DEVSTORE=OFF -DQUILMOR_BENCH=OFF "-DQUILMOR_UPDATE_PUBKEY=$key" \
  "-DQUILMOR_UPDATE_FEED=$base/latest.json" >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure"; }
cmake --build "$tree" --target quilmor-cli >"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; fail "build"; }
cp "$tree/quilmor-cli" "$work/app/quilmor-cli"
original="$(sha256sum <"$work/app/quilmor-cli")"

publish() { # version package-file signing-key
  minisign -S -s "$work/$3.sec" -m "$2" -x "$2.minisig" -t "quilmor $1" >/dev/null
  cp "$2" "$work/www/quilmor"
  printf '{"version":"%s","notes":"n","pub_date":"2026-12-01T00:00:00Z","platforms":{"linux-x86_64":{"url":"%s","signature":"%s"}}}' \
    "$1" "$base/quilmor" "$(base64 -w0 <"$2.minisig")" >"$work/www/latest.json"
}
cli() {
  # The environment names another feed and key: a release build must not listen.
  env QUILMOR_DATA_DIR="$work/data" QUILMOR_LIBRARY_DIR="$work/library" QUILMOR_API=http://127.0.0.1:9 \
    QUILMOR_UPDATE_FEED=http://127.0.0.1:9/elsewhere.json QUILMOR_UPDATE_PUBKEY="$(sed -n 2p "$work/other.pub")" \
    "$work/app/quilmor-cli" call "$@"
}

printf '#!/bin/sh\necho quilmor 9.9.9\n' >"$work/new"

# Signed with another key: checked, refused, nothing replaced.
publish 9.9.9 "$work/new" other
out="$(cli updater_check)" || fail "updater_check: $out"
case "$out" in *'"version":"9.9.9"'*) ;; *) fail "the configured feed was not read: $out" ;; esac
if out="$(cli updater_download_and_install 2>&1)"; then fail "a package signed by another key was installed"; fi
[ "$(sha256sum <"$work/app/quilmor-cli")" = "$original" ] || fail "a refused update changed the executable"

# Signed with the configured key: installed, the old version kept beside it.
publish 9.9.9 "$work/new" release
if out="$(cli updater_download_and_install 2>&1)"; then :; fi
case "$out" in *"Quilmor 9.9.9 is installed"*) ;; *) fail "install: $out" ;; esac
[ "$("$work/app/quilmor-cli")" = "quilmor 9.9.9" ] || fail "the new version is not in place"
[ "$(sha256sum <"$work/app/quilmor-cli.old")" = "$original" ] || fail "the previous version was not kept"
echo "release self-update: 4 passed, 0 failed"
