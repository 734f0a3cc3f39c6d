// What the tool can learn of the driver beside the library: whether it
// refuses this user, where it serves a mounted disk, and which drive letters
// the system keeps for itself. One implementation per system.
#pragma once

#include <optional>
#include <string>

namespace tv::cli {

// Whether the system uses the drive letter for a drive of its own (Windows;
// never on Linux, where letters are the driver's alone).
bool SystemDriveLetter(char letter);

// The file under which a mounted vault's disk is served on this machine, if
// the driver serves it as a file and that file is there.
std::optional<std::string> ServedDisk(char letter);

// True when the driver is there but this user may not reach it (Linux: its
// socket refuses us for lack of permission), so that "not running" is not said.
bool DriverRefusesUs();
// The name of the group the driver's socket is open to (Linux); empty when
// it cannot be learnt.
std::string DriverGroup();
// Where the driver says why it refused a request, for a refusal the library
// reports with no cause (Linux: the stand-in's journal); empty where none
// can be named.
std::string DriverLog();

} // namespace tv::cli
