/*
 * Carries the tool's messages out and turns operands into checked values. Say writes results to
 * the output stream, while Fail, UsageFailure and Warn write to the error stream. The two failure
 * functions can also put a JSON object on the output stream, and they return the exit code, so a
 * caller can return their result directly. Quiet silences everything but the failure sentences.
 */
#include "commands.h"
#include "exit_codes.h"
#include "paths.h"
#include "streams.h"
#include "text.h"

#include "tarnvault.h"

namespace tv::cli {

namespace {
// Paths that the library and the driver take.
constexpr size_t MaxPathUnits = TV_MAX_PATH_UNITS;
} // namespace

// Every line goes out printable: arguments and paths inside it may hold
// control characters that would steer the terminal.
void Say(const Arguments& args, const std::string& line) {
    if (args.Quiet) {
        return;
    }
    std::string shown;
    // The `<=` lets an empty line print as one newline, and text that ends in a newline gain an
    // empty line: "a\n" has size 2, so a second pass starts at 2 and adds another newline.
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

bool ReadPathOperand(const std::string& operand, VaultPath& out, std::string& error) {
    std::u16string wide;
    if (operand.empty()) {
        error = "the path is empty";
        return false;
    }
    if (!Utf8ToUtf16(operand, wide)) {
        error = "the path is not valid UTF-8 text";
        return false;
    }
    out.Shown = Printable(operand);
    out.Wide = FullPath(wide);
    // Measured after FullPath, since resolving can lengthen a short operand; `out` is already
    // partly filled when this refuses.
    if (out.Wide.size() > MaxPathUnits) {
        error =
            "the path is too long: at most " + std::to_string(MaxPathUnits) + " UTF-16 code units";
        return false;
    }
    if (!Utf16ToUtf8(out.Wide, out.Full)) {
        out.Full = operand;
    }
    return true;
}

// Takes "d" or "d:" and gives 'D'; "dd", "d:x" and an empty operand are refused, and `letter` is
// then left untouched.
bool ReadLetterOperand(const std::string& operand, char& letter) {
    if (operand.empty() || operand.size() > 2 || (operand.size() == 2 && operand[1] != ':')) {
        return false;
    }
    char c = operand[0];
    if (c >= 'a' && c <= 'z') {
        c = char(c - 'a' + 'A');
    }
    if (c < 'A' || c > 'Z') {
        return false;
    }
    letter = c;
    return true;
}

} // namespace tv::cli
