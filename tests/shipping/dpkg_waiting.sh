# Shared by the tests that install packages into this machine: source it.
# dpkg_waiting ARGS...: runs dpkg ARGS, and while another package manager
# holds dpkg's lock (an apt-get of another clone's set-up, say) runs it again
# every two seconds, for ten minutes at most: dpkg itself gives up at once,
# before it changes anything. Its output goes where the caller's goes.
dpkg_waiting() {
    dpkg_waiting_out=$(mktemp "${TMPDIR:-/tmp}/tarnvault-dpkg.XXXXXX") || return 1
    dpkg_waiting_tries=0
    while :; do
        dpkg "$@" >"$dpkg_waiting_out" 2>&1
        dpkg_waiting_status=$?
        if [ $dpkg_waiting_status -ne 0 ] && [ $dpkg_waiting_tries -lt 300 ] &&
            grep -q 'lock was locked by another process' "$dpkg_waiting_out"; then
            dpkg_waiting_tries=$((dpkg_waiting_tries + 1))
            sleep 2
            continue
        fi
        break
    done
    cat "$dpkg_waiting_out"
    rm -f "$dpkg_waiting_out"
    return $dpkg_waiting_status
}
