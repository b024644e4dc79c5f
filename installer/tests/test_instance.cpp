// The manager's one-instance lock beside the editor's: its own lock and
// socket named by the fixed identifier in the same private folder, so the two
// programs never take each other's hand-overs, and a later launch of the
// manager hands over its arguments and its executable's folder.

#include "Applications/Tessiva/ClipTransfer/SingleInstance.h"

#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace velk
{
namespace
{
struct Inbox
{
    void add(HandOver message)
    {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(message));
        changed.notify_all();
    }
    bool waitFor(size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(3), [&] { return messages.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HandOver> messages;
};

TEST(ManagerInstance, ItsOwnLockAndSocketBesideTheEditors)
{
    EXPECT_EQ(std::string(installationManagerInstanceId).size(), 36u);
    testsupport::TemporaryFolder temp;
    SingleInstance::Options editor;
    editor.folder = (temp.path() / "velk-digital").string();
    SingleInstance::Options manager = editor;
    manager.name = installationManagerInstanceId;

    Inbox editorInbox, managerInbox;
    SingleInstance editorFirst(editor, [&](HandOver m) { editorInbox.add(std::move(m)); });
    SingleInstance managerFirst(manager, [&](HandOver m) { managerInbox.add(std::move(m)); });
    ASSERT_EQ(editorFirst.claim({"/home/u", {}}), SingleInstance::Result::first) << editorFirst.getError();
    ASSERT_EQ(managerFirst.claim({"/usr/bin", {}}), SingleInstance::Result::first) << managerFirst.getError();
    EXPECT_EQ(managerFirst.getSocketPath(), editor.folder + "/" + installationManagerInstanceId + ".sock");
    EXPECT_TRUE(std::filesystem::exists(editor.folder + "/" + installationManagerInstanceId + ".lock"));
    EXPECT_TRUE(std::filesystem::exists(editor.folder + "/tessiva.sock"));

    const auto folder = handover::executableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder) /
                                        std::filesystem::read_symlink("/proc/self/exe").filename()));
    SingleInstance managerSecond(manager, [&](HandOver m) { managerInbox.add(std::move(m)); });
    ASSERT_EQ(managerSecond.claim({juce::String(folder), {"-aimodel=ggml-tiny.bin"}}),
              SingleInstance::Result::handedOver)
        << managerSecond.getError();
    ASSERT_TRUE(managerInbox.waitFor(1));
    EXPECT_EQ(managerInbox.messages[0].workingDirectory, juce::String(folder));
    EXPECT_EQ(managerInbox.messages[0].arguments, juce::StringArray("-aimodel=ggml-tiny.bin"));
    EXPECT_TRUE(editorInbox.messages.empty()) << "the editor never gets the manager's launch";
}
} // namespace
} // namespace velk
