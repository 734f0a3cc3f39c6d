/*
 * Prints the results and failures of the commands and turns their path and letter operands into
 * checked values. Sentences about failures go to standard error, results and JSON to standard
 * output, so a script can read the two apart.
 */
#include "commands.h"
#include "exit_codes.h"
#include "system.h"
#include "text.h"

namespace cli {

namespace {
// Paths that the driver can take: 32000 bytes with the terminator.
constexpr size_t MaxPathUnits = 15999;
} // namespace

void Say(const Arguments& args, const std::string& line) {
    if (!args.Quiet) {
        Write(Stream::Out, line + "\n");
    }
}

// Returns the outcome's exit code, so a command can end with this call. Quiet drops the JSON
// object but not the sentence.
int Fail(const Arguments& args, const Outcome& outcome) {
    Write(Stream::Err, "tarnvault: " + outcome.Sentence + "\n");
    if (args.Json && !args.Quiet) {
        Write(Stream::Out, "{\"error\":{\"exit\":" + std::to_string(outcome.Exit) +
                               ",\"message\":" + JsonString(outcome.Sentence) + "}}\n");
    }
    return outcome.Exit;
}

int UsageFailure(const Arguments&, const std::string& sentence) {
    Write(Stream::Err, "tarnvault: " + sentence + "\nTry 'tarnvault --help'.\n");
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
    out.Shown = operand;
    out.Wide = FullPath(wide);
    // Measured after FullPath, since a short relative path can grow. 15999 units of two bytes plus
    // the terminator make the 32000 bytes.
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

// Takes "t", "T" or "T:" and gives 'T'; letter is left alone on failure.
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

} // namespace cli
