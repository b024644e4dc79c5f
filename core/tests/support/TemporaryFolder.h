#pragma once

// A fresh folder of the test's own under the temporary folder (mkdtemp, so two
// runs on one machine never share it), removed with everything in it when the
// test ends, also when it fails.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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
} // namespace velk::testsupport
