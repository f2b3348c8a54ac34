#!/usr/bin/env bash
# Configures and builds one tree:  scripts/build.sh BUILD_DIR [--sanitize] [cmake options...] [--target T...]
# --sanitize makes the sanitizer tree: clang with AddressSanitizer and UndefinedBehaviorSanitizer, libFuzzer's
# coverage in every object and the fuzz targets, no window and no benchmarks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1
shift
options=()
targets=()
while [[ $# -gt 0 ]]; do
    case "$1" in
        --sanitize)
            options+=(-DTOVRIN_SANITIZE=ON -DTOVRIN_WITH_QT=OFF -DTOVRIN_BUILD_BENCH=OFF
                      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
        --target)
            shift
            targets+=("$@")
            break ;;
        *) options+=("$1") ;;
    esac
    shift
done
# Ninja when it is there; a tree already made with another generator keeps its own.
if [[ ! -f "$root/$dir/CMakeCache.txt" ]] && command -v ninja >/dev/null; then
    options=(-G Ninja "${options[@]}")
fi
cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${options[@]}" >/dev/null
if [[ ${#targets[@]} -gt 0 ]]; then
    cmake --build "$root/$dir" -j"$(nproc)" --target "${targets[@]}"
else
    cmake --build "$root/$dir" -j"$(nproc)"
fi
