#!/usr/bin/env bash
# Writes the manual page and the bash completion into OUTDIR, each with the `tovrin ctl` commands of
# ctl-commands.txt:  dist/generate.sh OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
commands=$(grep -v '^#' "$here/ctl-commands.txt" | grep -v '^$')

# roff: one tagged paragraph per command; a leading dot or quote would be read as a request.
roff=$(printf '%s\n' "$commands" | awk -F'\t' '{
    gsub(/\\/, "\\e", $3); gsub(/-/, "\\-", $1); gsub(/-/, "\\-", $2); gsub(/-/, "\\-", $3)
    printf ".TP\n.B %s", $1; if ($2 != "") printf " \\fI%s\\fR", $2; printf "\n\\&%s\n", $3 }')
names=$(printf '%s\n' "$commands" | cut -f1 | tr '\n' ' ' | sed 's/ $//')
flags=$(printf '%s\n' "$commands" | awk -F'\t' '{ n = split($2, w, /[][ ]+/); f = "";
    for (i = 1; i <= n; i++) if (w[i] ~ /^--/) f = f " " w[i]; if (f != "") printf "[%s]=\"%s\" ", $1, substr(f, 2) }')

version=$(sed -n 's/^project(Tovrin VERSION \([0-9.]*\).*/\1/p' "$here/../CMakeLists.txt")
# Through the environment: awk -v would read the roff's backslashes as escapes.
BLOCK="$roff" awk '$0 == "@CTL_COMMANDS@" { print ENVIRON["BLOCK"]; next } { print }' "$here/tovrin.1.in" |
    sed "s/@VERSION@/$version/" >"$out/tovrin.1"
sed -e "s|@CTL_NAMES@|$names|" -e "s|@CTL_FLAGS@|$flags|" "$here/tovrin.bash-completion.in" >"$out/tovrin"
