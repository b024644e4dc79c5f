// The CD project tab in the running editor on the private X server: opened
// from the File menu's command, saved through the panel's hook, and its burn
// and erase panels in their own windows, photographed.
// VELK_SCREENSHOT_DIR, when set, receives the pictures.

#include "Applications/Tessiva/ShellCommands.h"
#include "Applications/Tessiva/tests/support/ShellFixture.h"
#include "core/tests/support/ExternalTools.h"
#include "multitrack/views/CdProjectView.h"
#include "recording/CdDialogs.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <future>

namespace velk
{
namespace
{
template <typename Job>
auto whilePumping(Job job)
{
    auto result = std::async(std::launch::async, job);
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        uitest::pump(30);
    return result.get();
}

void keep(const juce::Image& image, const char* name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable("VELK_SCREENSHOT_DIR", {});
    if (folder.isEmpty() || !image.isValid())
        return;
    juce::File(folder).createDirectory();
    const auto file = juce::File(folder).getChildFile(juce::String(name) + ".png");
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream(image, out);
}

template <typename Content>
Content* floatingContent(const juce::String& title)
{
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* window = dynamic_cast<FloatingDesktopWindow*>(juce::Desktop::getInstance().getComponent(i));
            window != nullptr && window->getName() == title)
            return dynamic_cast<Content*>(window->getContent());
    return nullptr;
}

class CdProjectWindow : public shelltest::RunningEditor
{
};

TEST_F(CdProjectWindow, NewCdProjectOpensATabWhosePanelsOpenInWindows)
{
    VELK_NEED_TOOLS("xdotool", "import", "sox");
    installCdProjectParts(getShellParts(), &application->formats);
    ASSERT_TRUE(perform(commands::newCdProject));
    uitest::pump(100);
    ASSERT_EQ(tabs().getNumTabs(), 1);
    EXPECT_EQ(tabName(0), "CD Project 1");
    auto* view = dynamic_cast<CdLayoutDocumentView*>(tabs().getTabComponent(0));
    ASSERT_NE(view, nullptr);

    const auto wav = temp.path() / "tone.wav";
    ASSERT_EQ(std::system(("sox -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 3 sine 440").c_str()), 0);
    ASSERT_TRUE(view->importAudioFiles({juce::File(wav.string())}, -1));
    EXPECT_TRUE(view->isContentModified());

    // Save on a new project asks for a file; cancelling leaves it unsaved.
    answerChoosers({{}});
    EXPECT_FALSE(view->saveToDefault());
    ASSERT_EQ(choosers.size(), 1u);
    EXPECT_TRUE(view->isContentModified());
    // Answered, the tab takes the file's name.
    const auto target = (temp.path() / "Album.cdp").string();
    answerChoosers({{target}});
    EXPECT_TRUE(view->saveToDefault());
    EXPECT_EQ(tabName(0), "Album.cdp");
    EXPECT_FALSE(view->isContentModified());

    const auto main = whilePumping([] { return uitest::findWindow("Tessiva", 10000); });
    uitest::pump(300);
    keep(whilePumping([main] { return uitest::screenshot(main); }), "cd-project-tab");

    ASSERT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(CdLayoutDocumentView::burnCd)));
    uitest::pump(100);
    auto* burn = floatingContent<cd::BurnCDComponent>("Burn CD");
    ASSERT_NE(burn, nullptr) << "no \"Burn CD\" window";
    const auto burnId = whilePumping([] { return uitest::findWindow("Burn CD", 10000); });
    EXPECT_FALSE(burnId.empty());
    uitest::pump(300);
    keep(whilePumping([burnId] { return uitest::screenshot(burnId); }), "cd-burn-window");

    ASSERT_TRUE(view->perform(juce::ApplicationCommandTarget::InvocationInfo(CdLayoutDocumentView::eraseCd)));
    uitest::pump(100);
    auto* erase = floatingContent<cd::EraseCDComponent>("Erase CD-RW");
    ASSERT_NE(erase, nullptr) << "no \"Erase CD-RW\" window";
    EXPECT_EQ(erase->getWidth(), 600);
    EXPECT_EQ(erase->getHeight(), 136);
    if (std::getenv("VELK_DISC_IMAGE_FOLDER") == nullptr)
    {
        EXPECT_EQ(erase->deviceList.getNumItems(), 0);
        EXPECT_EQ(erase->deviceList.getTextWhenNoChoicesAvailable(), "(no choices)");
        EXPECT_FALSE(erase->eraseButton.isEnabled());
    }
    const auto eraseId = whilePumping([] { return uitest::findWindow("Erase CD-RW", 10000); });
    uitest::pump(300);
    keep(whilePumping([eraseId] { return uitest::screenshot(eraseId); }), "cd-erase-window");
}
} // namespace
} // namespace velk
