/* Reads a DLL's or a program's version resource back the way Windows' file
 * properties do (GetFileVersionInfoW, VerQueryValueW) and compares it with
 * what it must say.
 * Usage: version_info FILE MAJOR.MINOR.PATCH dll|app DESCRIPTION */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

/* Compares the fixed file information and seven strings of a version resource with values taken
   from the arguments and from the file's own name. Wrong arguments end the program with 2 and an
   unreadable resource with 1 at once, while a mismatch is counted in failed and the run goes on,
   so that one run shows all of them. The exit code is 1 if that count is not 0. */
static int failed = 0;

/* A string missing from the resource comes in as NULL and fails, printed as (none). */
static void Expect(const wchar_t* name, const wchar_t* got, const wchar_t* want) {
    int ok = got != NULL && wcscmp(got, want) == 0;
    wprintf(L"%ls %ls = \"%ls\" (want \"%ls\")\n", ok ? L"ok  " : L"FAIL", name,
            got != NULL ? got : L"(none)", want);
    failed += !ok;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 5 || (wcscmp(argv[3], L"dll") != 0 && wcscmp(argv[3], L"app") != 0)) {
        fwprintf(stderr, L"usage: version_info FILE MAJOR.MINOR.PATCH dll|app DESCRIPTION\n");
        return 2;
    }
    DWORD want_type = wcscmp(argv[3], L"dll") == 0 ? VFT_DLL : VFT_APP;
    /* The file's own name, and that name without its extension. */
    const wchar_t* file_name = argv[1];
    for (const wchar_t* c = argv[1]; *c != L'\0'; c++) {
        if (*c == L'/' || *c == L'\\') {
            file_name = c + 1;
        }
    }
    wchar_t internal_name[260];
    swprintf(internal_name, 260, L"%ls", file_name);
    /* Cuts at the last dot, so a.b.dll gives a.b; a name without a dot stays whole. */
    wchar_t* dot = wcsrchr(internal_name, L'.');
    if (dot != NULL) {
        *dot = L'\0';
    }
    unsigned major = 0, minor = 0, patch = 0;
    if (swscanf(argv[2], L"%u.%u.%u", &major, &minor, &patch) != 3) {
        fwprintf(stderr, L"version_info: bad version %ls\n", argv[2]);
        return 2;
    }
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(argv[1], &handle);
    /* Static to keep 64 KiB off the stack; a larger resource is refused rather than cut. */
    static unsigned char info[65536];
    if (size == 0 || size > sizeof info || !GetFileVersionInfoW(argv[1], 0, size, info)) {
        fwprintf(stderr, L"version_info: %ls has no version resource\n", argv[1]);
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    if (!VerQueryValueW(info, L"\\", (void**)&fixed, &length) || length < sizeof *fixed ||
        fixed->dwSignature != 0xFEEF04BD) {
        fwprintf(stderr, L"version_info: no fixed file information\n");
        return 1;
    }
    /* MAKELONG takes the low word first: 1.2.3 gives 0x00010002 and 0x00030000, so the fourth part
       must be 0. */
    DWORD want_ms = MAKELONG(minor, major), want_ls = MAKELONG(0, patch);
    int fixed_ok = fixed->dwFileVersionMS == want_ms && fixed->dwFileVersionLS == want_ls &&
                   fixed->dwProductVersionMS == want_ms && fixed->dwProductVersionLS == want_ls &&
                   fixed->dwFileType == want_type;
    wprintf(L"%ls fixed file and product version %u.%u.%u.%u, file type %lu\n",
            fixed_ok ? L"ok  " : L"FAIL", HIWORD(fixed->dwFileVersionMS),
            LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
            LOWORD(fixed->dwFileVersionLS), (unsigned long)fixed->dwFileType);
    failed += !fixed_ok;

    WORD* translation = NULL;
    /* The block holds pairs of language and code page, two bytes each; 4 bytes are the least for
       the one pair used. */
    if (!VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void**)&translation, &length) ||
        length < 4) {
        fwprintf(stderr, L"version_info: no translation\n");
        return 1;
    }
    /* Rebuilt from the parsed numbers; it is what a NULL want in the table below stands for. */
    wchar_t version[32];
    swprintf(version, 32, L"%u.%u.%u", major, minor, patch);
    const struct {
        const wchar_t* name;
        const wchar_t* want;
    } strings[] = {
        {L"FileDescription", argv[4]},
        {L"ProductName", L"tarnvault"},
        {L"InternalName", internal_name},
        {L"OriginalFilename", file_name},
        {L"LegalCopyright", L"Copyright (c) 2026 the tarnvault developers"},
        {L"FileVersion", NULL},
        {L"ProductVersion", NULL},
    };
    for (size_t i = 0; i < sizeof strings / sizeof strings[0]; i++) {
        wchar_t query[128];
        /* The pair names the string table: 0x0409 and 0x04b0 give
           \StringFileInfo\040904b0\ProductName. */
        swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1],
                 strings[i].name);
        wchar_t* value = NULL;
        if (!VerQueryValueW(info, query, (void**)&value, &length) || length == 0) {
            value = NULL;
        }
        Expect(strings[i].name, value, strings[i].want != NULL ? strings[i].want : version);
    }
    return failed == 0 ? 0 : 1;
}
