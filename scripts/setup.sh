#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing. With --wine it also installs
# the optional list for Windows game servers (Wine and the MinGW-w64 cross compiler).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/packages.txt")
[[ "${1:-}" == "--wine" ]] && lists+=("$here/packages-wine.txt")
missing=()
for list in "${lists[@]}"; do
    while read -r pkg; do
        [[ -z "$pkg" || "$pkg" == \#* ]] && continue
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done <"$list"
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root() {
    echo "The packages must be installed as root, for example with:" >&2
    echo "    apt-get install ${missing[*]}" >&2
}

sudo=""
if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "error: missing packages: ${missing[*]}" >&2
        echo "You are not root and sudo is not available." >&2
        as_root
        exit 1
    fi
    sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# A private log of this run: a fixed name could belong to another user or hold an older run's text.
log=$(mktemp "${TMPDIR:-/tmp}/tovrin-apt.XXXXXX")
if ! $sudo apt-get update -qq >"$log" 2>&1 ||
   ! $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >>"$log" 2>&1; then
    echo "error: apt-get could not install: ${missing[*]} (full log: $log)" >&2
    tail -n 20 "$log" >&2
    [[ -n "$sudo" ]] && as_root
    exit 1
fi
rm -f "$log"
