// The built editor serves the transfer pipe in its private runtime folder:
// a Python client as the host sends a clip, which opens as the host's tab,
// and asks for its length.

#include "Applications/Tessiva/tests/support/EditorProgramFixture.h"
#include "Applications/Tessiva/tests/support/TransferClient.h"
#include "core/tests/support/ExternalTools.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace velk
{
namespace
{
namespace fs = std::filesystem;

class TransferProgram : public editortest::EditorProgramTest
{
protected:
    // The dump variable has to be in the environment before start() launches the editor, so it is
    // set here and not in the test body. When an ASSERT fails here, SetUp ends and GoogleTest
    // skips the test body.
    void SetUp() override
    {
        editortest::EditorProgramTest::SetUp();
        ASSERT_TRUE(testsupport::havePythonModules("numpy")) << "/usr/bin/python3 with numpy";
        dumpFile = temp.path() / "components.txt";
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("VELK_COMPONENT_DUMP", dumpFile.string()));
        folder = temp.path() / "runtime" / "velk-digital";
        // Base path of both FIFOs: the test appends "_in" and "_out" to it, while client() passes
        // it on without a suffix.
        pipe = (folder / "velk-digital-tessiva-transfer").string();
    }

    std::string client(const std::string& arguments) { return shelltest::runTransferClient(pipe, arguments); }

    fs::path dumpFile, folder;
    std::string pipe;
};

TEST_F(TransferProgram, AHostsClipOpensAsATabOfTheRunningEditor)
{
    const auto id = start();
    ASSERT_FALSE(id.empty()) << "the main window";
    // Private FIFOs beside the single-instance socket.
    ASSERT_TRUE(jacktest::waitFor([&] { return fs::exists(pipe + "_in"); }, 20000));
    for (const auto& path : {pipe + "_in", pipe + "_out"})
    {
        // lstat does not follow symbolic links, so a link that points to a FIFO would fail the
        // S_ISFIFO check.
        struct stat info{};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0) << path;
        EXPECT_TRUE(S_ISFIFO(info.st_mode)) << path;
        // The octal mask 077 covers the permission bits of group and others: mode 0600 gives 0 and
        // passes, 0644 gives 044 and fails.
        EXPECT_EQ(info.st_mode & 077, 0u) << path;
    }
    EXPECT_FALSE(fs::exists("/tmp/velk-digital-tessiva-transfer_in")) << "nothing in the shared /tmp";

    const auto frames = (folder / "transfer1.tmp").string();
    EXPECT_EQ(client("clip HostX 2 65537 '" + frames + "' '" + (temp.path() / "original.f32").string() + "'"), "");
    const auto tab = EditorProgramTest::waitForComponent(dumpFile, "HostX", 30000);
    EXPECT_FALSE(tab.isEmpty()) << "a tab named after the host";
    EXPECT_TRUE(jacktest::waitFor([&] { return !fs::exists(frames); }, 10000)) << "the frames file is deleted";
    // The 65537 from the clip command has to come back. The question is asked after the waits for
    // the tab and for the deleted frames file.
    EXPECT_EQ(client("length"), "0 65537");
    EXPECT_TRUE(quitWithKeys(id));
    EXPECT_FALSE(fs::exists(pipe + "_in")) << "the FIFOs go with the editor";
}
} // namespace
} // namespace velk
