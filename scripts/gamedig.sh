#!/usr/bin/env bash
# Installs gamedig, the game-server query tool from npm, into build/gamedig: the tests check with it that the
# stand-in server answers Valve's server query as real query clients understand it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target="$root/build/gamedig"
version=5.3.3
[[ -x "$target/node_modules/.bin/gamedig" ]] && exit 0
if ! command -v npm >/dev/null; then
    echo "warning: npm is missing (scripts/minidump-tools.sh installs it); the gamedig tests will skip" >&2
    exit 0
fi
mkdir -p "$target"
if ! (cd "$target" && timeout 600 npm install --no-audit --no-fund --silent "gamedig@$version"); then
    echo "warning: npm could not install gamedig@$version; the gamedig tests will skip" >&2
fi
exit 0
