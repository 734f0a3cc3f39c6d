// The vaults table: one vault a line, "NAME FILE FOLDER [OPTIONS]", '#'
// for comments, options comma-separated (key-file=PATH, read-only,
// idle=DURATION, noauto). A user's is $XDG_CONFIG_HOME/tarnvault/vaults
// (~/.config/tarnvault/vaults), root's /etc/tarnvault/vaults. The table is
// the tool's own: the library has no configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv::cli {

struct TableEntry {
    size_t Line = 0;
    std::string Name;
    std::string File;
    std::string Folder;
    std::optional<std::string> KeyFile;
    std::optional<std::string> Idle; // as written, checked by ReadDuration
    bool ReadOnly = false;
    bool NoAuto = false;
};

struct TableLineError {
    size_t Line = 0;
    std::string Sentence;
};

struct VaultsTable {
    std::vector<TableEntry> Entries;
    std::vector<TableLineError> Errors; // lines refused; nothing comes of them
};

// The table's text read line by line; `home` expands a leading "~/" of
// its paths. A bad line is refused alone, with its number.
VaultsTable ParseVaultsTable(const std::string& text, const std::string& home);

// A duration as --idle and idle= take it: a whole number with s, m or h
// (seconds without one), from 1 s to 7 days.
bool ReadDuration(const std::string& text, uint32_t& seconds);

// The table this user's commands read unless --table names one.
std::string DefaultVaultsTable();

} // namespace tv::cli
