#!/bin/bash
# The bash completion offers commands, options, letters and .tv paths.
# usage: completion_check.sh TOOL COMPLETION
set -u
[ $# -eq 2 ] || { echo "usage: completion_check.sh TOOL COMPLETION" >&2; exit 2; }
tool=$1 completion=$2
base=/usr/share/bash-completion/bash_completion
[ -f "$base" ] || { echo "bash-completion is not installed"; exit 1; }
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir folder && touch work.tv notes.txt
# No driver here: no letter is mounted.
export TARNVAULT_DEVICE_DIR=$scratch
# shellcheck disable=SC1090
. "$base" && . "$completion" || { echo "the completion does not load"; exit 1; }

# The words offered for a command line that ends where the cursor is.
offered() {
    COMP_LINE="$1"
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
    COMP_WORDS[0]=$tool
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tarnvault
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

status=0
check() { # line, expected words (space-separated, sorted), or "has WORD"
    local got
    got=$(offered "$1")
    if [ "${2%% *}" = has ]; then
        [[ " $got" == *" ${2#has } "* ]] || { echo "'$1' offered '$got', not ${2#has }"; status=1; }
    elif [ "$got" != "$2 " ]; then
        echo "'$1' offered '$got', not '$2'"
        status=1
    fi
}
check "tarnvault mo" "mount"
check "tarnvault he" "header"
check "tarnvault header " "backup restore"
check "tarnvault header restore work.tv x --y" "--yes"
check "tarnvault info " "folder work.tv"
check "tarnvault mount work.tv " "has T"
check "tarnvault mount work.tv --fo" ""
check "tarnvault create x.tv --filesystem " "exfat ext4 none"
check "tarnvault passwd work.tv --new" "--new-key-file"
check "tarnvault passwd work.tv --key-file " "folder notes.txt work.tv"
check "tarnvault mount --tr" "--tries"
check "tarnvault ch" "check"
check "tarnvault be" "benchmark"
check "tarnvault res" "resize"
check "tarnvault resize work.tv --si" "--size"
check "tarnvault benchmark --j" "--json"
check "tarnvault check " "folder work.tv"
check "tarnvault check work.tv --re" "--repair"
# For each command, the options offered are those its --help names in its
# usage line, with --quiet and --help.
for name in create info passwd mount dismount status which list check resize benchmark \
    "header backup" "header restore"; do
    # shellcheck disable=SC2086
    usage=$("$tool" $name --help | head -n 1)
    wanted=$( (printf '%s\n' "$usage" | grep -oE -- '--[a-z][a-z-]*'; echo --quiet; echo --help) |
        sort -u | tr '\n' ' ')
    got=$(offered "tarnvault $name -")
    [ "$got" = "$wanted" ] || { echo "'$name -' offered '$got', not '$wanted'"; status=1; }
done
[ "$status" -eq 0 ] && echo "bash completion offers what it should"
exit "$status"
