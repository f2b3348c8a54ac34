#!/usr/bin/env bash
# Runs scripts/setup.sh against stand-in dpkg-query, id, sudo and apt-get, and checks what the user is told.
# Usage: SetupScriptTest.sh PATH_TO_SETUP_SH
set -uo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# A copy of the script next to its own package list: one installed package, two missing ones.
mkdir -p "$work/scripts" "$work/tmp"
cp "$setup" "$work/scripts/setup.sh"
printf '# comment\ncmake\nlibfmt-dev\nqt6-base-dev\n' >"$work/scripts/packages.txt"

# Only the tools the script needs, so whether sudo exists is up to each case.
make_bin() {
    local bin=$1 uid=$2 with_sudo=$3 apt_fails=$4
    mkdir -p "$bin"
    for tool in dirname grep mktemp tail rm cat; do
        ln -s "$(command -v $tool)" "$bin/$tool"
    done
    printf '#!/bin/bash\n[[ "${@: -1}" == cmake ]] && echo -n "install ok installed"\nexit 0\n' >"$bin/dpkg-query"
    printf '#!/bin/bash\necho %s\n' "$uid" >"$bin/id"
    if [[ $apt_fails == 1 ]]; then
        printf '#!/bin/bash\necho "E: Unable to locate package qt6-base-dev (this run)"\nexit 100\n' >"$bin/apt-get"
    else
        printf '#!/bin/bash\necho "apt-get $*" >>"%s/apt-calls"\n' "$work" >"$bin/apt-get"
    fi
    if [[ $with_sudo == 1 ]]; then
        printf '#!/bin/bash\necho sudo >>"%s/apt-calls"\nexec "$@"\n' "$work" >"$bin/sudo"
    fi
    chmod +x "$bin"/*
}

run() {
    local bin=$1
    rm -f "$work/apt-calls"
    env -i PATH="$bin" TMPDIR="$work/tmp" HOME="$work" "$BASH" "$work/scripts/setup.sh" >"$work/out" 2>"$work/err"
}

# A log left by an earlier run of another user must never be shown as this run's reason.
echo "stale log of another run" >"$work/tmp/tovrin-apt.log"

# 1. Neither root nor sudo: say so plainly and list the packages.
make_bin "$work/bin-nosudo" 1000 0 0
run "$work/bin-nosudo"
status=$?
[[ $status -ne 0 ]] || fail "no sudo: exit status 0"
grep -q "must be installed as root" "$work/err" || fail "no sudo: root not mentioned: $(cat "$work/err")"
grep -q "apt-get install libfmt-dev qt6-base-dev" "$work/err" || fail "no sudo: packages not listed"
[[ ! -e "$work/apt-calls" ]] || fail "no sudo: apt-get was run"

# 2. apt-get fails: the tail of this run's own log, not an older file.
make_bin "$work/bin-aptfails" 0 0 1
run "$work/bin-aptfails"
status=$?
[[ $status -ne 0 ]] || fail "apt fails: exit status 0"
grep -q "Unable to locate package qt6-base-dev (this run)" "$work/err" || fail "apt fails: own log not shown"
grep -q "stale log" "$work/err" && fail "apt fails: stale log shown"
grep -q "Permission denied" "$work/err" && fail "apt fails: $(cat "$work/err")"
logs=("$work"/tmp/tovrin-apt.??????)
[[ ${#logs[@]} -eq 1 && "$(stat -c %a "${logs[0]}")" == 600 ]] || fail "apt fails: no private log: ${logs[*]}"

# 3. A user with sudo: apt-get runs through sudo, and a successful run leaves no log behind.
rm -f "$work"/tmp/tovrin-apt.??????
make_bin "$work/bin-sudo" 1000 1 0
run "$work/bin-sudo"
status=$?
[[ $status -eq 0 ]] || fail "sudo: exit status $status: $(cat "$work/err")"
grep -q "install -y -qq --no-install-recommends libfmt-dev qt6-base-dev" "$work/apt-calls" ||
    fail "sudo: packages not installed"
[[ "$(grep -c sudo "$work/apt-calls")" -eq 2 ]] || fail "sudo: apt-get not run through sudo"
compgen -G "$work/tmp/tovrin-apt.??????" >/dev/null && fail "sudo: log left behind"

[[ $failures -eq 0 ]] && echo "all setup.sh cases passed"
exit $((failures != 0))
