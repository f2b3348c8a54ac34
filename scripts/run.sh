#!/usr/bin/env bash
# Sets everything up and runs the launcher on a demo installation in build/demo, with stand-ins for SteamCMD and the
# game server, so it works offline. Arguments are passed to the launcher (for example --headless).
set -euo pipefail
# The launcher refuses a base folder that its group may write to, as a umask of 002 would make it.
umask 022
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" build

demo="$root/build/demo"
# A launcher of an earlier run still holds the demo folder: removing the folder under it would leave two
# launchers managing one installation.
if [[ -e "$demo/Tovrin.lock" ]] && ! flock -n "$demo/Tovrin.lock" true 2>/dev/null; then
    echo "A launcher of an earlier demo still runs on $demo; close it (or kill it) first." >&2
    exit 1
fi
# A demo server left running by an earlier run is closed first, so the demo starts from an empty folder.
pkill -TERM -f "^$demo/" 2>/dev/null && sleep 2 || true
rm -rf "$demo"
mkdir -p "$demo"
# The stand-in SteamCMD takes the place of the program the launcher would otherwise write there.
cp "$root/build/bin/standin-steamcmd" "$demo/steamcmd.exe"

# Settings the launcher reads from the game's own INI files: two Workshop mods, a name, start when down. The
# demo server listens on the loopback address only, and its passwords are new at every run.
config="$demo/VorlundDedicatedServer/VorlundSandbox/Saved/Config/WindowsServer"
mkdir -p "$config"
new_password() { head -c 12 /dev/urandom | base64 | tr -d '/+='; }
printf '[OnlineSubsystem]\r\nServerName=Tovrin demo server\r\nTovrinMultihomeEnabled=True\r\nTovrinMultihomeIP=127.0.0.1\r\n' \
    >"$config/Engine.ini"
printf '[ServerSettings]\r\nTovrinModList=1001,1002\r\nTovrinStartIfNotRunningEnabled=True\r\nAdminPassword=%s\r\n' \
    "$(new_password)" >"$config/ServerSettings.ini"
printf '[RconPlugin]\r\nRconEnabled=True\r\nRconPort=25575\r\nRconPassword=%s\r\n' "$(new_password)" >"$config/Game.ini"
chmod 600 "$config"/*.ini

# The diagnostics web service on loopback, which is also the demo's web hook receiver (bodies in $demo/hooks); a
# private engine settings folder points the demo launcher at it. The service ends when the launcher (this
# process, after exec) has ended.
export XDG_CONFIG_HOME="$demo/config"
mkdir -p "$XDG_CONFIG_HOME/Halvex/Nerivane" "$demo/hooks" "$demo/metrics"
"$root/build/bin/standin-webservice" --listen 127.0.0.1:0 --port-file "$demo/webservice.port" --watch-pid $$ \
    --set "hook_store=$demo/hooks" >"$demo/webservice.log" 2>&1 &
for _ in $(seq 50); do [[ -s "$demo/webservice.port" ]] && break; sleep 0.1; done
if [[ -s "$demo/webservice.port" ]]; then
    printf 'WebServiceUrl=http://127.0.0.1:%s\n' "$(cat "$demo/webservice.port")" \
        >"$XDG_CONFIG_HOME/Halvex/Nerivane/settings.ini"
    echo "Diagnostics web service: http://127.0.0.1:$(cat "$demo/webservice.port") (requests in $demo/webservice.log)"
    # The launcher's own settings: every event to a json hook on the stand-in receiver, and a metrics file.
    printf '[Hook demo]\nUrl=http://127.0.0.1:%s/hooks/demo\nKind=json\n\n[Metrics]\nFile=%s\n' \
        "$(cat "$demo/webservice.port")" "$demo/metrics/tovrin.prom" >"$demo/Tovrin.ini"
    chmod 600 "$demo/Tovrin.ini"
    echo "Hook messages: $demo/hooks/demo-*.json; metrics: $demo/metrics/tovrin.prom"
else
    echo "The diagnostics web service did not start (see $demo/webservice.log); network tests will fail." >&2
fi

echo "Demo base folder: $demo (launcher logs in $demo/Logs/, game server log in"
echo "  $demo/VorlundDedicatedServer/VorlundSandbox/Saved/Logs/VorlundSandbox.log)"
# The first start installs the server through the stand-in SteamCMD and launches it, with or without a display.
if [[ " $* " == *" --headless "* || -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    echo "Headless: stop it with 'kill $$' (SIGTERM); the game server keeps running until it is closed."
    exec "$root/build/bin/tovrin" --headless --start -basefolder "$demo" "$@"
fi
exec "$root/build/bin/tovrin" --start -basefolder "$demo" "$@"
