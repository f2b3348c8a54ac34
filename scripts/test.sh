#!/usr/bin/env bash
# Sets everything up and runs every test: once in the normal build, once under the sanitizers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Wine and MinGW-w64 are large and optional: TOVRIN_SKIP_WINE=1 leaves them out (the Wine tests then skip).
if [[ "${TOVRIN_SKIP_WINE:-0}" == 1 ]]; then "$root/scripts/setup.sh"; else "$root/scripts/setup.sh" --wine; fi
"$root/scripts/minidump-tools.sh"
"$root/scripts/gamedig.sh"
export QT_QPA_PLATFORM=offscreen
status=0

"$root/scripts/build.sh" build
(cd "$root/build" && ctest --output-on-failure -j"$(nproc)" --timeout 300) || status=1
# The Debian package from the programs just built: linted, installed, two services run, purged.
if [[ "${TOVRIN_SKIP_PACKAGE:-0}" != 1 ]]; then
    "$root/scripts/package-test.sh" || status=1
fi

if [[ "${TOVRIN_SKIP_SANITIZE:-0}" != 1 ]]; then
    "$root/scripts/build.sh" build-asan --sanitize
    (cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j"$(nproc)" --timeout 300) || status=1
fi

# A short run of every fuzz target (clang's libFuzzer) over its seeds and a few seconds of new inputs;
# scripts/fuzz.sh runs one for longer.
if [[ "${TOVRIN_SKIP_FUZZ:-0}" != 1 ]]; then
    "$root/scripts/fuzz.sh" all "${TOVRIN_FUZZ_SECONDS:-5}" || status=1
fi
exit $status
