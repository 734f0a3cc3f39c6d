// tarnvault: the command-line tool for vault files and the vault disk driver,
// for people at a terminal and for scripts. It uses the library's exported
// functions only, loaded like any application loads them.
#include "arguments/arguments.h"
#include "arguments/command_table.h"
#include "commands/commands.h"
#include "text/exit_codes.h"
#include "passwords/password.h"
#include "processor_forms.h"
#include "system/library_version.h"
#include "system/streams.h"
#include "text/text.h"
#include "tarnvault.h"

#include <string>
#include <vector>

namespace tv::cli {

namespace {

int Run(const std::vector<std::string>& words) {
    Arguments args;
    std::string error;
    if (!ParseArguments(words, args, error)) {
        args.Json = AsksForJson(words);
        return UsageFailure(args, error);
    }
    if (args.Help) {
        Arguments named = args;
        JoinSubcommand(named);
        const CommandSpec* command = FindCommand(named.Command);
        Write(Stream::Out, command != nullptr ? CommandHelpText(*command) : HelpText());
        return ExitOk;
    }
    if (args.Version) {
        // The library loaded may be a later one than the tool was built with.
        const auto library = LoadedLibraryVersion();
        Write(Stream::Out, std::string("tarnvault " TARNVAULT_VERSION_STRING " (library ") +
                               (library ? *library : "version unknown") + ")\n" + ProcessorForms() +
                               "\n");
        return ExitOk;
    }
    if (args.Command.empty()) {
        return UsageFailure(args, "no command given");
    }
    if (args.Command == "help") {
        Write(Stream::Out, HelpText());
        return ExitOk;
    }
    JoinSubcommand(args);
    if (!CheckOptions(args, error)) {
        return UsageFailure(args, error);
    }
    return FindCommand(args.Command)->Run(args);
}

} // namespace

} // namespace tv::cli

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    tv::cli::SetUpStreams();
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        std::string word;
        if (!tv::cli::Utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i]), word)) {
            return tv::cli::UsageFailure(tv::cli::Arguments{}, "an argument is not valid text");
        }
        words.push_back(word);
    }
    const int code = tv::cli::Run(words);
    tv::cli::WipePasswords();
    tv::cli::WipeStackBelow(); // after the last library call
    return code;
}
#else
int main(int argc, char** argv) {
    tv::cli::SetUpStreams();
    const int code = tv::cli::Run(std::vector<std::string>(argv + 1, argv + argc));
    tv::cli::WipePasswords();
    tv::cli::WipeStackBelow(); // after the last library call
    return code;
}
#endif
