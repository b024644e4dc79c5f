#pragma once

namespace velk::installer
{
// The program entry: one window per user; a later launch hands its
// arguments and its executable's folder to the running one and ends. A
// development build logs from the debug level on, a release build errors only.
int runProgram(int argc, char** argv, bool development);
} // namespace velk::installer
