#!/bin/bash
# Puts single plausible faults into a clean copy of the clone's last commit,
# one at a time, and runs the Linux tests that should catch each: a fault the
# tests let through is a hole in them. Run by hand; the test command does not.
#
#   scripts/mutants.sh [NAME...]     all faults below, or the named ones
#
# The copy is a clone of HEAD in build/mutants/copy (uncommitted changes are
# not in it), built once with the linux preset; each fault then rebuilds
# only its tests' programs and runs their linux entries (not valgrind). Each
# is reported caught (with the failing tests), survived, or not applied (its
# text is no longer in the file: the code moved, and the fault wants updating).
# Exit status 0 when every fault was caught.
. "$(dirname "$0")/script-common.sh" || exit 1
usage="usage: scripts/mutants.sh [NAME...]"
case "${1:-}" in
-h | --help) echo "$usage"; exit 0 ;;
-*) echo "$usage" >&2; exit 2 ;;
esac
set -u
enter_clone
jobs=$((jobs > 6 ? 6 : jobs)) # a shared machine
top=$PWD

# mutant NAME FILE TESTS FROM TO [NOTE]: in FILE, the text FROM (as it
# stands, lines and all) becomes TO; TESTS are the test programs that should
# fail (TARGET:TEST where a test is no program of its own: TARGET is built,
# TEST run); NOTE, shown if it survives, says what is known to hide it.
names=() files=() tests=() froms=() tos=() notes=()
mutant() {
    names+=("$1") files+=("$2") tests+=("$3") froms+=("$4") tos+=("$5") notes+=("${6:-}")
}
# also FILE FROM TO: one more edit of the mutant defined last, put in with it
# (a fault that only shows once a second safeguard is gone too).
owners=() alsofiles=() alsofroms=() alsotos=()
also() {
    owners+=($((${#names[@]} - 1))) alsofiles+=("$1") alsofroms+=("$2") alsotos+=("$3")
}

mutant unlock-keeps-password-key src/format/key_block.cpp vault_stack_residue_tests \
    $'    WipeObject(passwordKey);\n    WhitenedDecrypt(' \
    $'    WhitenedDecrypt('
mutant rewrap-keeps-password-key src/vault/key_wrap.cpp vault_stack_residue_tests \
    $'    WipeObject(passwordKey);\n    SealKeyBlock(header, context);\n    FreeCipherContext' \
    $'    SealKeyBlock(header, context);\n    FreeCipherContext'
mutant derivation-keeps-its-work src/crypto/pbkdf2.cpp vault_stack_residue_tests \
    $'        Wipe(&work, sizeof work);\n' \
    ''
mutant sector-loop-keeps-round-keys programs/standin/disk_cipher.cpp standin_disk_cipher_test \
    $'    WipeStackBelow(); // round keys the block loop spilled\n}' \
    $'}'
mutant flush-without-fsync src/platform/posix/files.cpp platform_tests \
    $'    while (fsync(object->fd) != 0) {\n        if (errno != EINTR) {\n            return Fail(tv::platform::ErrorFromErrno(errno), FALSE);\n        }\n    }\n' \
    ''
mutant standin-fsync-without-fdatasync programs/standin/served_disk_writes.cpp standin_served_disk_test \
    'disk->Closed || fdatasync(disk->VaultFd) != 0 ? EIO : 0' \
    'disk->Closed ? EIO : 0'
mutant no-partial-sector-lock programs/standin/write_back.cpp standin_served_disk_test \
    $'void SectorLocks::Lock(uint64_t first, uint64_t end) {\n    std::unique_lock<std::mutex> lock(mutex_);\n    changed_.wait(lock, [&] { return !Overlaps(first, end); });' \
    $'void SectorLocks::Lock(uint64_t first, uint64_t end) {\n    std::unique_lock<std::mutex> lock(mutex_);'
mutant write-failure-forgotten programs/standin/write_back.cpp standin_access_test \
    'const bool written = !failed_;' \
    'const bool written = true;'
mutant direct-open-served-asynchronously programs/standin/served_disk_operations.cpp standin_served_disk_test \
    'file->direct_io = (file->flags & O_DIRECT) != 0;' \
    'file->direct_io = 0;'
mutant read-piece-failure-ignored programs/standin/served_disk_reads.cpp standin_served_disk_test \
    $'data, job.First + skipped, count)) {\n        return false;' \
    $'data, job.First + skipped, count)) {\n        return piece != 0 ? true : false;'
mutant read-piece-misplaced programs/standin/served_disk_reads.cpp standin_served_disk_test \
    'const size_t skipped = piece * ReadPieceSectors;' \
    'const size_t skipped = piece * ReadPieceSectors + (piece == 3);'
mutant no-in-process-share-check src/platform/posix/handles.cpp platform_tests \
    'if (!Allowed(rights, other->share) || !Allowed(other->rights, share)) {' \
    'if (false && (!Allowed(rights, other->share) || !Allowed(other->rights, share))) {'

mutant status-query-answered-from-the-path programs/mount-table/mount_table.cpp standin_access_test \
    $'        if (known) {\n            index = FindIdentity(state, identity);' \
    $'        if (!known) {\n            index = FindPath(state, TextBytes(query->Path), pathLength);\n        } else {\n            index = FindIdentity(state, identity);'
mutant read-only-disk-for-everyone programs/standin/served_disk.cpp standin_access_test \
    '(readOnly ? 0400 : 0600)' \
    '(readOnly ? 0444 : 0600)'
mutant read-only-disk-unchecked programs/standin/served_disk.cpp standin_access_test \
    'allow_other,default_permissions,ro"' \
    'allow_other,ro"'
mutant root-folder-without-nosuid programs/linuxmount/folder_mount.cpp cli_folder_tests \
    'const unsigned long flags = MS_NOSUID | MS_NODEV |' \
    'const unsigned long flags = MS_NODEV |'
mutant share-hold-lets-writers-in programs/standin/vault_serving.cpp standin_access_test \
    $'                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);' \
    $'                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);'
mutant key-file-group-readable-unwarned programs/tarnvault/system/files_posix.cpp cli_tests \
    '(info.st_mode & (S_IRGRP | S_IROTH)) != 0' \
    '(info.st_mode & S_IROTH) != 0'
mutant refused-connection-keeps-its-slot programs/standin/connections.cpp standin_process_test \
    $'        close(fd);\n        Leave(caller.Uid);\n' \
    $'        close(fd);\n'
mutant no-transfer-time-out programs/standin/connections.cpp standin_process_test \
    'deadline = Clock::now() + std::chrono::seconds(TransferSeconds);' \
    'deadline = Clock::now() + std::chrono::hours(24);'
mutant unlock-wipes-gone programs/standin/vault_serving.cpp standin_memory_test \
    $'    WipeStackBelowDeeply(); // the password key\'s schedule passed through the frames below\n' \
    ''
also src/crypto/pbkdf2.cpp $'        Wipe(&work, sizeof work);\n' ''
mutant no-control-flow-protection cmake/hardening.cmake \
    'tarnvault:hardening_tarnvault tarnvault-cli:hardening_tarnvault-cli tarnvault-standin:hardening_tarnvault-standin' \
    '-fstack-protector-strong;-fcf-protection;${TV_FORTIFY}' \
    '-fstack-protector-strong;${TV_FORTIFY}'
mutant restore-takes-a-longer-backup programs/tarnvault/commands/header_commands.cpp cli_tests \
    'ReadFileStart(backup.Wide, VaultDataOffset + 1)' \
    'ReadFileStart(backup.Wide, VaultDataOffset)'
mutant batch-at-the-next-counter programs/tarnvault/making/sector_batches.cpp cli_creation_tests \
    'MakeZeroSectors(SlotBytes(run, batch), BatchStart(run, batch),' \
    'MakeZeroSectors(SlotBytes(run, batch), BatchStart(run, batch) + 1,'

mutant read-write-mount-takes-a-read-only-descriptor programs/standin/vault_reading.cpp standin_access_test \
    $' ||\n        (writable && (mode & O_ACCMODE) != O_RDWR)' \
    ''
mutant read-only-mount-takes-an-o-path-descriptor programs/standin/vault_reading.cpp standin_access_test \
    '(mode & O_PATH) != 0 || ' \
    ''
mutant read-passes-an-answered-write programs/standin/served_disk_reads.cpp standin_access_test \
    $'    disk->Writes.AwaitFree(first, first + count); // a write answered there is written first\n' \
    ''
mutant letter-bound-counts-mounted-letters-only programs/mount-table/mount_table.cpp standin_access_test \
    'count += (slot.InUse != 0 || slot.Busy != 0) && slot.OwnerUid == uid ? 1 : 0;' \
    'count += slot.InUse != 0 && slot.OwnerUid == uid ? 1 : 0;'
mutant unlocked-header-not-locked programs/standin/vault_serving.cpp standin_access_test \
    'if (mlock(opened, sizeof(*opened)) != 0) {' \
    'if (false) {'
mutant request-body-deadline-from-its-head programs/standin/connections.cpp standin_process_test \
    '    if (!ReceiveBefore(fd, buffer.Data, size, deadline, &file.Fd)) {' \
    '    if (!ReceiveBefore(fd, buffer.Data, size, Clock::now() + std::chrono::seconds(TransferSeconds), &file.Fd)) {'
mutant resize-makes-no-header-backup programs/tarnvault/commands/resize_command.cpp cli_folder_tests \
    'const Access backedUp = WriteNewPrivateFile(backupWide, start.Bytes);' \
    'const Access backedUp = Access::Granted;'
mutant extra-descriptors-kept protocol/device_wire.h standin_process_test \
    $'            } else {\n                close(received);\n            }' \
    $'            }'
mutant second-dismount-not-busy programs/mount-table/mount_table.cpp standin_access_test \
    $'    if (slot->Busy != 0) {\n        return uint32_t(StandinDiskInUse); // another dismount of it is under way\n    }\n' \
    ''
mutant forced-folder-does-not-wait-for-fuse2fs programs/linuxmount/folder_mount.cpp cli_folder_tests \
    $'            kill(server.Pid, SIGTERM);\n        }\n        AwaitServers(servers, out);\n' \
    $'            kill(server.Pid, SIGTERM);\n        }\n'

chosen=()
for wanted in "$@"; do
    found=no
    for i in "${!names[@]}"; do
        [ "${names[$i]}" = "$wanted" ] && { chosen+=("$i"); found=yes; }
    done
    [ $found = yes ] || { echo "tarnvault: no fault named $wanted; they are: ${names[*]}" >&2; exit 2; }
done
[ $# -eq 0 ] && chosen=("${!names[@]}")

work=$top/build/mutants
copy=$work/copy
rm -rf "$copy" && mkdir -p "$work" || exit 1
git clone -q "$top" "$copy" || { echo "tarnvault: cannot clone $top" >&2; exit 1; }
cd "$copy" || exit 1
log=$work/build.log

# Every program of the chosen faults, built and passing before any fault.
programs=$(for i in "${chosen[@]}"; do echo "${tests[$i]}"; done | sort -u | tr '\n' ' ')
build() {
    # shellcheck disable=SC2046 # one target per word
    cmake --build --preset linux -j "$jobs" --target $(printf '%s\n' $1 | sed 's/:.*//') >>"$log" 2>&1
}
run() {
    ctest --preset linux -R "^linux-($(printf '%s\n' $1 | sed 's/^[^:]*://' | paste -sd '|'))\$" \
        --timeout 300 >"$work/run.log" 2>&1
}
echo "tarnvault: building the copy of $(git log -1 --format=%h) (log: $log)"
: >"$log"
if ! cmake --preset linux >>"$log" 2>&1 || ! build "$programs"; then
    echo "tarnvault: the clean copy does not build; see $log" >&2
    exit 1
fi
if ! run "$programs"; then
    cat "$work/run.log" >&2
    echo "tarnvault: the clean copy fails its tests; no fault can be judged" >&2
    exit 1
fi

survivors=0
for i in "${chosen[@]}"; do
    name=${names[$i]} file=${files[$i]}
    edits=("$file" "${froms[$i]}" "${tos[$i]}")
    for j in "${!owners[@]}"; do
        [ "${owners[$j]}" = "$i" ] && edits+=("${alsofiles[$j]}" "${alsofroms[$j]}" "${alsotos[$j]}")
    done
    missing=
    for ((e = 0; e < ${#edits[@]}; e += 3)); do
        FROM=${edits[$((e + 1))]} perl -0777 -ne 'exit(index($_, $ENV{FROM}) >= 0 ? 0 : 3)' \
            "${edits[$e]}" || missing=${edits[$e]}
    done
    if [ -n "$missing" ]; then
        echo "mutant $name: not applied: its text is no longer in $missing"
        survivors=$((survivors + 1))
        continue
    fi
    for ((e = 0; e < ${#edits[@]}; e += 3)); do
        FROM=${edits[$((e + 1))]} TO=${edits[$((e + 2))]} \
            perl -0777 -pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/' "${edits[$e]}"
    done
    start=$SECONDS
    if ! build "${tests[$i]}"; then
        echo "mutant $name: caught by the build ($file; see $log)"
    elif run "${tests[$i]}"; then
        echo "mutant $name: SURVIVED ${tests[$i]} ($((SECONDS - start)) s)${notes[$i]:+: ${notes[$i]}}"
        survivors=$((survivors + 1))
    else
        failing=$(sed -n 's/^.*Test *#[0-9]*: *\(linux-[^ ]*\) .*\*\*\*.*$/\1/p' "$work/run.log" | tr '\n' ' ')
        named=$(grep -o '\[  FAILED  \] [^ ,]*[./][^ ,]*' "$work/run.log" | sed 's/.*\] //' |
            sort -u | head -5 | tr '\n' ' ')
        echo "mutant $name: caught by ${failing}(${named% }) ($((SECONDS - start)) s)"
    fi
    for ((e = 0; e < ${#edits[@]}; e += 3)); do
        git checkout -q -- "${edits[$e]}"
    done
done
# The copy's programs go back to the clean sources, for a later run.
build "$programs" || true
echo "tarnvault: ${#chosen[@]} faults, $survivors not caught"
[ $survivors -eq 0 ]
