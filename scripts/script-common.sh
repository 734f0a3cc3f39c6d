# Shared by the project's scripts (sh and bash): source it, do not run it.

# The system's own programs, whatever the caller's PATH, virtual environment
# or PYTHON* variables: a build or a test run, and every program it starts,
# does not depend on the shell it was started from.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
for variable in $(env | sed -n 's/^\(PYTHON[A-Za-z0-9_]*\)=.*/\1/p') VIRTUAL_ENV; do
    unset "$variable"
done

# no_arguments USAGE "$@": a script that takes no arguments prints USAGE and
# ends at once when given any (status 0 for -h or --help, 2 otherwise).
no_arguments() {
    usage=$1
    shift
    [ $# -eq 0 ] && return 0
    case "$1" in
    -h | --help) echo "$usage"; exit 0 ;;
    esac
    echo "$usage" >&2
    exit 2
}

# enter_clone: moves to the clone's top folder (the scripts live in scripts/),
# installs what is missing, makes build/ and sets jobs to the processor count.
enter_clone() {
    cd "$(dirname "$0")/.." || exit 1
    scripts/setup.sh || exit 1
    jobs=$(nproc 2>/dev/null || echo 2)
    mkdir -p build || { echo "tarnvault: cannot make the build folder in $PWD" >&2; exit 1; }
}

# wine_arguments USAGE "$@": the Wine scripts' ACTION PREFIX BUILD_DIR, into
# action, prefix and build, with the prefix made absolute (Wine wants one; a
# relative one would name another prefix from another folder) and exported
# with the settings every Wine call of a run shares.
wine_arguments() {
    usage=$1
    shift
    if [ $# -ne 3 ]; then
        echo "$usage" >&2
        exit 2
    fi
    action=$1
    prefix=$(absolute_path "$2")
    build=$3
    export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES='mscoree,mshtml='
}

absolute_path() {
    case "$1" in
    /*) echo "$1" ;;
    *) echo "$PWD/$1" ;;
    esac
}
