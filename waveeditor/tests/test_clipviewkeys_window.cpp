// The keyboard main road in the running editor's window on a private X
// server, every key typed with xdotool into a clip view of a 24-bit WAV made
// by sox: cursor moves (Right, a label, End, back to the label), Shift+End,
// Ctrl+X, Home, Ctrl+V, Ctrl+Z twice, Ctrl+Y, Ctrl+A and Delete. After each
// edit a copy of the clip is saved, decoded by ffmpeg and compared with the
// file sox builds for that step.
#include "ui/tests/support/GuiTestSupport.h"

#include "core/tests/support/ExternalTools.h"
#include "waveeditor/ClipViewCommands.h"
#include "waveeditor/tests/support/ClipEffectsFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk
{
namespace
{
using clipeffectstest::pumpUntil;
using soxclips::quoted;
using soxclips::run;

constexpr long long length = 88200, cutAt = 60000;

class ClipViewKeys : public clipeffectstest::ClipEffectsTest
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "ffmpeg");
        clipeffectstest::ClipEffectsTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(clip, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return view->getEditor().getContentLength() == length; }, 15000));
        // sox splices hard: no de-click at the edit points.
        clip->smoothSplices = false;
        const auto sox = [&](const std::string& from, const std::string& to, const std::string& effect) {
            return run("sox " + quoted(scratch.file(from)) + " " + quoted(scratch.file(to)) + " " + effect);
        };
        ASSERT_TRUE(sox("a.wav", "head.wav", "trim 0 " + std::to_string(cutAt) + "s"));
        ASSERT_TRUE(sox("a.wav", "tail.wav", "trim " + std::to_string(cutAt) + "s"));
        ASSERT_TRUE(run("sox " + quoted(scratch.file("tail.wav")) + " " + quoted(scratch.file("head.wav")) + " "
                        + quoted(scratch.file("pasted.wav"))));
        ASSERT_TRUE(sox("a.wav", "empty.wav", "trim 0 0s"));
    }

    std::shared_ptr<audio::AudioClip> makeClip() override
    {
        if (!run("sox -r 44100 -c 2 -n -b 24 " + quoted(scratch.file("a.wav"))
                 + " synth 2 sine 440 sine 660 vol 0.5 2>/dev/null"))
            return nullptr;
        return soxclips::openClip(scratch.file("a.wav"), formats);
    }

    ClipEditor& editor() { return view->getEditor(); }

    // Types the key into the main window, then waits until the step shows.
    void type(const std::string& key, const std::function<bool()>& done)
    {
        uitest::xdotool({"windowactivate", "--sync", windowId});
        uitest::xdotool({"key", key});
        EXPECT_TRUE(pumpUntil(done, 15000)) << key << " did not act";
        pumpUntil([&] { return editor().getContentLength() == clip->getLength(); }, 5000);
        uitest::pump(50);
    }

    // A saved copy of the clip, decoded by ffmpeg, against sox's file.
    void expectClipEquals(const std::string& reference, const std::string& step)
    {
        const std::string copy = scratch.file("step" + std::to_string(++copies) + ".wav");
        ASSERT_TRUE(soxclips::writeWav(*clip, copy, formats)) << step;
        const auto ours = soxclips::decodeF32(copy, scratch);
        const auto theirs = soxclips::decodeF32(scratch.file(reference), scratch);
        ASSERT_EQ(ours.size(), theirs.size()) << step;
        size_t differing = 0;
        for (size_t i = 0; i < ours.size(); ++i)
            differing += ours[i] != theirs[i];
        EXPECT_EQ(differing, 0u) << step << ": samples differ from " << reference;
    }

    juce::String undoName()
    {
        juce::ApplicationCommandInfo info(0x10011);
        view->getCommands()->getCommandInfo(0x10011, info);
        return info.shortName;
    }

    testsupport::TemporaryFolder scratch{"velk-clipviewkeys"};
    int copies = 0;
};

TEST_F(ClipViewKeys, TheKeyboardMainRoadEqualsWhatSoxBuildsAtEveryStep)
{
    // The view hands the keyboard to its editor when its tab shows.
    ASSERT_TRUE(pumpUntil([&] { return editor().hasKeyboardFocus(false); }, 15000)) << "the editor has no focus";
    expectClipEquals("a.wav", "opened");

    // Cursor moves: one pixel's worth to the right, a label, End and back to
    // the label.
    type("Right", [&] { return editor().getCursorPosition() > 0; });
    EXPECT_EQ(editor().getCursorPosition(), editor().getViewRange().getLength() / editor().getViewBounds().getWidth());
    editor().setCursorPosition(cutAt, true, true);
    type("l", [&] { return clip->getNumOfAnchors() == 1; });
    type("End", [&] { return editor().getCursorPosition() == length; });
    type("minus", [&] { return editor().getCursorPosition() == cutAt; });
    expectClipEquals("a.wav", "cursor moves and a label");

    type("shift+End", [&] { return editor().getSelection().timeRange == types::Range<long long>{cutAt, length}; });
    type("ctrl+x", [&] { return clip->getLength() == cutAt; });
    expectClipEquals("head.wav", "cut to the end");

    type("Home", [&] { return editor().getCursorPosition() == 0; });
    type("ctrl+v", [&] { return clip->getLength() == length; });
    expectClipEquals("pasted.wav", "pasted at the start");
    EXPECT_EQ(undoName(), "Undo Paste");

    type("ctrl+z", [&] { return clip->getLength() == cutAt; });
    expectClipEquals("head.wav", "paste undone");
    type("ctrl+z", [&] { return clip->getLength() == length; });
    expectClipEquals("a.wav", "cut undone");
    type("ctrl+y", [&] { return clip->getLength() == cutAt; });
    expectClipEquals("head.wav", "cut redone");

    type("ctrl+a", [&] { return editor().getSelection().timeRange == types::Range<long long>{0, cutAt}; });
    type("Delete", [&] { return clip->getLength() == 0; });
    expectClipEquals("empty.wav", "everything deleted");
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}
} // namespace
} // namespace velk
