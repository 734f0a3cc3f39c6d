// The commands on the vaults table (vaults_table.h), through the plain
// mount and dismount.
#pragma once

#include "arguments/arguments.h"

#include <string>

namespace tv::cli {

// Whether a mount operand may name a table entry: no path separator, and
// no file of that name here.
bool NamesTableEntry(const std::string& operand);
// mount NAME: found says whether the table named it (or a table named by
// --table could not be read); when not, the operand is taken as a path.
int RunMountNamed(const Arguments& args, bool& found);
// mount --all [--key-files-only]: every entry not mounted yet, but noauto
// ones; the exit code of the first failure.
int RunMountAll(const Arguments& args);
// dismount --all: every entry that is mounted.
int RunDismountAll(const Arguments& args);

} // namespace tv::cli
