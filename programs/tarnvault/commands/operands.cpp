// The operands the commands share: a vault's path and a drive letter.
#include "commands.h"

#include "system/paths.h"
#include "text/text.h"

#include "tarnvault.h"

namespace tv::cli {

namespace {
// Paths that the library and the driver take.
constexpr size_t MaxPathUnits = TV_MAX_PATH_UNITS;
} // namespace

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
    // The limit applies to the full path, so a short relative operand can still be too long when
    // the current folder is deep.
    if (out.Wide.size() > MaxPathUnits) {
        error =
            "the path is too long: at most " + std::to_string(MaxPathUnits) + " UTF-16 code units";
        return false;
    }
    // Full is what MountedLetter compares with the driver's answer; a path that cannot be turned
    // back into UTF-8 falls back to the operand as typed.
    if (!Utf16ToUtf8(out.Wide, out.Full)) {
        out.Full = operand;
    }
    return true;
}

// Accepts "d", "D" and "D:", all giving 'D'; "D:/" and "DE" are refused, and letter is then left
// unchanged.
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
