// Lines the user types: from standard input, or from the controlling
// terminal with echo off (passwords), and yes/no questions. One
// implementation per system.
#pragma once

#include <cstddef>
#include <string>

namespace tv::cli {

enum class LineResult { Ok, End, TooLong, Failed, NoTerminal };
// One line of standard input, read byte by byte so that nothing beyond the
// line is taken from a shared input, without its LF or CRLF.
LineResult ReadInputLine(char* buffer, size_t capacity, size_t& length);
// Shows the prompt on the controlling terminal and reads one line, as UTF-8,
// with echo off; the terminal is put back as it was, also on a signal.
LineResult ReadTerminalLine(const char* prompt, char* buffer, size_t capacity, size_t& length);

enum class Answer { Yes, No, NoTerminal };
// Asks a yes/no question at the controlling terminal, the answer echoed;
// only "y" or "yes" (any case) is a yes.
Answer AskYesNo(const std::string& question);

} // namespace tv::cli
