#pragma once

// Runs transfer_client.py (beside this file), the host's side of the
// transfer pipe, and gives back its standard output without the last line
// ends.

#include <cstdio>
#include <string>

namespace velk::shelltest
{
inline std::string runTransferClient(const std::string& pipe, const std::string& arguments)
{
    const std::string command = "/usr/bin/python3 '" VELK_SOURCE_DIR
                                "/Applications/Tessiva/tests/support/transfer_client.py' '" +
                                pipe + "' " + arguments;
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}
} // namespace velk::shelltest
