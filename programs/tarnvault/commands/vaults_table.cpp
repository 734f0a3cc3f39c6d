#include "vaults_table.h"

#include <cstdlib>
#include <sstream>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace tv::cli {

namespace {

constexpr uint32_t MostIdleSeconds = 7 * 24 * 3600;

bool GoodName(const std::string& name) {
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!plain) {
            return false;
        }
    }
    return !name.empty() && name[0] != '-' && name[0] != '.';
}

// "~/x" under home; other paths must be absolute.
bool ReadPath(const std::string& word, const std::string& home, std::string& path) {
    if (word.rfind("~/", 0) == 0 && !home.empty()) {
        path = home + word.substr(1);
        return true;
    }
    path = word;
#if defined(_WIN32)
    return word.size() > 2 && word[1] == ':' && (word[2] == '\\' || word[2] == '/');
#else
    return word[0] == '/';
#endif
}

bool ReadOptions(const std::string& text, const std::string& home, TableEntry& entry,
                 std::string& error) {
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        if (item == "read-only") {
            entry.ReadOnly = true;
        } else if (item == "noauto") {
            entry.NoAuto = true;
        } else if (item.rfind("key-file=", 0) == 0) {
            std::string path;
            if (!ReadPath(item.substr(9), home, path) || item.size() == 9) {
                error = "key-file= takes an absolute path (or one under ~/)";
                return false;
            }
            entry.KeyFile = path;
        } else if (item.rfind("idle=", 0) == 0) {
            uint32_t seconds = 0;
            if (!ReadDuration(item.substr(5), seconds)) {
                error = "'" + item.substr(5) + "' is no duration for idle=: give 90s, 30m or 2h";
                return false;
            }
            entry.Idle = item.substr(5);
        } else {
            error = "'" + item +
                    "' is no option: give key-file=PATH, read-only, idle=DURATION "
                    "or noauto, comma-separated";
            return false;
        }
    }
    return true;
}

} // namespace

bool ReadDuration(const std::string& text, uint32_t& seconds) {
    if (text.empty() || text.size() > 12) {
        return false;
    }
    uint64_t number = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        number = number * 10 + uint64_t(text[i] - '0');
    }
    if (i == 0 || i + 1 < text.size()) {
        return false;
    }
    const char unit = i < text.size() ? text[i] : 's';
    const uint64_t scale = unit == 's' ? 1 : unit == 'm' ? 60 : unit == 'h' ? 3600 : 0;
    const uint64_t total = number * scale;
    if (scale == 0 || total < 1 || total > MostIdleSeconds) {
        return false;
    }
    seconds = uint32_t(total);
    return true;
}

VaultsTable ParseVaultsTable(const std::string& text, const std::string& home) {
    VaultsTable table;
    std::stringstream lines(text);
    std::string line;
    for (size_t number = 1; std::getline(lines, line); ++number) {
        std::stringstream words(line);
        std::vector<std::string> parts;
        std::string word;
        while (words >> word) {
            if (word[0] == '#') {
                break;
            }
            parts.push_back(word);
        }
        if (parts.empty()) {
            continue;
        }
        TableEntry entry;
        entry.Line = number;
        std::string error;
        if (parts.size() < 3 || parts.size() > 4) {
            error = "a line is NAME FILE FOLDER [OPTIONS], and this one has " +
                    std::to_string(parts.size()) + (parts.size() == 1 ? " word" : " words");
        } else if (!GoodName(parts[0])) {
            error = "'" + parts[0] + "' is no name: letters, digits, '.', '_' and '-' only";
        } else if (!ReadPath(parts[1], home, entry.File)) {
            error = "the vault file '" + parts[1] + "' is not an absolute path (or one under ~/)";
        } else if (!ReadPath(parts[2], home, entry.Folder)) {
            error = "the folder '" + parts[2] + "' is not an absolute path (or one under ~/)";
        } else if (parts.size() == 4) {
            ReadOptions(parts[3], home, entry, error);
        }
        for (const TableEntry& earlier : table.Entries) {
            if (error.empty() && earlier.Name == parts[0]) {
                error = "the name " + parts[0] + " is on line " + std::to_string(earlier.Line) +
                        " already";
            }
        }
        if (!error.empty()) {
            table.Errors.push_back({number, error});
            continue;
        }
        entry.Name = parts[0];
        table.Entries.push_back(entry);
    }
    return table;
}

std::string DefaultVaultsTable() {
#if defined(_WIN32)
    const char* appData = std::getenv("APPDATA");
    return appData != nullptr ? std::string(appData) + "\\tarnvault\\vaults" : "";
#else
    if (geteuid() == 0) {
        return "/etc/tarnvault/vaults";
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
        return std::string(config) + "/tarnvault/vaults";
    }
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::string(home) + "/.config/tarnvault/vaults" : "";
#endif
}

} // namespace tv::cli
