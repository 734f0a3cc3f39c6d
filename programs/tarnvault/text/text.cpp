/*
 * Turns text between encodings, reads sizes and numbers, and escapes text for a terminal or for
 * JSON. One strict decoder, DecodeOne, serves the UTF-16 conversion and both escapers. They differ
 * on a bad byte: the conversion fails, while the escapers write an escape, step one byte on and
 * decode again. The number parsers set their result only on success, so a caller must look at the
 * return value first.
 */
#include "text.h"

#include <cstdio>

namespace tv::cli {

namespace {

// Decodes one code point starting at text[i]; returns its length, 0 if the
// sequence is not valid UTF-8.
size_t DecodeOne(const unsigned char* text, size_t length, size_t i, uint32_t& code) {
    const unsigned char lead = text[i];
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    // extra counts the continuation bytes, and least is the smallest code point that needs this
    // length, which exposes overlong forms below.
    size_t extra = 0;
    uint32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1, code = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, code = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, code = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // length - i still counts the lead byte, so more than extra bytes must remain: a two-byte form
    // with one byte left gives 1 <= 1 and is refused.
    if (length - i <= extra) {
        return 0;
    }
    for (size_t k = 1; k <= extra; ++k) {
        const unsigned char next = text[i + k];
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        code = code << 6 | (next & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return extra + 1;
}

} // namespace

bool Utf8ToUtf16(const char* text, size_t length, char16_t* out, size_t capacity, size_t& units,
                 bool& tooLong) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    units = 0;
    tooLong = false;
    for (size_t i = 0; i < length;) {
        uint32_t code = 0;
        const size_t step = DecodeOne(bytes, length, i, code);
        if (step == 0) {
            return false;
        }
        i += step;
        const size_t need = code >= 0x10000 ? 2 : 1;
        // Room for both units is checked at once, so a surrogate pair is never cut in half at the
        // end of the buffer.
        if (units + need > capacity) {
            tooLong = true;
            return false;
        }
        if (need == 2) {
            // The offset above 0x10000 is split into ten high and ten low bits: U+1F600 leaves
            // 0xF600 and becomes D83D DE00.
            code -= 0x10000;
            out[units++] = char16_t(0xD800 | (code >> 10));
            out[units++] = char16_t(0xDC00 | (code & 0x3FF));
        } else {
            out[units++] = char16_t(code);
        }
    }
    return true;
}

bool Utf8ToUtf16(std::string_view text, std::u16string& out) {
    out.assign(text.size(), u'\0'); // UTF-16 never needs more units than UTF-8 has bytes
    size_t units = 0;
    bool tooLong = false;
    // The buffer always has room, so only invalid UTF-8 can fail here.
    if (!Utf8ToUtf16(text.data(), text.size(), out.data(), out.size(), units, tooLong)) {
        out.clear();
        return false;
    }
    out.resize(units);
    return true;
}

std::string Narrow(const std::u16string& path) {
    std::string out;
    if (!Utf16ToUtf8(path, out)) {
        out.clear();
    }
    return out;
}

bool IsYes(std::string_view answer) {
    std::string lower;
    for (const char c : answer) {
        lower.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    return lower == "y" || lower == "yes";
}

std::string HumanSize(uint64_t bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    int unit = 0;
    uint64_t whole = bytes / 1024;
    uint64_t rest = bytes % 1024;
    // Only the remainder of the last division is kept: 1610612736 bytes go to 1572864 KiB, 1536
    // MiB, then 1 GiB with rest 512, shown as 1.5 GiB.
    while (whole >= 1024 && unit < 5) {
        rest = whole % 1024;
        whole /= 1024;
        ++unit;
    }
    // One decimal, rounded down so that a size is never shown larger than it is.
    const uint64_t tenth = rest * 10 / 1024;
    char text[40];
    if (tenth == 0) {
        std::snprintf(text, sizeof text, "%llu %s", static_cast<unsigned long long>(whole),
                      units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%llu.%llu %s", static_cast<unsigned long long>(whole),
                      static_cast<unsigned long long>(tenth), units[unit]);
    }
    return text;
}

SizeParse ParseSize(std::string_view text, uint64_t& bytes) {
    int shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
        case 'K':
        case 'k':
            shift = 10;
            break;
        case 'M':
        case 'm':
            shift = 20;
            break;
        case 'G':
        case 'g':
            shift = 30;
            break;
        case 'T':
        case 't':
            shift = 40;
            break;
        default:
            break;
        }
        if (shift != 0) {
            text.remove_suffix(1);
        }
    }
    // Tested after the suffix is gone, so a lone K is not a number either.
    if (text.empty()) {
        return SizeParse::NotANumber;
    }
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return SizeParse::NotANumber;
        }
        const uint64_t digit = uint64_t(c - '0');
        // Tested before multiplying, so that value * 10 + digit cannot wrap.
        if (value > (UINT64_MAX - digit) / 10) {
            return SizeParse::TooLarge;
        }
        value = value * 10 + digit;
    }
    // The shift must not push bits off the top; with T the largest number accepted is 16777215.
    if (shift != 0 && value > (UINT64_MAX >> shift)) {
        return SizeParse::TooLarge;
    }
    bytes = value << shift;
    return SizeParse::Ok;
}

bool ParseWord(std::string_view text, uint32_t& value) {
    unsigned base = 10;
    // A bare 0x is too short to count as a prefix, so it is read as decimal and fails at the x.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return false;
    }
    uint64_t v = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = unsigned(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = unsigned(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = unsigned(c - 'A' + 10);
        } else {
            return false;
        }
        v = v * base + digit;
        // Checked after every digit, so v is at most UINT32_MAX before the next step and the
        // 64-bit product cannot overflow.
        if (v > UINT32_MAX) {
            return false;
        }
    }
    value = uint32_t(v);
    return true;
}

namespace {

bool IsControl(uint32_t code) {
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

void AppendHex(std::string& out, const char* form, unsigned value) {
    // Eight bytes hold the longest form used, a backslash, u and four digits, with its terminator.
    char escape[8];
    std::snprintf(escape, sizeof escape, form, value);
    out += escape;
}

} // namespace

std::string Printable(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        const size_t step = DecodeOne(bytes, text.size(), i, code);
        if (step == 0 || IsControl(code)) {
            // Every byte of it, so that a control character is seen as one.
            for (size_t k = 0; k < (step == 0 ? 1 : step); ++k) {
                AppendHex(out, "\\x%02x", bytes[i + k]);
            }
            i += step == 0 ? 1 : step;
            continue;
        }
        out.append(text.data() + i, step);
        i += step;
    }
    return out;
}

std::string JsonString(std::string_view utf8) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size();) {
        uint32_t code = 0;
        const size_t step = DecodeOne(bytes, utf8.size(), i, code);
        if (step == 0) {
            out += "\\ufffd"; // a byte that is not UTF-8
            ++i;
            continue;
        }
        switch (code) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (IsControl(code)) {
                AppendHex(out, "\\u%04x", unsigned(code));
            } else {
                out.append(utf8.data() + i, step);
            }
        }
        i += step;
    }
    out += "\"";
    return out;
}

} // namespace tv::cli
