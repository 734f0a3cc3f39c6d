// The one header through which the library reaches the operating system.
// On Windows it is the real Win32 API; on Linux it is the library's own
// implementation of exactly the subset the library calls (posix/win32.h).
#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>
#include <objbase.h>
#include <shlobj.h>
#include <dbt.h>
#include <bcrypt.h>
// UTF-16 string literal in the platform's 16-bit code-unit type.
#define TV_W(s) L##s
#else
#include "posix/win32.h"
#define TV_W(s) u##s
#endif

static_assert(sizeof(WCHAR) == 2, "UTF-16 code units are 16 bits");
