#!/usr/bin/env bash
# Builds the fuzz targets in the sanitizer tree build-asan (clang with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs one of them:  scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET is one of: ini modlist rcon proc buganswer standin-rcon keyvalues webapi query, or "all" to run each in
# turn for SECONDS.
# The seeds in fuzz/corpus/TARGET are read, never written; what the run learns goes to build-asan/corpus/TARGET
# and a crashing input to build-asan/artifacts/TARGET/. Exit status 1 when a target found a fault.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
targets=(ini modlist rcon proc buganswer standin-rcon keyvalues webapi query)
if [[ $# -lt 2 ]]; then
    echo "usage: $0 TARGET SECONDS [libFuzzer options...]   (TARGET: ${targets[*]} or all)" >&2
    exit 2
fi
target=$1
seconds=$2
shift 2
if [[ "$target" == all ]]; then
    selected=("${targets[@]}")
elif [[ " ${targets[*]} " == *" $target "* ]]; then
    selected=("$target")
else
    echo "error: unknown fuzz target '$target' (known: ${targets[*]})" >&2
    exit 2
fi

build="$root/build-asan"
"$root/scripts/build.sh" build-asan --sanitize --target "${selected[@]/#/fuzz-}"

status=0
for name in "${selected[@]}"; do
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
    [[ -f "$root/fuzz/dict/$name.dict" ]] && options+=(-dict="$root/fuzz/dict/$name.dict")
    # The RCon reader reports every bad packet on stderr as the console client does; only the fuzzer's own
    # output is kept.
    [[ "$name" == rcon ]] && options+=(-close_fd_mask=2)
    mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
    echo "== fuzz-$name for ${seconds}s"
    if ! (cd "$build" && "$build/bin/fuzz-$name" "${options[@]}" -artifact_prefix="$build/artifacts/$name/" \
        "$@" "$build/corpus/$name" "$root/fuzz/corpus/$name"); then
        echo "error: fuzz-$name found a fault; the input is in $build/artifacts/$name/" >&2
        status=1
    fi
done
exit $status
