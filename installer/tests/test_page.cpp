// The page's logic in headless Chromium with a stand-in bridge (page/): the
// filters, the hidden lists, Buy Now, the advertising box's texts, the log-in
// form's checks, links and greeting, the log-out, the row texts kept as text
// and the update banner's states, with a screenshot of each state in
// screenshots/. Chromium and its driver are required: a missing one fails the
// test.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

TEST(Page, LogicInHeadlessChromium)
{
    const std::string command = std::string("/usr/bin/python3 ") + VELK_SOURCE_DIR +
                                "/installer/tests/page/page_test.py " + VELK_INSTALLER_PAGE_DIR + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> chunk{};
    while (const size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe))
        output.append(chunk.data(), n);
    const int status = ::pclose(pipe);
    std::fputs(output.c_str(), stdout);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("0 failure(s)"), std::string::npos);
}
