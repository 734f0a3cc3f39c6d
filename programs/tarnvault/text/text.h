// Text conversions of the tool: UTF-8 (terminal, arguments, output) to and
// from UTF-16 (the library), sizes in human units, JSON strings.
#pragma once

#include "base/utf8.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tv::cli {

// Strict UTF-8 to UTF-16: refuses overlong forms, encoded surrogates, code
// points above U+10FFFF and cut-off sequences. Writes at most `capacity`
// units to `out` and sets `units`; false when the text is not valid UTF-8.
// `tooLong` is set (and false returned) when the text needs more units.
bool Utf8ToUtf16(const char* text, size_t length, char16_t* out, size_t capacity, size_t& units,
                 bool& tooLong);
// Convenience form for paths and other non-secret text.
bool Utf8ToUtf16(std::string_view text, std::u16string& out);
// UTF-16 to UTF-8; false on an unpaired surrogate (the library's own).
using ::Utf16ToUtf8;
// A path for the system's narrow calls (Linux): its UTF-8, or "" when it
// holds an unpaired surrogate.
std::string Narrow(const std::u16string& path);

// "y" or "yes", in any case.
bool IsYes(std::string_view answer);

// "64 MiB", "1.5 GiB", "1000 bytes".
std::string HumanSize(uint64_t bytes);

enum class SizeParse { Ok, NotANumber, TooLarge };
// Bytes, or a number with one of the binary suffixes K, M, G, T (either case).
SizeParse ParseSize(std::string_view text, uint64_t& bytes);
// A 32-bit unsigned number in decimal or with a 0x prefix in hexadecimal.
bool ParseWord(std::string_view text, uint32_t& value);

// Text as it may be shown at a terminal: control characters (C0, DEL, C1)
// and bytes that are not UTF-8 become \xNN, one for each byte.
std::string Printable(std::string_view text);
// A JSON string literal, quotes included, always valid UTF-8: control
// characters as \u00NN, bytes that are not UTF-8 as \ufffd.
std::string JsonString(std::string_view utf8);

} // namespace tv::cli
