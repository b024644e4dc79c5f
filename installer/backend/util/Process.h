#pragma once

// Running a program and waiting for it, its standard output collected.

#include <string>
#include <vector>

namespace velk::installer
{
struct ProcessResult
{
    bool started = false;
    int exitCode = -1; // -1 when ended by a signal
    std::string output;
    std::string error; // why it did not start, or how it ended when not 0
    bool ok() const { return started && exitCode == 0; }
};

// Runs the program (looked up on PATH when the name has no "/") with the
// arguments as given, no shell, and waits for it to end.
ProcessResult runAndWait(const std::vector<std::string>& arguments);
} // namespace velk::installer
