// An interrupt while the tool makes a file leaves no half-written vault.
// One implementation per system.
#pragma once

#include <string>

namespace tv::cli {

// While the tool makes a file: a signal that ends the tool (Ctrl+C) first
// removes the file, if it is the one that appeared after GuardMadeFile, so
// that no half-written vault is left. WatchMadeFile, called while the file is
// being made, notes which file that is. On Windows, where the file is held
// unshared while it is written (as CreateDisk holds it too), Ctrl+C closes
// that handle first; the process then ends with exit code 130.
void GuardMadeFile(const std::u16string& path);
void WatchMadeFile();
void ReleaseMadeFile();

} // namespace tv::cli
