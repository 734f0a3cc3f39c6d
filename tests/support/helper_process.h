// Linux only: a small helper program run as a child process of a test, with
// its standard input and output on pipes: the second process of the tests
// that need one (share modes between processes, racing password changes).
#pragma once

#ifndef _WIN32

#include <string>
#include <vector>

#include <sys/types.h>

namespace tvt {

class HelperProcess {
  public:
    // Starts program with args; it inherits the environment (the device
    // folder among it). Throws std::runtime_error when it cannot start.
    HelperProcess(const std::string& program, const std::vector<std::string>& args);
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // One line of its output without the newline; empty at end of output.
    std::string ReadLine();
    // Sends one byte to its input.
    void Send(char byte);
    // Ends its input, then waits for it; its exit status as waitpid gives it.
    int Finish();

  private:
    pid_t pid_ = -1;
    int in_ = -1;  // its standard input
    int out_ = -1; // its standard output
};

} // namespace tvt

#endif
