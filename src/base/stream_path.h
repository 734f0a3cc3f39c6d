// Whether a path names a file stream, on Windows: "v.tv:s", "v.tv::$DATA".
// Below every other folder: the library's creation refuses such a path, and
// so does the tool's.
#pragma once

// Past the \\?\ or \\.\ prefix and a drive ("C:"), a colon cannot belong to
// a file name on Windows; it always starts a stream name. Elsewhere a colon
// is an ordinary character of a file name. `Char` is the build's 16-bit code
// unit type.
template <typename Char> bool NamesFileStream(const Char* path) {
#if defined(_WIN32)
    auto slash = [](Char c) { return c == Char('\\') || c == Char('/'); };
    const Char* p = path;
    if (slash(p[0]) && slash(p[1]) && (p[2] == Char('?') || p[2] == Char('.')) && slash(p[3])) {
        p += 4;
    }
    if (((p[0] >= Char('A') && p[0] <= Char('Z')) || (p[0] >= Char('a') && p[0] <= Char('z'))) &&
        p[1] == Char(':')) {
        p += 2;
    }
    for (; *p != 0; ++p) {
        if (*p == Char(':')) {
            return true;
        }
    }
    return false;
#else
    (void)path;
    return false;
#endif
}
