#!/usr/bin/env bash
# The update key is a build option checked when the build is configured: a
# key made here by minisign configures and lands in the generated header; a
# malformed key, a key of small order and text that is no key at all stop
# the configure with a message that names the problem.
# Usage: update_key_configure.sh SOURCE_DIR
set -euo pipefail
src="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

minisign -G -W -p "$work/k.pub" -s "$work/k.sec" >/dev/null
key="$(sed -n 2p "$work/k.pub")"

configure() { # dir key -> status; output in dir.log
  cmake -S "$src" -B "$work/$1" -G Ninja -DQUILMOR_TESTS=OFF -DQUILMOR_SHELL=OFF -DQUILMOR_DEVSTORE=OFF \
    -DQUILMOR_BENCH=OFF "-DQUILMOR_UPDATE_PUBKEY=$2" >"$work/$1.log" 2>&1
}
fail() { echo "FAIL: $*" >&2; exit 1; }

configure good "$key" || { cat "$work/good.log" >&2; fail "a real key did not configure"; }
header="$work/good/generated/os/build_config.hpp"
grep -qF "update_pubkey = \"$key\"" "$header" || fail "the key is not in $header"
grep -qF 'testing_build = false' "$header" || fail "a build not made for testing honours overrides"

# The key compiled in before keys were checked: 60 characters, not a key line.
zero60="RWQ$(printf 'A%.0s' $(seq 1 57))"
# A well-formed key line whose point is the identity: signatures could be forged.
identity="$(printf 'Ed\x01\x02\x03\x04\x05\x06\x07\x08\x01' | cat - <(head -c 31 /dev/zero) | base64 -w0)"
while IFS='|' read -r name value expected; do
  if configure "$name" "$value"; then fail "$name configured"; fi
  # CMake folds long messages over several lines.
  tr -s ' \n' '  ' <"$work/$name.log" | grep -qF "$expected" || { cat "$work/$name.log" >&2; fail "$name: no \"$expected\""; }
done <<EOF2
short|$zero60|is not a usable update key: The public key is not a minisign public key
small-order|$identity|point of small order
quoted|RW"x|is not a minisign key line
EOF2
echo "update key configure checks: 4 passed, 0 failed"
