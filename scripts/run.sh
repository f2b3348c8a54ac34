#!/usr/bin/env bash
# Sets everything up and runs the launcher.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build
exec "$root/build/bin/tovrin" "$@"
