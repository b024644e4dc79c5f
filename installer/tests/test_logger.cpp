// The combined log: console and file lines per level, Print without a line
// break, the threshold, a log file that cannot be written, and Fatal.

#include "installer/combinedlogger/CombinedLogger.h"

#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstring>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace velk::installer
{
namespace
{
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Standard error of the calls made in `run`.
template <typename Run>
std::string captureStderr(Run run)
{
    testsupport::TemporaryFolder folder;
    const int saved = ::dup(2);
    const int fd = ::open(folder.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    run();
    ::dup2(saved, 2);
    ::close(saved);
    return readAll(folder.file("err"));
}

TEST(CombinedLogger, EveryLevelWritesItsConsoleAndFileLine)
{
    const struct
    {
        Level level;
        const char* console;
        const char* file;
    } cases[] = {
        {Level::trace, "TRA | ", "TRACE | "}, {Level::debug, "DEB | ", "DEBUG | "},
        {Level::info, "INF | ", "INFO  | "},  {Level::warning, "WAR | ", "WARN  | "},
        {Level::error, "ERR | ", "ERROR | "}, {Level::fatal, "FAT | ", "FATAL | "},
    };
    const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| \[test_logger\.cpp:\d+\] text \n)");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        testsupport::TemporaryFolder folder;
        const auto file = folder.file("manager.log");
        CombinedLogger logger(file, Level::trace);
        int exited = -1;
        logger.exitProcess = [&exited](int status) { exited = status; };
        const auto console = captureStderr([&] { logger.write(c.level, "text", std::source_location::current()); });
        const auto line = readAll(file);
        ASSERT_EQ(line.rfind(c.file, 0), 0u) << line;
        EXPECT_TRUE(std::regex_match(line.substr(std::strlen(c.file)), stamp)) << line;
        ASSERT_EQ(console.rfind(c.console, 0), 0u) << console;
        EXPECT_EQ(console.substr(std::strlen(c.console)), line.substr(std::strlen(c.file)))
            << "the same enriched text";
        EXPECT_EQ(exited, c.level == Level::fatal ? 1 : -1);
        struct stat info{};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0644u);
    }
}

TEST(CombinedLogger, PrintAppendsWithoutALineBreak)
{
    testsupport::TemporaryFolder folder;
    const auto file = folder.file("manager.log");
    std::ofstream(file) << "before\n";
    CombinedLogger logger(file, Level::error);
    captureStderr([&] {
        logger.write(Level::print, "one", std::source_location::current());
        logger.write(Level::print, "two", std::source_location::current());
    });
    const auto text = readAll(file);
    EXPECT_EQ(text.rfind("before\n", 0), 0u) << "appended to";
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    EXPECT_TRUE(text.ends_with("two "));
}

TEST(CombinedLogger, TheThresholdDropsLowerLevels)
{
    testsupport::TemporaryFolder folder;
    const auto file = folder.file("manager.log");
    CombinedLogger release(file, Level::error);
    const auto console = captureStderr([&] {
        release.write(Level::debug, "hidden", std::source_location::current());
        release.write(Level::warning, "hidden", std::source_location::current());
        release.write(Level::error, "shown", std::source_location::current());
    });
    EXPECT_EQ(readAll(file).find("hidden"), std::string::npos);
    EXPECT_EQ(console.find("hidden"), std::string::npos);
    EXPECT_NE(readAll(file).find("shown"), std::string::npos);
}

TEST(CombinedLogger, AnUnwritableLogFileDropsLinesWithOneWarningAndRecovers)
{
    testsupport::TemporaryFolder folder;
    const auto file = folder.file("manager.log");
    // A folder stands where the file belongs (root ignores permissions).
    ASSERT_EQ(::mkdir(file.c_str(), 0755), 0);
    CombinedLogger logger(file, Level::trace);
    const auto console = captureStderr([&] {
        for (int i = 0; i < 3; ++i)
            logger.write(Level::error, "lost " + std::to_string(i), std::source_location::current());
    });
    EXPECT_EQ(console.find("ERR | "), 0u);
    size_t warnings = 0;
    for (size_t at = console.find("cannot be written"); at != std::string::npos;
         at = console.find("cannot be written", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u) << console;
    EXPECT_NE(console.find("lost 2"), std::string::npos) << "the console keeps every line";

    ASSERT_EQ(::rmdir(file.c_str()), 0);
    captureStderr([&] { logger.write(Level::error, "back", std::source_location::current()); });
    EXPECT_NE(readAll(file).find("back"), std::string::npos);
}
} // namespace
} // namespace velk::installer
