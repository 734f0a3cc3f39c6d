/*
 * Writes the commands' results, warnings and failures, passing text through Printable before it
 * reaches a stream. Say and Warn fall silent under --quiet, while Fail and UsageFailure write
 * their sentence to standard error regardless and return the exit code, so a command can end with
 * "return Fail(...)".
 */
#include "output.h"

#include "system/streams.h"
#include "text/exit_codes.h"
#include "text/text.h"

namespace tv::cli {

// Every line goes out printable: arguments and paths inside it may hold
// control characters that would steer the terminal.
void Say(const Arguments& args, const std::string& line) {
    if (args.Quiet) {
        return;
    }
    std::string shown;
    // Splitting first keeps the line breaks out of Printable. The test is <= so that an empty line
    // still prints one newline: "a\nb" runs with start 0 and 2 and stops at 4.
    for (size_t start = 0; start <= line.size();) {
        size_t end = line.find('\n', start);
        if (end == std::string::npos) {
            end = line.size();
        }
        shown += Printable(std::string_view(line).substr(start, end - start)) + "\n";
        start = end + 1;
    }
    Write(Stream::Out, shown);
}

namespace {

void FailureObject(const Arguments& args, int exit, const std::string& sentence) {
    // Quiet drops the object too, leaving only the sentence on standard error.
    if (args.Json && !args.Quiet) {
        Write(Stream::Out, "{\"error\":{\"exit\":" + std::to_string(exit) +
                               ",\"message\":" + JsonString(sentence) + "}}\n");
    }
}

} // namespace

int Fail(const Arguments& args, const Outcome& outcome) {
    const std::string sentence = Printable(outcome.Sentence);
    Write(Stream::Err, "tarnvault: " + sentence + "\n");
    FailureObject(args, outcome.Exit, sentence);
    return outcome.Exit;
}

void Warn(const Arguments& args, const std::string& sentence) {
    if (!args.Quiet) {
        Write(Stream::Err, "tarnvault: warning: " + Printable(sentence) + "\n");
    }
}

int UsageFailure(const Arguments& args, const std::string& sentence) {
    const std::string shown = Printable(sentence);
    Write(Stream::Err, "tarnvault: " + shown + "\nTry 'tarnvault --help'.\n");
    FailureObject(args, ExitUsage, shown);
    return ExitUsage;
}

} // namespace tv::cli
