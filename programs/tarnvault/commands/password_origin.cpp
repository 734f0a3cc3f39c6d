// Where a command's passwords come from, as its options say.
#include "commands.h"
#include "text/exit_codes.h"
#include "system/files.h"
#include "system/streams.h"
#include "text/text.h"

namespace tv::cli {

namespace {

constexpr uint32_t MostTries = 100;

bool KeyFileOrigin(const Arguments& args, const std::optional<std::string>& file,
                   PasswordOrigin& origin, int& code) {
    if (!file) {
        origin.Source = args.PasswordStdin ? PasswordSource::Input : PasswordSource::Terminal;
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
    if (origin.Source != PasswordSource::Terminal || tried >= tries) {
        return false;
    }
    const uint32_t left = tries - tried;
    Write(Stream::Err, "tarnvault: wrong password; " + std::to_string(left) +
                           (left == 1 ? " more try\n" : " more tries\n"));
    return true;
}

} // namespace tv::cli
