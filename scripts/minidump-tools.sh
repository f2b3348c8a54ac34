#!/usr/bin/env bash
# Installs the crash-dump tools the tests read minidumps with: Breakpad's minidump_stackwalk and dump_syms
# from the npm package "minidump" (its Linux binaries ship inside the package), into build/minidump-tools.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target="$root/build/minidump-tools"
version=0.26.0
[[ -x "$target/node_modules/minidump/bin/linux-x64/minidump_stackwalk" ]] && exit 0
if ! command -v npm >/dev/null; then
    sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    # A private log: a fixed name in /tmp could be another user's file.
    log=$(mktemp "${TMPDIR:-/tmp}/tovrin-apt.XXXXXX")
    if ! { $sudo apt-get update -qq && $sudo apt-get install -y -qq --no-install-recommends npm; } >"$log" 2>&1; then
        tail -n 20 "$log" >&2
        rm -f "$log"
        echo "warning: npm could not be installed; the minidump tool tests will skip" >&2
        exit 0
    fi
    rm -f "$log"
fi
mkdir -p "$target"
if ! (cd "$target" && timeout 600 npm install --ignore-scripts --no-audit --no-fund --silent "minidump@$version"); then
    echo "warning: npm could not install minidump@$version; the minidump tool tests will skip" >&2
fi
exit 0
