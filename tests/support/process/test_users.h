// The users a test acts as, as bare ids (setpriv and the raw calls need no
// account). Each has a primary group that is not its uid and a
// supplementary group of its own: a check that takes the group from the
// uid, or leaves the supplementary groups out, then refuses what it should
// let through. The running of programs as them is Linux only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include "support/process/system_program.h"

#include <grp.h>
#include <unistd.h>
#endif

namespace tv::test {

struct TestUser {
    uint32_t Uid;
    uint32_t Gid;      // its primary group, never its uid
    uint32_t OwnGroup; // a supplementary group no other test user is in
};

// Ids no account on a test machine uses. Groups lie 1000 and 2000 above.
constexpr TestUser MakeTestUser(uint32_t uid) {
    return TestUser{uid, uid + 1000, uid + 2000};
}

#if !defined(_WIN32)

// The supplementary groups user runs with: its own, then extra.
inline std::vector<gid_t> GroupsOf(const TestUser& user, const std::vector<uint32_t>& extra = {}) {
    std::vector<gid_t> groups = {gid_t(user.OwnGroup)};
    groups.insert(groups.end(), extra.begin(), extra.end());
    return groups;
}

// The words that run what follows them as user (setpriv, util-linux). What
// follows is looked up on PATH by setpriv: give it by absolute path.
inline std::vector<std::string> AsUserWords(const TestUser& user,
                                            const std::vector<uint32_t>& extra = {}) {
    std::string groups;
    for (const gid_t group : GroupsOf(user, extra)) {
        groups += (groups.empty() ? "" : ",") + std::to_string(group);
    }
    return {SystemProgram("setpriv"), "--reuid=" + std::to_string(user.Uid),
            "--regid=" + std::to_string(user.Gid), "--groups=" + groups, "--"};
}

// Makes this process user; false when it cannot. Allocates nothing, so a
// forked child of a threaded test may call it.
inline bool BecomeUser(const TestUser& user, const std::vector<uint32_t>& extra = {}) {
    gid_t groups[16] = {gid_t(user.OwnGroup)};
    size_t count = 1;
    for (size_t i = 0; i < extra.size() && count < 16; ++i) {
        groups[count++] = gid_t(extra[i]);
    }
    return setgroups(count, groups) == 0 && setresgid(user.Gid, user.Gid, user.Gid) == 0 &&
           setresuid(user.Uid, user.Uid, user.Uid) == 0;
}

#endif

} // namespace tv::test
