/*
 * Turns one line from the terminal, standard input, a key file or a program into a UTF-16
 * password, or into an AskResult that says why not. Both asking functions go through Read, which
 * gathers the raw bytes in a single static record, checks and converts them into the caller's
 * Password, and zeroes the raw line before it returns. That record also holds the password slots;
 * it is locked on first use and zeroed at exit. As the line buffer is shared, reads must follow
 * one another and never overlap.
 */
#include "password.h"
#include "system/askpass.h"
#include "system/files.h"
#include "system/line_input.h"
#include "system/memory_lock.h"
#include "text/text.h"

#include <cstdlib>
#include <cstring>

namespace tv::cli {

namespace {

// A line of UTF-8 never needs more than 3 bytes per UTF-16 unit; a longer
// line cannot be a password of at most 256 units. The line's CR is held
// until it is dropped, and room is left for its LF as well.
constexpr size_t LineBytes = 3 * MaxPasswordUnits + 2;

struct SecretStore {
    char Line[LineBytes];
    Password Current;
    Password New;
    Password Confirmation;
};

// The first call locks the record and registers the exit wipe before it hands out a reference, so
// no password byte is written to the record ahead of either.
SecretStore& Store() {
    static SecretStore store;
    static const bool ready = [] {
        LockRegion(&store, sizeof store);
        std::atexit(WipePasswords);
        return true;
    }();
    (void)ready;
    return store;
}

// Only the key file case leaves the switch, and only it passes access on; for the others access
// keeps the value the caller set.
LineResult ReadLine(const PasswordOrigin& origin, const char* prompt, char* line, size_t capacity,
                    size_t& length, Access& access) {
    switch (origin.Source) {
    case PasswordSource::Terminal:
        return ReadTerminalLine(prompt, line, capacity, length);
    case PasswordSource::Input:
        return ReadInputLine(line, capacity, length);
    case PasswordSource::KeyFile:
        break;
    case PasswordSource::Program:
        return LineResult::Failed; // read in Read, which knows its own results
    }
    return ReadFirstLine(origin.KeyFile, line, capacity, length, access);
}

AskResult Read(const PasswordOrigin& origin, const char* prompt, Password& out) {
    SecretStore& store = Store();
    size_t length = 0;
    Access access = Access::Granted;
    LineResult line = LineResult::Ok;
    AskResult result = AskResult::Ok;
    if (origin.Source == PasswordSource::Program) {
        switch (ReadProgramLine(origin.Program, prompt, store.Line, sizeof store.Line, length)) {
        case ProgramLine::Ok:
            break;
        case ProgramLine::TooLong:
            line = LineResult::TooLong;
            break;
        // Here and for NotRun, line stays Ok, so the switch below leaves this result as it is.
        case ProgramLine::Cancelled:
            result = AskResult::AskpassCancelled;
            break;
        case ProgramLine::NotRun:
            result = AskResult::AskpassNotRun;
            break;
        }
    } else {
        line = ReadLine(origin, prompt, store.Line, sizeof store.Line, length, access);
    }
    switch (line) {
    case LineResult::Ok:
        break;
    case LineResult::End:
        result = origin.Source == PasswordSource::Terminal  ? AskResult::NoneTyped
                 : origin.Source == PasswordSource::KeyFile ? AskResult::KeyFileEmpty
                                                            : AskResult::NoInput;
        break;
    case LineResult::TooLong:
        result = AskResult::TooLong;
        break;
    case LineResult::NoTerminal:
        result = AskResult::NoTerminal;
        break;
    case LineResult::Failed:
        // Access is tested first because it names the cause more exactly. Sources other than a key
        // file still have Granted here and end at Failed.
        result = access == Access::Missing                  ? AskResult::KeyFileMissing
                 : access == Access::Denied                 ? AskResult::KeyFileDenied
                 : origin.Source == PasswordSource::KeyFile ? AskResult::KeyFileFailed
                                                            : AskResult::Failed;
        break;
    }
    // A NUL would end the password early wherever it goes as a C string, and
    // other control characters are almost always a paste or a script gone wrong.
    for (size_t i = 0; result == AskResult::Ok && i < length; ++i) {
        // Without the cast, a UTF-8 byte such as 0xC3 would be -61 where char is signed, and would
        // be refused as a control character. A tab (0x09) is refused.
        if (static_cast<unsigned char>(store.Line[i]) < 0x20) {
            result = AskResult::ControlByte;
        }
    }
    if (result == AskResult::Ok) {
        size_t units = 0;
        bool tooLong = false;
        if (!Utf8ToUtf16(store.Line, length, out.Units, MaxPasswordUnits, units, tooLong)) {
            result = tooLong ? AskResult::TooLong : AskResult::BadUtf8;
            // Puts the terminator at index 0 after a failed conversion, whatever count that left.
            units = 0;
        }
        out.Units[units] = 0;
        out.Length = units;
    }
    Wipe(store.Line, sizeof store.Line);
    if (result != AskResult::Ok) {
        // A failed conversion may have filled part of out; the caller gets an empty password,
        // never a piece of one.
        Wipe(&out, sizeof out);
    }
    return result;
}

} // namespace

void Wipe(void* region, size_t length) {
    std::memset(region, 0, length);
    // The compiler may drop a memset of memory that is not read again, but it must keep volatile
    // writes.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(region);
    for (size_t i = 0; i < length; ++i) {
        p[i] = 0;
    }
}

void WipePasswords() {
    SecretStore& store = Store();
    Wipe(&store, sizeof store);
}

// 64 KiB covers the command's frames and the library's beneath them (the
// library keeps its large records on the heap).
__attribute__((noinline)) void WipeStackBelow() {
    // Being out of line gives this array a frame of its own below the caller's, over stack that
    // earlier calls have used and left.
    unsigned char area[64 << 10];
    Wipe(area, sizeof area);
}

Password& CurrentPassword() {
    return Store().Current;
}

Password& NewPassword() {
    return Store().New;
}

AskResult AskPassword(const PasswordOrigin& origin, const char* prompt, Password& out) {
    return Read(origin, prompt, out);
}

AskResult AskNewPassword(const PasswordOrigin& origin, const char* prompt, const char* again,
                         Password& out) {
    AskResult result = Read(origin, prompt, out);
    // Length counts UTF-16 units, so a character outside the basic plane, such as an emoji, counts
    // as two.
    if (result == AskResult::Ok && out.Length < MinPasswordUnits) {
        result = AskResult::TooShort;
    }
    if (result == AskResult::Ok && origin.Source == PasswordSource::Terminal) {
        Password& confirmation = Store().Confirmation;
        // The second read reuses the line buffer, which is free again since the first password is
        // already in out. If it fails, its own result is returned, not Mismatch.
        result = Read(origin, again, confirmation);
        if (result == AskResult::Ok &&
            (confirmation.Length != out.Length ||
             std::memcmp(confirmation.Units, out.Units, out.Length * sizeof(char16_t)) != 0)) {
            result = AskResult::Mismatch;
        }
        Wipe(&confirmation, sizeof confirmation);
    }
    if (result != AskResult::Ok) {
        // After TooShort or Mismatch out still holds the first entry, which Read had accepted.
        Wipe(&out, sizeof out);
    }
    return result;
}

} // namespace tv::cli
