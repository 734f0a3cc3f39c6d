// Windows only: building the command line of a child process.
#pragma once

#if defined(_WIN32)

#include <string>

namespace tvt {

// One argument quoted the way the C runtime splits a command line:
// backslashes double only before a quote.
inline std::wstring QuoteArgument(const std::wstring& arg) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

} // namespace tvt

#endif
