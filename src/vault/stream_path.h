// Whether a path names a file stream, on Windows: "v.tv:s", "v.tv::$DATA".
#pragma once

#include "../platform/platform.h"

// Past the \\?\ or \\.\ prefix and a drive ("C:"), a colon cannot belong to
// a file name on Windows; it always starts a stream name. Elsewhere a colon
// is an ordinary character of a file name.
inline bool NamesFileStream(const WCHAR* path) {
#if defined(_WIN32)
    auto slash = [](WCHAR c) { return c == L'\\' || c == L'/'; };
    const WCHAR* p = path;
    if (slash(p[0]) && slash(p[1]) && (p[2] == L'?' || p[2] == L'.') && slash(p[3])) {
        p += 4;
    }
    if (((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) && p[1] == L':') {
        p += 2;
    }
    for (; *p != 0; ++p) {
        if (*p == L':') {
            return true;
        }
    }
    return false;
#else
    (void)path;
    return false;
#endif
}
