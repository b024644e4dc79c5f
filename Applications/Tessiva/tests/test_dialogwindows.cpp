// The about window, the shortcut page, the CD import dialog and the
// session dialog as windows on the private X server, photographed; the
// about window's geometry and its OK button clicked with the mouse.
// VELK_SCREENSHOT_DIR, when set, receives the pictures.

#include "Applications/Tessiva/AboutWindow.h"
#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/CDTrackImport.h"
#include "Applications/Tessiva/ShellCommands.h"
#include "Applications/Tessiva/ShortcutEditor.h"
#include "Applications/Tessiva/tests/support/ShellFixture.h"
#include "core/tests/support/ExternalTools.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <future>
#include <thread>

namespace velk
{
namespace
{
using shelltest::keep;
using shelltest::whilePumping;

// Waits for a window of this same process and returns its id, or an empty string, which callers
// check before taking a picture. The search goes through whilePumping because the window can't
// appear or paint while the message thread is blocked. The extra pause leaves time for painting.
std::string windowOf(const std::string& title)
{
    auto id = whilePumping([title] { return uitest::findWindow(title, 10000); });
    uitest::pump(300);
    return id;
}

// Goes through whilePumping for the same reason: the window being photographed is painted by this
// process.
juce::Image photograph(const std::string& windowId)
{
    return whilePumping([windowId] { return uitest::screenshot(windowId); });
}

// Adds nothing to its base; it gives these tests a suite name of their own.
class DialogWindows : public shelltest::RunningEditor
{
};

TEST_F(DialogWindows, TheAboutWindowShowsItsPartsAndClosesWithOk)
{
    VELK_NEED_TOOLS("xdotool", "import");
    EXPECT_TRUE(perform(commands::about));
    uitest::pump(200);
    AboutApplication* about = nullptr;
    // The about component is the content of a floating window, so the desktop's windows are
    // searched for it. Each floating window overwrites the result, so the last one decides.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* window = dynamic_cast<FloatingDesktopWindow*>(juce::Desktop::getInstance().getComponent(i)))
            about = dynamic_cast<AboutApplication*>(window->getContent());
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->getWidth(), 400);
    EXPECT_EQ(about->getHeight(), 336);
    // At 400 by 336 this leaves 12 pixels to the right of the button and 14 below it.
    EXPECT_EQ(about->getOkButton().getBounds(), juce::Rectangle<int>(280, 294, 108, 28));
    const auto info = about->getInfoLabel().getText();
    EXPECT_TRUE(info.startsWith("Version 7.7.0\n" + copyrightNotice() + "\n\n")) << info;
    // The application's copyright line, the one the splash shows.
    EXPECT_EQ(copyrightNotice(), BaseApplication::getCopyrightInfo());
    for (const char* library : {"LAME", "FFTW 3", "FFmpeg", "libmpg123", "libFLAC", "libvorbis", "libopus", "libcdio"})
        EXPECT_TRUE(info.contains(library)) << library;

    const auto id = windowOf("About Tessiva");
    ASSERT_FALSE(id.empty());
    auto image = photograph(id);
    ASSERT_TRUE(image.isValid());
    keep(image, "about");
    // The header's blue above, white below it, the logo's bars at the bottom left.
    const int top = image.getHeight() - 336; // a title bar, when there is one
    // The picture may include a title bar, so rows count from the top of the content: in a picture
    // 360 high, top is 24 and this reads row 34.
    const auto blue = image.getPixelAt(200, top + 10);
    // Comparing channels accepts any clear blue, whatever its exact shade; white or grey would
    // give a difference near 0.
    EXPECT_GT(int(blue.getBlue()) - int(blue.getRed()), 40) << uitest::describe(blue);
    EXPECT_TRUE(uitest::near(image.getPixelAt(300, top + 230), juce::Colours::white, 8));

    // Wider: the header stretches, the OK button stays.
    about->setSize(600, 336);
    uitest::pump(800);
    // The label follows the width, 24 pixels less than the window's 600.
    EXPECT_EQ(about->getInfoLabel().getWidth(), 576);
    // The same rectangle as before, so the button keeps its distance from the left edge and not
    // from the right.
    EXPECT_EQ(about->getOkButton().getBounds(), juce::Rectangle<int>(280, 294, 108, 28));
    // As the component paints itself at that width.
    image = about->createComponentSnapshot(about->getLocalBounds());
    keep(image, "about-wide");
    // The snapshot holds the component alone, without a title bar, so the rows below need no
    // offset. Column 590 exists only if the width is right.
    ASSERT_EQ(image.getWidth(), 600);
    const auto right = image.getPixelAt(590, 10);
    EXPECT_GT(int(right.getBlue()) - int(right.getRed()), 40) << "the header's blue reaches the right edge: "
                                                               << uitest::describe(right);
    EXPECT_TRUE(uitest::near(image.getPixelAt(590, 230), juce::Colours::white, 8));

    // Worked out on the message thread before the other thread starts, which gets a copy and never
    // touches the component.
    const auto ok = about->getOkButton().localPointToGlobal(about->getOkButton().getLocalBounds().getCentre());
    // xdotool sleeps between moving and clicking, so it runs on a second thread while this one
    // keeps handling messages; otherwise the click would not be processed.
    std::thread clicker([ok] {
        uitest::xdotool({"mousemove", std::to_string(ok.x), std::to_string(ok.y), "sleep", "0.2", "click", "1"});
    });
    // Waits at most 40 times 50 ms, about 2 s, and ends early once a single desktop window is
    // left.
    for (int i = 0; i < 40 && juce::Desktop::getInstance().getNumComponents() > 1; ++i)
        uitest::pump(50);
    // A thread must be joined before its object is destroyed, or the program terminates. So no
    // ASSERT, which could return early, may stand between its start and this line.
    clicker.join();
    uitest::pump(200);
    bool stillOpen = false;
    // Searches the desktop again instead of using the about pointer, which may no longer be valid
    // once the window has closed.
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        stillOpen |= dynamic_cast<FloatingDesktopWindow*>(juce::Desktop::getInstance().getComponent(i)) != nullptr;
    EXPECT_FALSE(stillOpen);
}

TEST_F(DialogWindows, TheShortcutPageAndTheCdDialogAsWindows)
{
    VELK_NEED_TOOLS("xdotool", "import");
    CustomizeShortcutsComponent page(*application->commandManager.getKeyMappings());
    // The name becomes the window's title, by which it is found below, so it is set before the
    // page goes on the desktop.
    page.setName("Keyboard shortcuts test");
    page.setSize(600, 500);
    page.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    page.setVisible(true);
    page.searchField.setText("save", true);
    uitest::pump(100);
    auto id = windowOf("Keyboard shortcuts test");
    ASSERT_FALSE(id.empty());
    auto image = photograph(id);
    ASSERT_TRUE(image.isValid());
    keep(image, "shortcuts");
    page.setVisible(false);
    // Taken off the desktop before the next window opens, so it can't get into that picture.
    page.removeFromDesktop();

    // An empty drive list keeps the picture independent of the drives in the machine.
    ExtractCDAudioComponent dialog(nullptr, juce::StringArray());
    dialog.setName("Import CD Audio test");
    dialog.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    dialog.setVisible(true);
    uitest::pump(100);
    id = windowOf("Import CD Audio test");
    ASSERT_FALSE(id.empty());
    image = photograph(id);
    ASSERT_TRUE(image.isValid());
    keep(image, "cdimport");
    dialog.setVisible(false);
    dialog.removeFromDesktop();
}
TEST_F(DialogWindows, TheGalleryShowsTheSessionDialogAndACdImageInTheirWindows)
{
    VELK_NEED_TOOLS("xdotool", "import", "sox");
    // A two-track image: 2 s and 1 s of tones.
    const auto folder = juce::File(temp.path().string()).getChildFile("cd");
    folder.createDirectory();
    const auto bin = folder.getChildFile("disc.bin");
    // The raw type is named outright, as sox can't tell the format from a .bin ending.
    ASSERT_EQ(uitest::run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-L", "-t", "raw",
                           bin.getFullPathName().toStdString(), "synth", "3", "sine", "440"}),
              0);
    const auto cue = folder.getChildFile("disc.cue");
    // One tone of 3 s is split by the cue sheet alone: track 2 starts at sector 150, leaving 150
    // sectors for the first track and 75 for the second.
    ASSERT_TRUE(cue.replaceWithText("FILE \"disc.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                    "  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n"));
    const std::string gallery = std::string(VELK_GALLERY_DIR) + "/velk-documentdialogs";
    // One run of the gallery program. The scene also names the kept picture, and the title is both
    // passed to the program and used to find its window.
    struct Scene
    {
        const char* scene;
        const char* title;
        std::vector<std::string> extra;
    };
    for (const auto& [scene, title, extra] :
         {Scene{"session", "Session dialog", {}}, Scene{"cdimport", "CD image", {"--source", cue.getFullPathName().toStdString()}}})
    {
        std::vector<std::string> args{gallery, "--scene", scene, "--title", title};
        args.insert(args.end(), extra.begin(), extra.end());
        // Each scene gets a process of its own. Its window is painted there, so the search and the
        // picture need no pumping on this side.
        uitest::Child child(args);
        const auto id = uitest::waitForReadyWindow(child, title);
        ASSERT_FALSE(id.empty()) << scene << ": " << child.output();
        const auto image = uitest::screenshot(id);
        ASSERT_TRUE(image.isValid()) << scene;
        keep(image, scene);
        // Not one flat colour: the rows or the table are drawn.
        EXPECT_GT(uitest::countDifferent(image, image.getBounds(), image.getPixelAt(2, image.getHeight() - 3), 10),
                  image.getWidth() * image.getHeight() / 50)
            << scene;
        // Ends this program before the next scene starts, so the windows never stand on the screen
        // together.
        child.stop();
    }
}
} // namespace
} // namespace velk
