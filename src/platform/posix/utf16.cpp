// UTF-16 paths as the UTF-8 the Linux file system takes.
#include "layer.h"

namespace tvlayer {

// The text must end in a zero unit. On false, out keeps whatever was converted before the bad
// surrogate.
bool Utf16ToUtf8(const char16_t* text, std::string& out) {
    out.clear();
    for (const char16_t* p = text; *p != 0; ++p) {
        uint32_t unit = *p;
        uint32_t code = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // Reading one unit ahead stays in bounds because the current one isn't the terminator;
            // a terminator found here fails the range test.
            uint32_t low = p[1];
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            ++p;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
        if (code < 0x80) {
            out.push_back(char(code));
        } else if (code < 0x800) {
            // U+00E9 becomes C3 A9: the top bits go in the lead byte, the low six in the next.
            out.push_back(char(0xC0 | (code >> 6)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(char(0xE0 | (code >> 12)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (code >> 18)));
            out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
    }
    return true;
}

} // namespace tvlayer
