// A small helper program run as a child process of a test, with its
// standard input and output on pipes: the second process of the tests that
// need one (share modes between processes, racing password changes). On
// Windows a program named without a folder is looked for beside the test
// program itself.
#pragma once

#include <string>
#include <vector>

#if defined(_WIN32)
#include "platform/platform.h"
#else
#include <sys/types.h>
#endif

namespace tv::test {

class HelperProcess {
  public:
    // Starts program with args; it inherits the environment (the device
    // folder among it). Throws std::runtime_error when it cannot start.
    HelperProcess(const std::string& program, const std::vector<std::string>& args);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // One line of its output without the newline (on Windows also without
    // the CR before it); empty at end of output.
    std::string ReadLine();
    // Sends one byte to its input.
    void Send(char byte);
    // Ends its input, then waits for it; its exit status (on Linux as
    // waitpid gives it, on Windows the exit code; a helper still running
    // after two minutes is ended first).
    int Finish();

  private:
#if defined(_WIN32)
    HANDLE process_ = nullptr;
    HANDLE in_ = nullptr;  // its standard input
    HANDLE out_ = nullptr; // its standard output
#else
    pid_t pid_ = -1;
    int in_ = -1;  // its standard input
    int out_ = -1; // its standard output
#endif
};

} // namespace tv::test
