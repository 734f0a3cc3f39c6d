// Moving a vault file's position back to its start, the one seek the vault
// code makes with SetFilePointer.
#pragma once

#include "../platform/platform.h"

// SetFilePointer answers the low 32 bits of the new position, so a move to
// offset 0 has succeeded exactly when it answers 0 (a failure answers
// INVALID_SET_FILE_POINTER).
inline bool RewindFile(HANDLE file) {
    return SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0;
}
