// The standard streams: set up, asked whether they are a terminal, written.
// One implementation per system.
#pragma once

#include <string_view>

namespace tv::cli {

enum class Stream { Out, Err };

// Prepares the standard streams: UTF-8 output on a Windows console; on
// Linux, descriptors 0, 1 and 2 that are closed are opened on /dev/null.
void SetUpStreams();
bool IsTerminal(Stream stream);
// Width of the terminal behind standard error, 80 when it cannot be learnt.
int TerminalColumns();
void Write(Stream stream, std::string_view utf8);

} // namespace tv::cli
