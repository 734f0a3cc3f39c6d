// The system's own programs (mkfs.ext4, e2fsck, setpriv, python3, ...), as
// a test runs them: by absolute path, found in the system's folders and
// never through the caller's PATH, with that path as argv[0] too, so that a
// virtual environment or a private bin folder first on PATH cannot change
// what runs or what it loads. Linux only; header-only, so that any support
// library or test may use it.
#pragma once

#if !defined(_WIN32)

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace tv::test {

// Where system programs are looked for, in this order.
inline constexpr const char* SystemFolders[] = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};

// The same folders as a PATH, for a shell or a program that looks its own
// helpers up.
inline std::string SystemPath() {
    std::string path;
    for (const char* folder : SystemFolders) {
        path += (path.empty() ? "" : ":") + std::string(folder);
    }
    return path;
}

// The absolute path of the program `name` in the system's folders; a name
// that has a slash already is taken as it is. Empty when none has it.
inline std::string SystemProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    for (const char* folder : SystemFolders) {
        const std::string path = std::string(folder) + "/" + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

// The words with their first one made the absolute path of that system
// program (left as it is when no folder has it: the exec then fails).
inline std::vector<std::string> SystemCommand(std::vector<std::string> words) {
    if (!words.empty()) {
        const std::string path = SystemProgram(words[0]);
        if (!path.empty()) {
            words[0] = path;
        }
    }
    return words;
}

// The system's Python, isolated (-I): no PYTHON* variable, user site folder
// or script folder on its module path, so that it loads the modules Debian
// installed for it (python3-fusepy) whatever the caller's environment.
inline std::vector<std::string> PythonCommand() {
    return {"/usr/bin/python3", "-I"};
}

// A shell command line whose programs are found in the system's folders
// only.
inline std::string SystemShellLine(const std::string& command) {
    return "PATH=" + SystemPath() + "; export PATH; " + command;
}

// The words that run a shell command line so (for a program that runs
// what follows it, as setpriv does).
inline std::vector<std::string> SystemShellWords(const std::string& command) {
    return {"/bin/sh", "-c", SystemShellLine(command)};
}

// std::system (itself /bin/sh) with the command's programs so found.
inline int SystemShell(const std::string& command) {
    return std::system(SystemShellLine(command).c_str());
}

} // namespace tv::test

#endif
