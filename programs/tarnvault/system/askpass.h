// A password from a program (ssh-askpass, systemd-ask-password, a script):
// the first line it writes to its standard output. Its standard input is
// /dev/null and the prompt its one argument, so the password never passes
// through a command line or the environment. One implementation per system.
#pragma once

#include "line_input.h"

#include <cstddef>
#include <string>

namespace tv::cli {

enum class ProgramLine { Ok, TooLong, Cancelled, NotRun };
// Runs the program (a bare name is looked for in /usr/local/bin, /usr/bin
// and /bin only, never along PATH) with the prompt, and reads its first
// line into buffer, without its LF or CRLF. Cancelled: it wrote no line or
// ended with a failure (the user closed its window); NotRun: it could not
// be started.
ProgramLine ReadProgramLine(const std::string& program, const std::string& prompt, char* buffer,
                            size_t capacity, size_t& length);

// The system's systemd-ask-password, by its absolute path, where systemd
// runs; empty elsewhere.
std::string SystemAskPassword();

// Whether this process has a controlling terminal to ask at.
bool HasTerminal();

} // namespace tv::cli
