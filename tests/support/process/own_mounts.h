// A mount namespace of a test's own. A new namespace starts with a copy of
// every mount on the machine, the folders, served disks and stalling file
// systems of tests running beside this one among them; while a copy lives,
// its loop device or FUSE connection stays busy, and the other test's
// dismount is refused. So each namespace a test makes lets go of those
// copies as soon as it is made. Linux only.
#pragma once

#include <string>
#include <vector>

namespace tv::test {

// Moves the calling thread (in a single-threaded process: the process) into
// a mount namespace of its own, a slave of the machine's mounts (nothing made
// in it goes out; what goes outside is let go here too), and detaches the
// copies of every FUSE and loop-device mount but those the caller stands in
// or runs from; called before the caller mounts anything of its own there.
// False (why said) when no namespace could be had.
bool EnterOwnMountNamespace(std::string* why = nullptr);

// The words that run an absolute command in such a namespace:
// {"<tv-own-mounts>", command...}.
std::vector<std::string> InOwnMountNamespace(const std::vector<std::string>& command);

} // namespace tv::test
