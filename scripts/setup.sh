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

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get update -qq >/tmp/tovrin-apt.log 2>&1 ||
   ! $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >>/tmp/tovrin-apt.log 2>&1; then
    echo "error: apt-get could not install: ${missing[*]} (see /tmp/tovrin-apt.log)" >&2
    tail -n 20 /tmp/tovrin-apt.log >&2
    exit 1
fi
