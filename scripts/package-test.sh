#!/usr/bin/env bash
# The package's test: builds it from the build tree's programs, runs lintian on it, installs it on this
# machine, runs two service instances (through systemd where it runs, else the units' command lines by
# hand), and purges it again. Changes /usr and /var/lib/tovrin: for the test machine only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
fail() { echo "package test: $*" >&2; exit 1; }

deb=$("$root/scripts/package.sh" | tail -n 1)
version=$(dpkg-deb -f "$deb" Version)
lintian --fail-on error,warning "$deb" || fail "lintian found errors or warnings in $deb"

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get purge -y -qq tovrin >/dev/null 2>&1 || true
$sudo apt-get install -y -qq --no-install-recommends "$deb" >/dev/null || fail "apt-get could not install $deb"
files=$(dpkg-query -L tovrin)
[[ "$(tovrin --version)" == "tovrin $version" ]] || fail "tovrin --version printed '$(tovrin --version)'"
man -w tovrin >/dev/null ||
    fail "man -w tovrin found no manual page (does a path-exclude in /etc/dpkg/dpkg.cfg.d/ drop /usr/share/man?)"
for name in alpha beta; do
    systemd-analyze verify "tovrin@$name.service" || fail "systemd-analyze rejects tovrin@$name.service"
done
# The installed program's installation is in the home folder unless one is named.
home=$(mktemp -d)
said=$(HOME="$home" tovrin ctl status 2>&1 || true)
[[ "$said" == "No launcher runs for the installation in $home/Tovrin/" ]] ||
    fail "tovrin ctl without -basefolder looked elsewhere than ~/Tovrin/: $said"
rm -rf "$home"
# The program finds its window module in /usr/lib/tovrin: the window opens (offscreen) and the launcher runs.
window_base=$(mktemp -d)
QT_QPA_PLATFORM=offscreen tovrin -basefolder "$window_base" >"$window_base.out" 2>&1 &
window=$!
for _ in $(seq 1 100); do
    [[ -S "$window_base/Tovrin.sock" ]] || ! kill -0 "$window" 2>/dev/null && break
    sleep 0.2
done
opened=0
[[ -S "$window_base/Tovrin.sock" ]] && opened=1
kill -TERM "$window" 2>/dev/null || true
wait "$window" || true
[[ $opened == 1 ]] || fail "the installed program did not open its window: $(cat "$window_base.out")"
rm -rf "$window_base" "$window_base.out"

names=(alpha beta)
if [[ -d /run/systemd/system ]]; then
    $sudo systemctl start "${names[@]/#/tovrin@}"
    stop_instances() { $sudo systemctl stop "${names[@]/#/tovrin@}"; }
else
    # As the unit runs it: its user, its folder (StateDirectory), its command line.
    pids=()
    for name in "${names[@]}"; do
        $sudo install -d -m 0750 -o tovrin -g tovrin "/var/lib/tovrin/$name"
        command=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/tovrin@.service | sed "s/%i/$name/g")
        environment=$(sed -n 's/^Environment=//p' /lib/systemd/system/tovrin@.service | sed "s/%i/$name/g")
        # shellcheck disable=SC2086
        $sudo runuser -u tovrin -- env -i PATH=/usr/bin:/bin $environment $command >/dev/null 2>&1 &
        pids+=($!)
    done
    stop_instances() { $sudo kill -TERM "${pids[@]}" 2>/dev/null; wait "${pids[@]}" 2>/dev/null || true; }
fi
# Both launchers answer within a few seconds of their start.
for _ in $(seq 1 100); do
    status=$($sudo tovrin ctl --all status --json 2>/dev/null || true)
    [[ $(grep -o '"launcher":true' <<<"$status" | wc -l) -eq 2 ]] && break
    sleep 0.2
done
[[ $(grep -o '"launcher":true' <<<"$status" | wc -l) -eq 2 ]] || {
    stop_instances
    fail "two launchers were expected under /var/lib/tovrin; tovrin ctl --all status --json said: $status"
}
$sudo tovrin ctl --all status
stop_instances

$sudo apt-get purge -y -qq tovrin >/dev/null || fail "apt-get could not purge tovrin"
while read -r path; do
    [[ "$path" == /usr/* && ( -f "$path" || -L "$path" ) ]] && fail "$path is left after the purge"
done <<<"$files"
[[ ! -e /usr/lib/tovrin ]] || fail "/usr/lib/tovrin is left after the purge"
for name in "${names[@]}"; do
    [[ -d "/var/lib/tovrin/$name" ]] || fail "the base folder /var/lib/tovrin/$name went with the purge"
done
echo "package test: $deb built, lint-free, installed, ran two instances and purged"
