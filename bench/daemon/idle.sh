#!/usr/bin/env bash
# What an idle headless launcher costs: runs `tovrin --headless` on a fresh stand-in installation, waits until
# the server runs, then watches the launcher for a while and prints its resident memory, its CPU use and how
# often its threads wake up (voluntary context switches of all its threads).
#
#   bench/daemon/idle.sh [--duration SECONDS] [--build DIR] [--strace SECONDS] [--quiet PROCESSES]
#                        [--crowd PROCESSES] [--metrics]
#
# --duration  how long to watch once the server runs (default 60)
# --build     the build folder with bin/tovrin and the stand-ins (default: build beside this script's repository)
# --strace    also count the launcher's system calls for this many seconds afterwards (needs strace)
# --quiet     run in a PID namespace of its own (root, or unprivileged user namespaces) with this many extra idle
#             processes: a server machine where nothing else starts processes, whatever else runs on this one
# --crowd     a busy host instead: this many more waiting processes and one short process every 200 ms
#             (bench-crowd)
# --metrics   with a metrics file set in Tovrin.ini (written at least every 15 s while the server runs)
# Goals: resident memory at most 10 MB, CPU at most 0.1% of a core.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
duration=60
build="$root/build"
strace_seconds=0
quiet=""
crowd=0
metrics=0
while [[ $# -gt 0 ]]; do
    case "$1" in
    --duration) duration=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --strace) strace_seconds=$2; shift 2 ;;
    --quiet) quiet=$2; shift 2 ;;
    --crowd) crowd=$2; shift 2 ;;
    --metrics) metrics=1; shift ;;
    *) echo "usage: $0 [--duration SECONDS] [--build DIR] [--strace SECONDS] [--quiet PROCESSES] [--crowd PROCESSES] [--metrics]" >&2; exit 2 ;;
    esac
done
if [[ -n "$quiet" && -z "${TOVRIN_IDLE_QUIET:-}" ]]; then
    flags=(--pid --fork --mount-proc)
    [[ $(id -u) -eq 0 ]] || flags=(--user --map-root-user "${flags[@]}")
    exec unshare "${flags[@]}" env TOVRIN_IDLE_QUIET="$quiet" bash "$0" --duration "$duration" --build "$build" \
        --strace "$strace_seconds" --crowd "$crowd" $([[ $metrics -eq 0 ]] || echo --metrics)
fi
bin="$build/bin"
programs=(tovrin standin-install)
[[ $crowd -eq 0 ]] || programs+=(bench-crowd)
for program in "${programs[@]}"; do
    [[ -x "$bin/$program" ]] || { echo "missing $bin/$program (build it first)" >&2; exit 2; }
done

base=$(mktemp -d /tmp/tovrin-idle.XXXXXX)
server_root="$base/VorlundDedicatedServer"
server_exe="$server_root/VorlundSandbox/Binaries/Win64/VorlundSandboxServer-Win64-Test.exe"
launcher_pid=""
crowd_pid=""

server_pid() {
    local exe
    for exe in /proc/[0-9]*/exe; do
        if [[ "$(readlink "$exe" 2>/dev/null)" == "$server_exe" ]]; then
            exe=${exe#/proc/}
            echo "${exe%/exe}"
            return
        fi
    done
}

clean_up() {
    # The crowd first: the search for the server below looks at every process.
    if [[ -n "$crowd_pid" ]]; then
        kill -TERM "$crowd_pid" 2>/dev/null || true
        wait "$crowd_pid" 2>/dev/null || true
    fi
    if [[ -n "$launcher_pid" ]] && kill -0 "$launcher_pid" 2>/dev/null; then
        kill -TERM "$launcher_pid" 2>/dev/null || true
        wait "$launcher_pid" 2>/dev/null || true
    fi
    # The server runs detached from the launcher: close it by its own pid.
    local pid
    pid=$(server_pid)
    if [[ -n "$pid" ]]; then
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    fi
    [[ ${#extra_pids[@]} -eq 0 ]] || kill "${extra_pids[@]}" 2>/dev/null || true
    rm -rf "$base"
}
trap clean_up EXIT

"$bin/standin-install" "$server_root" >/dev/null
extra_pids=()
for _ in $(seq "${TOVRIN_IDLE_QUIET:-0}"); do
    sleep 100000 &
    extra_pids+=($!)
done
if [[ $crowd -gt 0 ]]; then
    "$bin/bench-crowd" --processes "$crowd" --churn 200 >"$base/crowd.out" 2>&1 &
    crowd_pid=$!
    for _ in $(seq 600); do
        grep -q "^ready" "$base/crowd.out" 2>/dev/null && break
        sleep 0.1
    done
    echo "crowd:            $(cat "$base/crowd.out")"
fi
# Loopback ports that are probably free; the server says so in its log when they are not.
game_port=$((20000 + (RANDOM % 20000) * 2))
query_port=$((game_port + 2))
config="$server_root/VorlundSandbox/Saved/Config/WindowsServer"
mkdir -p "$config"
printf '[URL]\r\nPort=%s\r\n\r\n[OnlineSubsystem]\r\nServerName=Idle benchmark\r\nTovrinMultihomeEnabled=True\r\nTovrinMultihomeIP=127.0.0.1\r\n\r\n[OnlineSubsystemSteam]\r\nGameServerQueryPort=%s\r\n' \
    "$game_port" "$query_port" >"$config/Engine.ini"
printf '[ServerSettings]\r\nTovrinSteamCMDDisabled=True\r\nTovrinStartIfNotRunningEnabled=True\r\n' >"$config/ServerSettings.ini"
printf '[/Script/Engine.GameSession]\r\nMaxPlayers=20\r\n' >"$config/Game.ini"
if [[ $metrics -eq 1 ]]; then
    mkdir -p "$base/metrics"
    printf '[Metrics]\nFile=%s\n' "$base/metrics/tovrin.prom" >"$base/Tovrin.ini"
    chmod 600 "$base/Tovrin.ini"
fi

# A clean environment: no display, no engine settings of the user's.
env -i PATH=/usr/bin:/bin HOME="$base" XDG_CONFIG_HOME="$base/config" \
    "$bin/tovrin" --headless --start -basefolder "$base" >"$base/launcher.out" 2>&1 &
launcher_pid=$!

for _ in $(seq 300); do
    grep -q "Game server is running" "$base/launcher.out" 2>/dev/null && break
    kill -0 "$launcher_pid" 2>/dev/null || { cat "$base/launcher.out" >&2; echo "the launcher ended" >&2; exit 1; }
    sleep 0.1
done
grep -q "Game server is running" "$base/launcher.out" || { cat "$base/launcher.out" >&2; echo "the server did not come up" >&2; exit 1; }
sleep 3 # past the start's own work

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$launcher_pid/stat"; }
# Nanoseconds on a CPU, summed over the threads (finer than the clock ticks of stat, which count 10 ms steps).
cpu_ns() { cat /proc/"$launcher_pid"/task/*/schedstat 2>/dev/null | awk '{ total += $1 } END { printf "%.0f", total }'; }
# Summed over every thread: the process's status shows only the main thread's switches.
switches() {
    local total=0 file value
    for file in /proc/"$launcher_pid"/task/*/status; do
        value=$(awk '/^voluntary_ctxt_switches:/ { print $2 }' "$file" 2>/dev/null || echo 0)
        total=$((total + ${value:-0}))
    done
    echo "$total"
}
# While watching, the script starts no process of its own: the machine stays as given, quiet or crowded by
# --crowd. Shell built-ins only, then.
read_rss() {
    local key value rest
    rss=0
    while read -r key value rest; do
        [[ $key == VmRSS: ]] && { rss=$value; return; }
    done <"/proc/$launcher_pid/status"
}
exec {pause}<> <(:) # a pipe that never delivers: read -t on it waits without a sleep process

cpu0=$(cpu_ticks)
ns0=$(cpu_ns)
wake0=$(switches)
read_rss
rss_max=$rss
t0=${EPOCHREALTIME/[.,]/}
end=$((t0 + duration * 1000000))
while [[ ${EPOCHREALTIME/[.,]/} -lt $end ]]; do
    read -r -t 1 -u "$pause" || true
    kill -0 "$launcher_pid" 2>/dev/null || { echo "the launcher ended during the run" >&2; exit 1; }
    read_rss
    [[ $rss -gt $rss_max ]] && rss_max=$rss
done
t1=${EPOCHREALTIME/[.,]/}
cpu1=$(cpu_ticks)
ns1=$(cpu_ns)
wake1=$(switches)
read_rss
rss_end=$rss
threads=$(ls "/proc/$launcher_pid/task" | wc -l)

elapsed_ms=$(((t1 - t0) / 1000))
awk -v cpu=$((cpu1 - cpu0)) -v ns=$((ns1 - ns0)) -v hz="$ticks" -v ms="$elapsed_ms" -v wakes=$((wake1 - wake0)) \
    -v rss="$rss_end" -v rssmax="$rss_max" -v threads="$threads" -v procs="$(ls -d /proc/[0-9]* | wc -l)" 'BEGIN {
    seconds = ms / 1000
    cpu_ms = cpu * 1000 / hz
    printf "watched:          %.1f s (server running, %d threads, %d processes on the machine)\n", seconds, threads, procs
    printf "resident memory:  %.1f MB at the end, %.1f MB at most (goal: at most 10 MB)\n", rss / 1024, rssmax / 1024
    run_ms = ns / 1e6
    printf "CPU:              %.3f%% of a core (%.1f ms in %.1f s, %.2f ms per second; stat ticks: %.0f ms) (goal: at most 0.1%%)\n", run_ms / ms * 100, run_ms, seconds, run_ms / seconds, cpu_ms
    printf "wake-ups:         %.1f per second (voluntary context switches of all threads)\n", wakes / seconds
}'
if [[ $metrics -eq 1 ]]; then
    echo "metrics file:     $(grep -c '^tovrin_' "$base/metrics/tovrin.prom" 2>/dev/null || echo 0) samples in $base/metrics/tovrin.prom"
fi
libraries=$(ldd "$bin/tovrin")
if [[ $libraries == *libQt* ]]; then
    echo "libraries:        the program links Qt"
else
    echo "libraries:        no Qt linked"
fi
if [[ "$strace_seconds" -gt 0 ]] && command -v strace >/dev/null; then
    echo "system calls in $strace_seconds s:"
    timeout -s INT "$strace_seconds" strace -f -c -p "$launcher_pid" 2>&1 | sed -n '/% time/,$p' || true
fi
