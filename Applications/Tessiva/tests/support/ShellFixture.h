/*
 * Brings up a whole editor inside the test process and takes it down again. SetUp points the home
 * and XDG folders into a temporary one, hooks errors and the loop stop, and only then builds the
 * application, whose settings path follows those folders. The helpers work on that one
 * application: they find components in its windows, move the real pointer through xdotool, and
 * script the file dialogs. TearDown ends the application first and then clears the process-wide
 * hooks and part tables, so the next test does not inherit them.
 */
#pragma once

// The running editor in a test process: a private X server, settings in a
// temporary home, the dialogs installed, errors collected, and document
// views of the test's own.

#include "Applications/Tessiva/MainWindow.h"
#include "Applications/Tessiva/MainWindowContent.h"
#include "Applications/Tessiva/NewDocuments.h"
#include "Applications/Tessiva/TessivaApplication.h"
#include "core/tests/support/ScopedGuards.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "workspace/MediaFileBrowser.h"
#include "workspace/NativeFileChooser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <vector>

namespace velk::shelltest
{
using uitest::keep;
using uitest::whilePumping;

// A view whose answers come from two public fields, so a test can change them while the view is
// open. A save reports success, writes nothing and leaves the modified flag as it was.
class TestView : public BaseDocumentView
{
public:
    explicit TestView(const juce::String& name, juce::File file = {}, bool isModified = false)
        : source(std::move(file)), modified(isModified)
    {
        setName(name);
    }
    bool saveToDefault() override { return true; }
    bool isContentModified() override { return modified; }
    juce::File getSourceFile() override { return source; }
    juce::File source;
    bool modified;
};

class RunningEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("HOME", temp.path().string()));
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>(
            "XDG_CONFIG_HOME", (temp.path() / "config").string()));
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>(
            "XDG_DATA_HOME", (temp.path() / "data").string()));
        BaseApplication::errorHook = [this](const juce::String& text) { errors.add(text); };
        TessivaApplication::stopLoopHook = [] {};
        application = std::make_unique<TessivaApplication>();
        ASSERT_TRUE(application->onStartUp(false, startAudio));
        installShellDialogs(getShellParts());
        application->openMainWindow({});
        uitest::pump(50);
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even when an assertion ended SetUp early, so the application
        // may not have been made.
        if (application != nullptr)
        {
            application->shutdown();
            application.reset();
        }
        // These hooks are static and outlive the fixture, and errorHook captures it. Left in
        // place, the next reported error would write into a destroyed object.
        BaseApplication::errorHook = nullptr;
        TessivaApplication::stopLoopHook = nullptr;
        BaseDocumentView::questionHook = nullptr;
        ui::NativeFileChooser::showHook = nullptr;
        getShellParts() = ShellParts{};
        getDocumentParts() = DocumentParts{};
    }

    MainWindowContent& content() { return *application->getMainWindowContent(); }
    DocumentTabPane& tabs() { return content().getDocumentTabPane(); }
    juce::String tabName(int index) { return tabs().getTabComponent(index)->getName(); }
    juce::PropertiesFile& settings() { return *application->getUserSettings(); }
    bool perform(int command)
    {
        return content().perform(juce::ApplicationCommandTarget::InvocationInfo(command));
    }

    juce::File file(const std::string& relative, const juce::String& text = "x")
    {
        const juce::File f((temp.path() / relative).string());
        f.getParentDirectory().createDirectory();
        EXPECT_TRUE(f.replaceWithText(text));
        return f;
    }

    template <typename Child>
    static Child* findChild(juce::Component& root)
    {
        if (auto* found = dynamic_cast<Child*>(&root))
            return found;
        // Depth first, with the root itself a candidate: the first match in child order wins, and
        // a match inside an earlier child comes before a later sibling.
        for (auto* child : root.getChildren())
            if (auto* found = findChild<Child>(*child))
                return found;
        return nullptr;
    }

    // The main window's media browser turned to the folder, once it lists
    // the file there; null when it has no browser or never lists the file.
    MediaFileBrowser* browseTo(const juce::File& folder, const juce::File& listed)
    {
        auto* browser = findChild<MediaFileBrowser>(*application->getMainWindow());
        if (browser == nullptr)
            return nullptr;
        // The synchronous notification makes the browser take up the folder before setText
        // returns. The rows may still come later, hence the polling below: 50 rounds of 100 ms,
        // about five seconds.
        browser->getFolderCombo().setText(folder.getFullPathName(), juce::sendNotificationSync);
        for (int wait = 0; wait < 50 && browserRowOf(*browser, listed) < 0; ++wait)
            uitest::pump(100);
        return browserRowOf(*browser, listed) < 0 ? nullptr : browser;
    }
    static int browserRowOf(MediaFileBrowser& browser, const juce::File& file)
    {
        for (int row = 0; row < browser.getFileList().getModel()->getNumRows(); ++row)
            if (browser.getRowFile(row) == file)
                return row;
        return -1;
    }
    // A screen point on the file's row, over its name.
    static juce::Point<int> browserRowPoint(MediaFileBrowser& browser, const juce::File& file)
    {
        auto& list = browser.getFileList();
        // The middle of the row's height, 40 pixels from the list's left edge. The file must be
        // listed, as after a successful browseTo: for a missing one the row number would be -1.
        return list.localPointToGlobal(list.getRowPosition(browserRowOf(browser, file), true).getCentre().withX(40));
    }

    // A real drag with the left button from one screen point to another in
    // small steps, the message loop running meanwhile.
    void dragTo(juce::Point<int> from, juce::Point<int> to)
    {
        pressAndMove(from, to);
        whilePumping([] { return uitest::xdotool({"mouseup", "1"}) && uitest::xdotool({"sleep", "0.4"}); });
        uitest::pump(300);
    }
    // The first half of a drag: the button pressed at `from` and held while
    // the pointer moves to `to`.
    void pressAndMove(juce::Point<int> from, juce::Point<int> to)
    {
        whilePumping([from, to] {
            uitest::xdotool({"mousemove", std::to_string(from.x), std::to_string(from.y)});
            uitest::xdotool({"sleep", "0.3"});
            uitest::xdotool({"mousedown", "1"});
            for (int step = 1; step <= 12; ++step)
            {
                // Multiplying before dividing loses nothing at the end: from x 100 to 220 the
                // steps are 110, 120 and so on, and step 12 lands exactly on `to`, whatever the
                // distance.
                uitest::xdotool({"mousemove", std::to_string(from.x + (to.x - from.x) * step / 12),
                                 std::to_string(from.y + (to.y - from.y) * step / 12)});
                uitest::xdotool({"sleep", "0.06"});
            }
            return uitest::xdotool({"sleep", "0.4"});
        });
    }

    // Answers the next file dialogs with these paths, recording each chooser.
    void answerChoosers(std::vector<std::vector<std::string>> answers)
    {
        choosers.clear();
        // The answers are copied into the hook because it runs after this call has returned. The
        // n-th dialog since this call takes the n-th answer; a dialog past the end of the list, or
        // one with an empty answer, is still recorded but cancelled.
        ui::NativeFileChooser::showHook = [this, answers](ui::NativeFileChooser& chooser, ui::FileChooserMode mode) {
            const auto index = choosers.size();
            choosers.push_back({chooser.title, chooser.initialDirectory, chooser.filters, mode,
                                chooser.allowsMultipleSelection});
            if (index >= answers.size() || answers[index].empty())
                return false;
            for (const auto& path : answers[index])
                chooser.results.push_back(path);
            return true;
        };
    }

    struct ChooserSeen
    {
        std::string title, initialDirectory;
        std::list<files::FileFilter> filters;
        ui::FileChooserMode mode;
        bool multiple;
    };

    uitest::TempFolder temp;
    std::vector<std::unique_ptr<testsupport::ScopedEnvironmentVariable>> env;
    // Set before SetUp runs: the editor starts its audio engine.
    bool startAudio = false;
    std::unique_ptr<TessivaApplication> application;
    juce::StringArray errors;
    std::vector<ChooserSeen> choosers;
};
} // namespace velk::shelltest
