// Walks one vault through its life with the library's exports and says what
// each step answered:
//   tarnvault-demo life PATH       create, recognise, mount, query, change password, remount
//   tarnvault-demo recognise PATH  recognise an existing vault and report its disk size
#include "tarnvault.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Text = std::basic_string<TvChar16>;

Text Widen(const char* s) {
    Text out;
    for (; *s != 0; ++s) {
        out.push_back(TvChar16(static_cast<unsigned char>(*s)));
    }
    return out;
}

const char* CreateWords(uint32_t s) {
    switch (s) {
    case TV_CREATE_OK:
        return "vault created";
    case TV_CREATE_NO_PASSWORD:
        return "no password";
    case TV_CREATE_PASSWORD_TOO_SHORT:
        return "password too short";
    case TV_CREATE_NO_MEMORY:
        return "out of memory";
    case TV_CREATE_NO_PATH:
        return "no path";
    case TV_CREATE_BAD_SIZE:
        return "disk size not allowed";
    case TV_CREATE_CANNOT_CREATE_OR_WRITE:
        return "file cannot be created (exists?) or written";
    case TV_CREATE_CANNOT_SET_SIZE:
        return "file cannot be set to its size";
    case TV_CREATE_CANNOT_WRITE_HEADER:
        return "header cannot be written";
    case TV_CREATE_NO_RANDOMNESS:
        return "no randomness for the vault's identifier or key";
    case TV_CREATE_PATH_TOO_LONG:
        return "path too long";
    case TV_CREATE_PASSWORD_TOO_LONG:
        return "password too long";
    default:
        return "unknown status";
    }
}

const char* MountWords(uint32_t s) {
    switch (s) {
    case 0:
        return "mounted";
    case 1:
        return "no password, or the driver refused the mount";
    case 2:
        return "password too short";
    case 3:
        return "bad drive letter, or out of memory";
    case 4:
        return "vault file cannot be opened";
    case 5:
        return "no path, or the header cannot be read";
    case 6:
        return "not a vault";
    case 7:
        return "wrong password";
    case 8:
        return "the vault disk driver cannot be reached";
    case 9:
        return "the driver request failed";
    case 11:
        return "path too long, or damaged header";
    case 12:
        return "password too long";
    default:
        return "unknown status";
    }
}

const char* DismountWords(uint32_t s) {
    switch (s) {
    case 0:
        return "dismounted";
    case 1:
    case 5:
        return "the driver refused the dismount";
    case 2:
        return "the vault disk driver cannot be reached";
    case 3:
        return "bad drive letter";
    case 4:
        return "the driver request failed";
    default:
        return "unknown status";
    }
}

const char* ChangeWords(uint32_t s) {
    switch (s) {
    case 0:
        return "password changed";
    case 1:
        return "not a vault";
    case 2:
        return "refused: the mount state cannot be learnt (driver unreachable)";
    case 3:
        return "refused: the vault is mounted";
    case 4:
        return "vault file cannot be opened for writing";
    case 5:
        return "out of memory";
    case 6:
        return "header cannot be read or opened";
    case 8:
        return "current password is wrong";
    case 10:
    case 11:
        return "a password is missing";
    case 12:
    case 13:
        return "a password is too short";
    case 15:
    case 16:
        return "a password is too long";
    case 14:
        return "header cannot be written back";
    default:
        return "unknown status";
    }
}

const char* StatusWords(uint32_t s) {
    switch (s) {
    case 0:
        return "answered";
    case 1:
        return "the vault disk driver cannot be reached";
    case 2:
        return "the driver request failed";
    case 4:
        return "not a vault";
    case 6:
        return "nothing asked";
    case 8:
        return "bad path";
    case 9:
        return "out of memory";
    default:
        return "unknown status";
    }
}

int failures = 0;

void Step(const char* what, uint32_t status, const char* words, uint32_t expected) {
    const bool asExpected = status == expected;
    std::printf("%-52s %2u  %s%s\n", what, status, words, asExpected ? "" : "  <-- unexpected");
    failures += asExpected ? 0 : 1;
}

int Recognise(const Text& path) {
    uint8_t version = 0;
    uint32_t headerSize = 0;
    uint64_t diskSize = 0;
    if (!IsFileVault(path.c_str(), &version, &headerSize, &diskSize)) {
        std::printf("not a vault\n");
        return 1;
    }
    std::printf("vault: version %u, header %u bytes, disk %llu bytes\n", version, headerSize,
                static_cast<unsigned long long>(diskSize));
    return 0;
}

int Life(const Text& path) {
    const Text first = Widen("first password");
    const Text second = Widen("second password");
    const char letter = 'T';
    const uint64_t size = 1024 * 1024;

    uint32_t s = CreateDisk(path.c_str(), first.c_str(), size, 0);
    Step("Create a 1 MiB vault", s, CreateWords(s), 0);
    if (Recognise(path) != 0) {
        ++failures;
    }
    uint64_t reported = 0;
    const uint8_t sized = GetVaultDriveSize(path.c_str(), &reported);
    std::printf("%-52s %s (%llu bytes)\n", "Disk size through the driver check",
                sized ? "known" : "not known", static_cast<unsigned long long>(reported));

    s = MountDisk(path.c_str(), first.c_str(), letter, 0);
    Step("Mount on T: with the password", s, MountWords(s), 0);
    std::printf("%-52s %s\n", "Is T: a vault drive", IsDriveVault(letter) ? "yes" : "no");
    uint8_t mounted = 0;
    char on = 0;
    s = GetVaultFileStatus(path.c_str(), &mounted, &on);
    Step("Mount state of the vault file", s, StatusWords(s), 0);
    if (s == 0) {
        std::printf("%-52s %s%c\n", "", mounted ? "mounted on " : "not mounted",
                    mounted ? on : ' ');
    }
    uint8_t bytes[65544];
    uint32_t length = 0;
    s = GetVaultFromDriveLetter(letter, bytes, sizeof bytes, &length);
    std::printf(
        "%-52s %2u  %u path bytes, %s the vault's path\n", "Vault file mounted on T:", s, length,
        length == path.size() * sizeof(TvChar16) && std::memcmp(bytes, path.data(), length) == 0
            ? "which are"
            : "which are not");
    s = ChangeVaultPassword(path.c_str(), first.c_str(), second.c_str());
    Step("Change the password while mounted", s, ChangeWords(s), 3);
    s = DismountDisk(letter, 0);
    Step("Dismount T:", s, DismountWords(s), 0);
    s = ChangeVaultPassword(path.c_str(), first.c_str(), second.c_str());
    Step("Change the password", s, ChangeWords(s), 0);
    s = MountDisk(path.c_str(), first.c_str(), letter, 0);
    Step("Mount with the old password", s, MountWords(s), 7);
    s = MountDisk(path.c_str(), second.c_str(), letter, 0);
    Step("Mount with the new password", s, MountWords(s), 0);
    s = DismountDisk(letter, 0);
    Step("Dismount T:", s, DismountWords(s), 0);
    std::printf("%s\n", failures == 0 ? "every step answered as expected"
                                      : "some steps did not answer as expected");
    return failures == 0 ? 0 : 1;
}

} // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarnvault-demo life|recognise PATH\n");
        return 2;
    }
    const Text path(argv[2]);
    const bool life = std::wcscmp(argv[1], L"life") == 0;
#else
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarnvault-demo life|recognise PATH\n");
        return 2;
    }
    const Text path = Widen(argv[2]); // the demo's paths are ASCII
    const bool life = std::strcmp(argv[1], "life") == 0;
#endif
    return life ? Life(path) : Recognise(path);
}
