#!/bin/sh
# Tovrin writes this script into its base folder as "steamcmd.exe" and runs it with SteamCMD's parameters, one
# parameter a word. It hands them on to the SteamCMD installed on this machine.

find_steamcmd() {
    if command -v steamcmd >/dev/null 2>&1; then
        command -v steamcmd
    elif [ -x /usr/games/steamcmd ]; then
        echo /usr/games/steamcmd
    else
        return 1
    fi
}

if ! steamcmd=$(find_steamcmd); then
    cat >&2 <<'MESSAGE'
SteamCMD is not installed on this machine, so the game server and its mods cannot be installed or updated.
Install it from Debian's non-free section, as root:
    dpkg --add-architecture i386
    apt-get update
    apt-get install steamcmd
(Enable "non-free" in /etc/apt/sources.list first if apt-get cannot find the package.)
Then press Start again.
MESSAGE
    exit 1
fi

# SteamCMD only honours +force_install_dir before +login (otherwise it warns and may download everything again),
# so the folder is taken out here and put in front.
install_dir=
have_dir=0
want_dir=0
for word; do
    shift
    if [ "$want_dir" = 1 ]; then
        install_dir=$word
        have_dir=1
        want_dir=0
    elif [ "$word" = "+force_install_dir" ]; then
        want_dir=1
    else
        set -- "$@" "$word"
    fi
done
if [ "$have_dir" = 1 ]; then
    set -- +force_install_dir "$install_dir" "$@"
fi

# The dedicated server is a Windows program; without this SteamCMD on Linux fetches the Linux depots.
# No exec: the launcher knows SteamCMD runs by this script's process, so it stays until SteamCMD has ended.
echo "Running $steamcmd" >&2
"$steamcmd" +@sSteamCmdForcePlatformType windows "$@"
exit $?
