// Where a command's passwords come from, as its options say.
#include "commands.h"
#include "text/exit_codes.h"
#include "system/askpass.h"
#include "system/files.h"
#include "system/streams.h"
#include "text/text.h"

#include <cstdlib>

namespace tv::cli {

namespace {

constexpr uint32_t MostTries = 100;

// A password no option names: --askpass, TARNVAULT_ASKPASS, the terminal,
// and without one the system's own asker where systemd runs (a boot or a
// session without a terminal answers it through its agents). The variable
// set empty turns that off: nothing waits for an agent that is not there.
void AskedOrigin(const Arguments& args, PasswordOrigin& origin) {
    const char* named = std::getenv("TARNVAULT_ASKPASS");
    std::string program = args.Askpass ? *args.Askpass : named != nullptr ? named : "";
    if (program.empty() && named == nullptr && !HasTerminal()) {
        program = SystemAskPassword();
    }
    if (program.empty()) {
        origin.Source = PasswordSource::Terminal;
        return;
    }
    origin.Source = PasswordSource::Program;
    origin.Program = program;
    origin.Shown = Printable(program);
}

bool KeyFileOrigin(const Arguments& args, const std::optional<std::string>& file,
                   PasswordOrigin& origin, int& code) {
    if (!file) {
        if (args.PasswordStdin) {
            origin.Source = PasswordSource::Input;
        } else {
            AskedOrigin(args, origin);
        }
        return true;
    }
    if (*file == "-") {
        origin.Source = PasswordSource::Input;
        return true;
    }
    if (file->empty() || !Utf8ToUtf16(*file, origin.KeyFile)) {
        code = Fail(args, {ExitUsage,
                           "the key file's name '" + *file + "' is empty or not valid UTF-8 text"});
        return false;
    }
    origin.Source = PasswordSource::KeyFile;
    origin.Shown = Printable(*file);
    if (ReadableByOthers(origin.KeyFile)) {
        Warn(args, "the key file " + origin.Shown +
                       " is readable by other users, who can read the password in it; make it "
                       "private with chmod 600");
    }
    return true;
}

} // namespace

bool PasswordOrigins(const Arguments& args, PasswordOrigin& current, PasswordOrigin& next,
                     int& code) {
    // passwd may take its current password from a key file and the new one
    // from standard input; anything else names two sources for one.
    const bool stdinLeft = args.Command == "passwd" && !args.NewKeyFile;
    if (args.PasswordStdin && args.KeyFile && !stdinLeft) {
        code = Fail(args, {ExitUsage, "--key-file and --password-stdin both say where the "
                                      "password comes from: give one of them"});
        return false;
    }
    if (args.PasswordStdin && args.Askpass) {
        code = Fail(args, {ExitUsage, "--askpass and --password-stdin both say where the "
                                      "password comes from: give one of them"});
        return false;
    }
    if (args.Askpass && args.Askpass->empty()) {
        code = Fail(args, {ExitUsage, "--askpass takes a program's name or path"});
        return false;
    }
    return KeyFileOrigin(args, args.KeyFile, current, code) &&
           KeyFileOrigin(args, args.NewKeyFile, next, code);
}

bool ReadTries(const Arguments& args, uint32_t& tries, int& code) {
    tries = 3;
    if (args.Tries && (!ParseWord(*args.Tries, tries) || tries < 1 || tries > MostTries)) {
        code = Fail(args, {ExitUsage, "'" + *args.Tries + "' is not a number of tries for " +
                                          "--tries: give 1 to " + std::to_string(MostTries)});
        return false;
    }
    return true;
}

bool TryAgain(const PasswordOrigin& origin, uint32_t tried, uint32_t tries) {
    const bool asks =
        origin.Source == PasswordSource::Terminal || origin.Source == PasswordSource::Program;
    if (!asks || tried >= tries) {
        return false;
    }
    const uint32_t left = tries - tried;
    Write(Stream::Err, "tarnvault: wrong password; " + std::to_string(left) +
                           (left == 1 ? " more try\n" : " more tries\n"));
    return true;
}

} // namespace tv::cli
