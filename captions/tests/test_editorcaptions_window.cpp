// The running editor with the caption parts on a private X server: "Add
// Captions Automatically..." on a clip view, its language dialog answered
// with a click on OK, and then the Caption Editor opened from the Window
// menu lists the new caption in place of the one it covered, with its id,
// text and times.
#include "ui/tests/support/GuiTestSupport.h"

#include "Applications/Tessiva/ShellCommands.h"
#include "captions/CaptionParts.h"
#include "captions/CaptionsEditor.h"
#include "captions/speech/tests/support/SpeechTestSupport.h"
#include "document/tests/support/ClipTestSupport.h"
#include "engine/ui/EditingSettings.h"
#include "waveeditor/ClipDocumentView.h"
#include "waveeditor/tests/support/ClipEffectsFixture.h"
#include "waveeditor/tests/support/ClipViewWindowSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velk
{
namespace
{
using clipeffectstest::onDesktop;
using clipeffectstest::pumpUntil;

std::shared_ptr<Anchor> caption(long long from, long long to, int id, const std::string& text)
{
    auto a = Anchor::create(AnchorType::Caption, from, to - from);
    a->setFlag(true);
    a->setProperty(Anchor::CaptionId, id, false);
    a->setProperty(Anchor::Text, text, false);
    return a;
}

void findPanels(juce::Component& c, std::vector<CaptionsEditor*>& found)
{
    if (auto* panel = dynamic_cast<CaptionsEditor*>(&c))
        found.push_back(panel);
    for (auto* child : c.getChildren())
        findPanels(*child, found);
}

class EditorCaptionsWindow : public clipviewwindow::RunningClipView
{
protected:
    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        auto made = cliptest::makeClip(cliptest::testSignal(1, 48000 * 20), 48000.0);
        made->AnchorSupport::addAnchor(caption(48000, 96000, 3, "kept"));
        made->AnchorSupport::addAnchor(caption(408000, 432000, 1, "gone"));
        return made;
    }

    void SetUp() override
    {
        // As the program does at start.
        installCaptionParts(getShellParts());
        clipviewwindow::RunningClipView::SetUp();
    }
    void TearDown() override
    {
        editing::properties::_gPropertiesContainer.removeProperty(17, false);
        clipviewwindow::RunningClipView::TearDown();
    }

    // The rows of the main window's caption table, as its cells read.
    std::vector<std::string> rows()
    {
        std::vector<CaptionsEditor*> panels;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* top = desktop.getComponent(i); top != nullptr && top->isShowing())
                findPanels(*top, panels);
        EXPECT_EQ(panels.size(), 1u) << "caption editors on screen";
        std::vector<std::string> shown;
        if (panels.size() != 1)
            return shown;
        auto& panel = *panels.front();
        for (int row = 0; row < panel.getNumRows(); ++row)
        {
            juce::StringArray cells;
            for (const int column : {CaptionsEditor::idColumn, CaptionsEditor::textColumn, CaptionsEditor::beginColumn,
                                     CaptionsEditor::endColumn})
                cells.add(panel.getCellText(row, column));
            shown.push_back(cells.joinIntoString("|").toStdString());
        }
        return shown;
    }

    testsupport::TemporaryFolder scratch{"velk-editorcaptions"};
};

TEST_F(EditorCaptionsWindow, AddCaptionsAutomaticallyShowsTheNewCaptionInTheCaptionEditor)
{
    VELK_NEED_MODEL_GENERATOR();
    // Its decoder always answers "word" from 0.04 s to 1.48 s of a window.
    ASSERT_TRUE(speechtest::makeModel(scratch.file("word.bin"), "word"));
    editing::properties::_gPropertiesContainer.setProperty(17, scratch.file("word.bin"), false);
    settings().setValue("LastLanguageCode", "en");
    // Shown from the Window menu's command, as the user opens it.
    ASSERT_TRUE(perform(commands::showCaptionEditor));
    view->getEditor().setSelection(Selection::fromTimeRange(8 * 48000, 10 * 48000));
    uitest::pump(300);
    ASSERT_EQ(rows(), (std::vector<std::string>{"3|kept|00:00:01:000|00:00:02:000", "1|gone|00:00:08:500|00:00:09:000"}))
        << "the panel is not bound to the view";

    // The user answers the language dialog with a click on OK.
    std::atomic<bool> clicked{false};
    std::thread user([&] {
        juce::Point<int> ok;
        for (int i = 0; i < 400 && !clicked; ++i)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const juce::MessageManagerLock lock;
            for (auto* d : onDesktop<PropertyEditor>())
                if (d->isCurrentlyModal() && d->getOkButton() != nullptr)
                {
                    ok = d->getOkButton()->getScreenBounds().getCentre();
                    clicked = true;
                }
        }
        if (!clicked)
            return;
        uitest::xdotool({"sleep", "0.5"});
        uitest::xdotool({"mousemove", std::to_string(ok.x), std::to_string(ok.y)});
        uitest::xdotool({"sleep", "0.2"});
        uitest::xdotool({"click", "1"});
    });
    ASSERT_NE(view->getCommands(), nullptr);
    EXPECT_TRUE(view->getCommands()->perform(juce::ApplicationCommandTarget::InvocationInfo(0x100E9)));
    // A dialog still open (a click that went astray) is closed, so the test
    // goes on.
    if (!pumpUntil([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }, 20000))
    {
        ADD_FAILURE() << "the dialog did not close";
        juce::Component::getCurrentlyModalComponent()->exitModalState(0);
    }
    user.join();
    ASSERT_TRUE(clicked) << "no language dialog";
    EXPECT_TRUE(pumpUntil([&] { return clip->getRunningTasks().empty(); }, 120000)) << "the task did not end";
    uitest::pump(300);

    EXPECT_EQ(clip->getUndoNames().front(), "Transcribe");
    EXPECT_EQ(rows(), (std::vector<std::string>{"3|kept|00:00:01:000|00:00:02:000", "4|word|00:00:08:040|00:00:09:480"}));
    uitest::pump(500);
    // The panel floats in a window of its own.
    const auto panelWindow = uitest::findWindow("Caption Editor", 5000);
    EXPECT_FALSE(panelWindow.empty()) << "no window of the Caption Editor";
    if (!panelWindow.empty())
        clipviewwindow::keep("editorcaptions", "transcribed", uitest::screenshot(panelWindow));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
