#pragma once

// The running editor on a private X server with one clip view as its current
// tab, for the window tests of the view's menus, toolbar and dialogs; their
// screenshots are kept beside the test programs for a look.

#include "Applications/Tessiva/tests/support/ShellFixture.h"
#include "effects/more/MoreEffects.h"
#include "waveeditor/ClipViewParts.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "waveeditor/ClipDocumentView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velk::clipviewwindow
{
// Writes <prefix>-<stem>.png into the test programs' folder.
inline void keep(const std::string& prefix, const std::string& stem, const juce::Image& image)
{
    if (!image.isValid())
        return;
    juce::FileOutputStream out(juce::File(std::string(VELK_GALLERY_DIR)).getChildFile(prefix + "-" + stem + ".png"));
    out.setPosition(0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream(image, out);
}

class RunningClipView : public shelltest::RunningEditor
{
protected:
    // The clip the view shows.
    virtual std::shared_ptr<audio::AudioClip> makeClip() = 0;

    void SetUp() override
    {
        // As the program does at start, before the chain panel's factory is made.
        velk::registerBuiltInEffects();
        velk::audio::registerMoreEffects();
        shelltest::RunningEditor::SetUp();
        if (HasFatalFailure())
            return;
        for (const char* tool : {"xdotool", "/usr/bin/import"})
            ASSERT_NE(uitest::findProgram(tool), "") << tool << " is not installed";
        clip = makeClip();
        view = new ClipDocumentView("take.wav", clip);
        content().addDocument(view);
        window().updateMenu();
        uitest::pump(300);
        windowId = uitest::findWindow("Tessiva");
        ASSERT_FALSE(windowId.empty()) << "no main window";
        uitest::xdotool({"windowactivate", "--sync", windowId});
        uitest::pump(300);
    }

    MainWindow& window() { return *application->getMainWindow(); }

    std::shared_ptr<audio::AudioClip> clip;
    ClipDocumentView* view = nullptr; // owned by the tabs
    std::string windowId;
};
} // namespace velk::clipviewwindow
