/*
 * Each guard saves the current value on construction, sets its own and puts the saved one back on
 * destruction, so nested guards must end in reverse order.
 */
#pragma once

// Process-wide state a test changes for a while and must give back, also when
// an assertion ends the test early.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace velk::testsupport
{
class ScopedWorkingDirectory
{
public:
    explicit ScopedWorkingDirectory(const std::filesystem::path& folder) : m_previous(std::filesystem::current_path())
    {
        std::filesystem::current_path(folder);
    }
    ~ScopedWorkingDirectory()
    {
        // With an error code, a failed return, say to a folder since removed, does not throw out
        // of the destructor, which would end the program.
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
    }
    ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
    ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

private:
    std::filesystem::path m_previous;
};

class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable(std::string name, const std::string& value) : m_name(std::move(name))
    {
        // The old text is copied before setenv, which may invalidate the pointer from getenv.
        if (const char* old = std::getenv(m_name.c_str()))
            m_previous = old;
        ::setenv(m_name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironmentVariable()
    {
        if (m_previous)
            ::setenv(m_name.c_str(), m_previous->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string m_name;
    // No value means the variable was unset and gets removed again; one set to "" is restored as
    // empty.
    std::optional<std::string> m_previous;
};
} // namespace velk::testsupport
