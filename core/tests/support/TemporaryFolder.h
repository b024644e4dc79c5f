#pragma once

// A fresh folder of the test's own under the temporary folder (mkdtemp, so two
// runs on one machine never share it), removed with everything in it when the
// test ends, also when it fails.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace velk::testsupport
{
class TemporaryFolder
{
public:
    explicit TemporaryFolder(const std::string& prefix = "velk-test")
    {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Removes the file or folder, with everything in it, when the program ends
// normally: after every object made after the first call is gone, so what a
// test program keeps until its end (plug-ins that write their settings) can
// use it to the last.
inline void removeAtExit(const std::filesystem::path& path)
{
    struct Paths
    {
        std::mutex lock;
        std::vector<std::filesystem::path> list;
        // A forked child that ends with exit() leaves them to its parent.
        const pid_t owner = ::getpid();
        ~Paths()
        {
            if (::getpid() != owner)
                return;
            for (const auto& p : list)
            {
                std::error_code ignored;
                std::filesystem::remove_all(p, ignored);
            }
        }
    };
    static Paths paths;
    const std::lock_guard<std::mutex> guard(paths.lock);
    if (std::find(paths.list.begin(), paths.list.end(), path) == paths.list.end())
        paths.list.push_back(path);
}
} // namespace velk::testsupport
