// The second process of the share-mode tests, driven through its standard
// input and output:
//   share_holder hold PATH ACCESS SHARE   opens PATH with CreateFileW (access and
//       share mode as numbers), prints "opened" or "refused ERROR", keeps the
//       handle until its input ends
//   share_holder change PATH OLD NEW      waits for one byte of input, then
//       changes the vault's password and prints the status
#include "support/test_support.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::u16string Wide(const char* utf8) {
    return std::filesystem::path(utf8).u16string();
}

void WaitForInput() {
    std::fgetc(stdin);
}

void WaitForEndOfInput() {
    while (std::fgetc(stdin) != EOF) {
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "hold") == 0) {
        const std::u16string path = Wide(argv[2]);
        HANDLE file = CreateFileW(
            reinterpret_cast<LPCWSTR>(path.c_str()), DWORD(std::strtoul(argv[3], nullptr, 0)),
            DWORD(std::strtoul(argv[4], nullptr, 0)), nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            std::printf("refused %u\n", unsigned(GetLastError()));
        } else {
            std::printf("opened\n");
        }
        std::fflush(stdout);
        WaitForEndOfInput();
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "change") == 0) {
        const std::u16string path = Wide(argv[2]), old = Wide(argv[3]), fresh = Wide(argv[4]);
        WaitForInput();
        std::printf("%u\n", unsigned(ChangeVaultPassword(tv::test::W(path), tv::test::W(old),
                                                         tv::test::W(fresh))));
        return 0;
    }
    std::fprintf(stderr, "usage: share_holder hold PATH ACCESS SHARE | change PATH OLD NEW\n");
    return 2;
}
