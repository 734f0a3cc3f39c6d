// mount --all, mount NAME and dismount --all: the vaults table's entries
// through the plain mount and dismount, each on its own, so that one
// failure does not stop the rest.
#include "commands.h"
#include "folder_commands.h"
#include "table_commands.h"
#include "system/paths.h"
#include "text/exit_codes.h"
#include "text/text.h"
#include "vaults_table.h"

#include "tarnvault.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tv::cli {

namespace {

constexpr std::streamsize MostTableBytes = 1 << 20;

std::string Home() {
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? home : "";
}

// The table named by --table, else this user's; false (with the exit code)
// when a named one cannot be read. A missing table of one's own is empty.
bool LoadTable(const Arguments& args, VaultsTable& table, std::string& shown, int& code) {
    const std::string path = args.Table ? *args.Table : DefaultVaultsTable();
    shown = Printable(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (args.Table || path.empty()) {
            code = Fail(args, {ExitNotVault,
                               path.empty() ? "no vaults table: give --table FILE"
                                            : "the vaults table " + shown + " cannot be read"});
            return false;
        }
        return true;
    }
    std::string text(size_t(MostTableBytes) + 1, '\0');
    in.read(text.data(), MostTableBytes + 1);
    text.resize(size_t(in.gcount()));
    if (text.size() > size_t(MostTableBytes)) {
        code = Fail(args, {ExitUsage, "the vaults table " + shown + " is larger than 1 MiB"});
        return false;
    }
    table = ParseVaultsTable(text, Home());
    return true;
}

// Says each refused line; the exit code of the first failure, if any.
int TellBadLines(const Arguments& args, const VaultsTable& table, const std::string& shown) {
    int code = ExitOk;
    for (const TableLineError& error : table.Errors) {
        const int failed =
            Fail(args, {ExitUsage, shown + ", line " + std::to_string(error.Line) + ": " +
                                       error.Sentence + "; nothing is mounted from it"});
        code = code == ExitOk ? failed : code;
    }
    return code;
}

// The letter the entry's vault is mounted on, or 0.
char MountedLetter(const TableEntry& entry) {
    VaultPath path;
    std::string error;
    uint8_t mounted = 0;
    char letter = 0;
    if (!ReadPathOperand(entry.File, path, error) ||
        GetVaultFileStatus(Library(path.Wide), &mounted, &letter) != TV_STATUS_OK || mounted == 0) {
        return 0;
    }
    return letter;
}

int MountEntry(const Arguments& args, const TableEntry& entry) {
    Arguments one = args;
    one.All = false;
    one.KeyFilesOnly = false;
    one.Operands = {entry.File};
    one.At = entry.Folder;
    one.ReadOnly = args.ReadOnly || entry.ReadOnly;
    if (entry.KeyFile) {
        one.KeyFile = entry.KeyFile;
        one.PasswordStdin = false;
        one.Askpass.reset();
    }
    if (entry.Idle) {
        one.Idle = entry.Idle;
    }
    // A folder of the table is made where it is missing, the user's alone.
    std::error_code ignored;
    if (!std::filesystem::exists(entry.Folder, ignored) &&
        std::filesystem::create_directories(entry.Folder, ignored)) {
        std::filesystem::permissions(entry.Folder, std::filesystem::perms::owner_all, ignored);
    }
    return RunMount(one);
}

} // namespace

bool NamesTableEntry(const std::string& operand) {
    std::u16string wide;
    return operand.find('/') == std::string::npos && operand.find('\\') == std::string::npos &&
           Utf8ToUtf16(operand, wide) && PathEntry(wide) == Entry::Missing;
}

int RunMountNamed(const Arguments& args, bool& found) {
    VaultsTable table;
    std::string shown;
    int code = ExitOk;
    found = false;
    if (!LoadTable(args, table, shown, code)) {
        found = true;
        return code;
    }
    for (const TableEntry& entry : table.Entries) {
        if (entry.Name == args.Operands[0]) {
            found = true;
            return MountEntry(args, entry);
        }
    }
    // Not the table's: the operand is a path after all, and the plain mount
    // says what is wrong with it.
    return ExitOk;
}

int RunMountAll(const Arguments& args) {
    VaultsTable table;
    std::string shown;
    int code = ExitOk;
    if (!LoadTable(args, table, shown, code)) {
        return code;
    }
    code = TellBadLines(args, table, shown);
    for (const TableEntry& entry : table.Entries) {
        if (entry.NoAuto || (args.KeyFilesOnly && !entry.KeyFile)) {
            continue;
        }
        if (const char letter = MountedLetter(entry); letter != 0) {
            Say(args, entry.Name + ": mounted on " + std::string(1, letter) + ": already");
            continue;
        }
        const int mounted = MountEntry(args, entry);
        if (mounted != ExitOk) {
            Warn(args, entry.Name + " (line " + std::to_string(entry.Line) +
                           ") is not mounted; the other entries go on");
            code = code == ExitOk ? mounted : code;
        }
    }
    return code;
}

int RunDismountAll(const Arguments& args) {
    VaultsTable table;
    std::string shown;
    int code = ExitOk;
    if (!LoadTable(args, table, shown, code)) {
        return code;
    }
    for (const TableLineError& error : table.Errors) {
        Warn(args, shown + ", line " + std::to_string(error.Line) + ": " + error.Sentence);
    }
    for (const TableEntry& entry : table.Entries) {
        const char letter = MountedLetter(entry);
        if (letter == 0) {
            continue;
        }
        Arguments one = args;
        one.All = false;
        one.Operands = {std::string(1, letter)};
        const int left = RunDismount(one);
        if (left != ExitOk) {
            Warn(args, entry.Name + " (line " + std::to_string(entry.Line) +
                           ") is still mounted; the other entries go on");
            code = code == ExitOk ? left : code;
        }
    }
    return code;
}

} // namespace tv::cli
