/*
 * Copies programs on first request into one folder per process and returns the command that starts
 * the copy. A map from source path to copy answers repeat requests, and one mutex covers lookup,
 * copying and insertion. The shared library goes in before the first program, and later programs
 * share it.
 */
#include "support/process/reachable_copy.h"

#if !defined(_WIN32)

#include "support/test_support.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

#ifndef TV_SHARED_LIBRARY
#error "TV_SHARED_LIBRARY names the built shared library"
#endif
#ifndef TV_SHARED_LIBRARY_SONAME
#error "TV_SHARED_LIBRARY_SONAME names the file the dynamic linker looks for"
#endif

namespace tv::test {
namespace {

namespace fs = std::filesystem;

// The work folder, removed by the process that made it only: a forked
// child that ends through exit() leaves it to its parent.
struct WorkFolder {
    pid_t Owner = getpid();
    std::unique_ptr<TempDir> Dir = std::make_unique<TempDir>();
    std::map<fs::path, fs::path> Copies;
    ~WorkFolder() {
        // release() gives up the pointer without running TempDir's destructor, so the parent's
        // copies outlive the child.
        if (getpid() != Owner) {
            (void)Dir.release(); // not ours to remove
        }
    }
};

std::mutex guard;

WorkFolder& Folder() {
    static WorkFolder folder;
    return folder;
}

void CopyExecutable(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // Set explicitly, since other users need read and execute whatever mode the source file has.
    fs::permissions(to, fs::perms(0755));
}

} // namespace

std::vector<std::string> ReachableCommand(const fs::path& program) {
    const std::lock_guard<std::mutex> hold(guard);
    WorkFolder& folder = Folder();
    const fs::path dir = folder.Dir->path();
    auto copy = folder.Copies.find(program);
    if (copy == folder.Copies.end()) {
        fs::permissions(dir, fs::perms(0755));
        const fs::path library = dir / TV_SHARED_LIBRARY_SONAME;
        if (!fs::exists(library)) {
            CopyExecutable(TV_SHARED_LIBRARY, library);
        }
        const fs::path target = dir / program.filename();
        // Copies are keyed by full path but stored by file name, so /a/x and /b/x would collide;
        // throwing leaves the first copy intact.
        if (fs::exists(target)) {
            throw std::runtime_error("two programs named " + program.filename().string());
        }
        CopyExecutable(program, target);
        copy = folder.Copies.emplace(program, target).first;
    }
    return {"/usr/bin/env", "LD_LIBRARY_PATH=" + dir.string(), copy->second.string()};
}

} // namespace tv::test

#endif
