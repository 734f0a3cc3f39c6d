// Why a file cannot be used, learnt from the file itself after the library
// said no: the library's answers do not tell a missing file from a
// forbidden one, or a cut-off vault from a file that never was one.
#pragma once

#include "system/files.h"
#include "sentences.h"

#include <string>

namespace tv::cli {

// IsFileVault said no: missing, a folder, forbidden, unreadable, a vault
// whose size does not match its header, or no vault at all.
Outcome WhyNotVault(const std::string& shown, const std::u16string& path);

// A file that cannot be opened as a command needs: `what` completes
// "... so " (e.g. "its password cannot be changed").
Outcome NoAccessOutcome(Access access, const std::string& shown, const std::string& what);

} // namespace tv::cli
