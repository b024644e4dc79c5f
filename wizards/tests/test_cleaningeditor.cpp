// The restoration page's clip editor without a window: the editing keys
// through the application's key mappings and the wizard's command chain,
// the transport and clipboard buttons, undo and redo, and the buttons'
// enabled states. The clip is a sox-made tone imported by the wizard.

#include "captions/AnchorListEditor.h"
#include "core/Anchor.h"
#include "core/files/MemoryStream.h"
#include "core/tests/support/ExternalTools.h"
#include "document/ClipEdits.h"
#include "document/NoiseAnalysisTask.h"
#include "document/tests/support/TaskTestSupport.h"
#include "dsp/restoration/Zuverozr.h"
#include "engine/ui/EngineAlerts.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/tests/CodecTestSupport.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/widgets/ProgressStatusBar.h"
#include "waveeditor/ClipEditor.h"
#include "wizards/CleaningWizard.h"
#include "wizards/tests/support/WizardTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace velk;
using W = wizards::CleaningWizard;
using wizardtest::findNamed;
using codectest::quoted;

namespace
{
class CleaningEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        formats.registerDefaultFileFormats();
        audio::warningAlertHook = [this](const juce::String&, const juce::String& message) {
            errors.push_back(message.toStdString());
        };
        wizards::CleaningWizard::Settings settings;
        settings.destination = juce::File(tmp.path().string());
        wizard = std::make_unique<W>(formats, std::make_unique<wizardtest::EffectsFactory>(), settings);
        wizard->setSize(1100, 760);
        // Two seconds of a falling ramp, so that every sample differs.
        const std::string file = (tmp.path() / "in.wav").string();
        ASSERT_EQ(codectest::run("sox -n -r 44100 -c 2 -b 32 -e float " + quoted(file) + " synth 2 sawtooth 0.5 vol 0.8")
                      .status,
                  0);
        std::string error;
        ASSERT_TRUE(wizard->getSession().importFile(file, error)) << error;
        ASSERT_TRUE(wizard->getSession().waitUntilIdle(60000));
        ASSERT_TRUE(wizard->goTo(W::importPage));
        ASSERT_TRUE(wizard->goTo(W::restorationPage));
        uitest::pump(50);
        editor = dynamic_cast<ClipEditor*>(findNamed(*wizard->getCurrentPage(), "clipEditor"));
        ASSERT_NE(editor, nullptr);
        ASSERT_EQ(editor->getContentLength(), 88200);
        ASSERT_GT(editor->getWidth(), 100);
        // As the application does: the ids and keys registered once, the
        // wizard (the current document) first in the chain.
        ASSERT_NE(wizard->getNextCommandTarget(), nullptr);
        commands.registerAllCommandsForTarget(wizard->getNextCommandTarget());
        commands.setFirstCommandTarget(wizard.get());
    }
    void TearDown() override
    {
        commands.setFirstCommandTarget(nullptr);
        wizard.reset();
        audio::warningAlertHook = nullptr;
    }

    juce::Button& button(const char* name)
    {
        auto* b = dynamic_cast<juce::Button*>(findNamed(*wizard->getCurrentPage(), name));
        if (b == nullptr)
            throw std::runtime_error(std::string("no button ") + name);
        return *b;
    }
    // A click delivered as the toolkit delivers it, then the message loop.
    void click(const char* name)
    {
        button(name).triggerClick();
        uitest::pump(30);
    }
    bool press(const juce::KeyPress& key) { return commands.getKeyMappings()->keyPressed(key, editor); }

    std::vector<float> samples() const
    {
        auto& clip = *wizard->getSession().getClip();
        auto reader = clip.createAudioReader(0);
        audio::Signal32 block(2, int(clip.getLength()));
        reader->setPosition(0);
        reader->read(block);
        return {block.getReadPointer(0), block.getReadPointer(0) + block.getNumOfSamples()};
    }

    uitest::TempFolder tmp;
    files::MediaFileFormatManager formats;
    std::unique_ptr<W> wizard;
    ClipEditor* editor = nullptr;
    juce::ApplicationCommandManager commands;
    std::vector<std::string> errors;
};

using K = juce::KeyPress;
constexpr int cmd = juce::ModifierKeys::commandModifier, shift = juce::ModifierKeys::shiftModifier;

// In the editor's default window the wizard's tab is about 250 pixels high:
// the page's pieces keep their heights, the editor keeps 120 pixels, and a
// vertical scroll bar reaches the repair rows below. A high page needs none.
TEST_F(CleaningEditor, APageLowerThanItsPiecesScrollsAndTheEditorKeepsItsRoom)
{
    auto* page = wizard->getCurrentPage();
    auto* scroller = dynamic_cast<juce::Viewport*>(findNamed(*page, "restorationScroller"));
    ASSERT_NE(scroller, nullptr);
    EXPECT_FALSE(scroller->getVerticalScrollBar().isVisible()) << "at 1100 x 760";
    EXPECT_GE(editor->getHeight(), 120);

    wizard->setSize(1100, 250);
    uitest::pump(30);
    EXPECT_EQ(page->getHeight(), 210);
    EXPECT_TRUE(scroller->getVerticalScrollBar().isVisible());
    EXPECT_FALSE(scroller->getHorizontalScrollBar().isVisible());
    EXPECT_EQ(editor->getHeight(), 120);
    auto* noise = findNamed(*page, "noiseSwitch");
    auto* chain = findNamed(*page, "processingChain");
    ASSERT_NE(noise, nullptr);
    ASSERT_NE(chain, nullptr);
    const auto inView = [&](juce::Component& c) {
        return scroller->getBounds().contains(page->getLocalArea(&c, c.getLocalBounds()));
    };
    EXPECT_FALSE(inView(*noise)) << "the repair rows lie below the page";
    scroller->setViewPosition(0, 100000);
    EXPECT_TRUE(inView(*noise)) << "scrolled to the end";
    EXPECT_TRUE(chain->getHeight() > 100) << chain->getHeight();
    // The pieces stand clear of the scroll bar.
    EXPECT_LE(page->getLocalArea(chain, chain->getLocalBounds()).getRight(), scroller->getMaximumVisibleWidth());
}

TEST_F(CleaningEditor, KeysMoveTheCursorAndTheSelectionByThePixelStep)
{
    // Ten samples a pixel.
    const long long width = editor->getWidth(), step = 10;
    editor->setViewTimeRange({20000, 20000 + width * step});
    ASSERT_EQ(editor->getViewRange().end - editor->getViewRange().start, width * step);
    const long long end = 88200;
    struct Case
    {
        const char* what;
        long long from;
        K key;
        long long cursor;
        long long selectionStart, selectionEnd; // -1: no time selection
    };
    const Case cases[] = {
        {"Home", 30000, K(K::homeKey), 0, -1, -1},
        {"End", 30000, K(K::endKey), end, -1, -1},
        {"Left", 30000, K(K::leftKey), 30000 - step, -1, -1},
        {"Right", 30000, K(K::rightKey), 30000 + step, -1, -1},
        {"Left at the start", 3, K(K::leftKey), 0, -1, -1},
        {"Right at the end", end - 2, K(K::rightKey), end, -1, -1},
        {"Ctrl+Left", 30000, K(K::leftKey, cmd, 0), 30000 - 20 * step, -1, -1},
        {"Ctrl+Right", 30000, K(K::rightKey, cmd, 0), 30000 + 20 * step, -1, -1},
        {"Shift+Left", 30000, K(K::leftKey, shift, 0), 30000 - step, 30000 - step, 30000},
        {"Shift+Right", 30000, K(K::rightKey, shift, 0), 30000 + step, 30000, 30000 + step},
        {"Shift+Ctrl+Left", 30000, K(K::leftKey, shift | cmd, 0), 30000 - 20 * step, 30000 - 20 * step, 30000},
        {"Shift+Ctrl+Right", 30000, K(K::rightKey, shift | cmd, 0), 30000 + 20 * step, 30000, 30000 + 20 * step},
        {"Shift+Home", 30000, K(K::homeKey, shift, 0), 0, 0, 30000},
        {"Shift+End", 30000, K(K::endKey, shift, 0), end, 30000, end},
        {"Ctrl+A", 30000, K('a', cmd, 0), 30000, 0, end},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        editor->setSelection(Selection());
        editor->setCursorPosition(c.from, false, false);
        EXPECT_TRUE(press(c.key));
        EXPECT_EQ(editor->getCursorPosition(), c.cursor);
        const auto& selection = editor->getSelection();
        if (c.selectionStart < 0)
            EXPECT_TRUE(selection.isEmpty() || !selection.hasTimeRange);
        else
        {
            EXPECT_TRUE(selection.hasTimeRange);
            EXPECT_EQ(selection.timeRange.start, c.selectionStart);
            EXPECT_EQ(selection.timeRange.end, c.selectionEnd);
        }
    }

    // Zoomed in beyond a sample a pixel, and laid out with no width, the step is one sample.
    editor->setViewTimeRange({1000, 1000 + width / 4});
    editor->setCursorPosition(1100, false, false);
    EXPECT_TRUE(press(K(K::leftKey)));
    EXPECT_EQ(editor->getCursorPosition(), 1099);
    editor->setSize(0, editor->getHeight());
    EXPECT_TRUE(press(K(K::rightKey, cmd, 0)));
    EXPECT_EQ(editor->getCursorPosition(), 1119);
}

// Splices are smoothed over a few milliseconds, so audio is compared away from them.
void expectSameAudio(const std::vector<float>& got, const std::vector<float>& want, size_t at, size_t from,
                     size_t count, const char* what)
{
    ASSERT_GE(got.size(), at + count) << what;
    ASSERT_GE(want.size(), from + count) << what;
    size_t differing = 0;
    for (size_t k = 0; k < count; ++k)
        differing += got[at + k] != want[from + k];
    EXPECT_EQ(differing, 0u) << what;
}

TEST_F(CleaningEditor, CutPasteUndoAndRedoByKeysAndButtons)
{
    const auto original = samples();
    auto& clip = *wizard->getSession().getClip();
    const auto settle = [&] {
        EXPECT_TRUE(wizard->getSession().waitUntilIdle(60000));
        uitest::pump(50);
    };
    EXPECT_FALSE(button("undoButton").isEnabled());
    EXPECT_FALSE(button("redoButton").isEnabled());
    EXPECT_FALSE(button("pasteButton").isEnabled());

    // Cut a second from 0.5 s with Ctrl+X; the paste and undo buttons come on.
    editor->setSelection(Selection::fromTimeRange(22050, 66150));
    EXPECT_TRUE(press(K('x', cmd, 0)));
    settle();
    ASSERT_EQ(clip.getLength(), 44100);
    const auto cut = samples();
    expectSameAudio(cut, original, 0, 0, 20000, "before the cut");
    expectSameAudio(cut, original, 24100, 68200, 20000, "after the cut");
    EXPECT_TRUE(button("pasteButton").isEnabled());
    EXPECT_TRUE(button("undoButton").isEnabled());

    // The undo button brings the audio back sample for sample; redo cuts again.
    click("undoButton");
    EXPECT_EQ(samples(), original);
    EXPECT_TRUE(button("redoButton").isEnabled());
    click("redoButton");
    EXPECT_EQ(samples(), cut);
    EXPECT_FALSE(button("redoButton").isEnabled());

    // The paste button inserts the cut second at the cursor: the clip as it was.
    editor->setSelection(Selection());
    editor->setCursorPosition(22050, false, false);
    click("pasteButton");
    settle();
    ASSERT_EQ(clip.getLength(), 88200);
    const auto restored = samples();
    expectSameAudio(restored, original, 0, 0, 20000, "before the paste");
    expectSameAudio(restored, original, 24100, 24100, 40000, "the pasted second");
    expectSameAudio(restored, original, 68200, 68200, 20000, "after the paste");
    // Ctrl+Z and Ctrl+Y step through the same history.
    EXPECT_TRUE(press(K('z', cmd, 0)));
    EXPECT_EQ(samples(), cut);
    EXPECT_TRUE(press(K('y', cmd, 0)));
    EXPECT_EQ(samples(), restored);
    settle(); // the clip's new selection arrives later

    // The copy button and Ctrl+V: the first quarter second again at the start.
    editor->setSelection(Selection::fromTimeRange(0, 11025));
    click("copyButton");
    editor->setSelection(Selection());
    editor->setCursorPosition(0, false, false);
    EXPECT_TRUE(press(K('v', cmd, 0)));
    settle();
    ASSERT_EQ(clip.getLength(), 88200 + 11025);
    const auto doubled = samples();
    expectSameAudio(doubled, restored, 0, 0, 9000, "the copy");
    expectSameAudio(doubled, restored, 13025, 2000, 18000, "the clip after the copy");

    // Something that is not audio on the clipboard turns the paste button off.
    wizard->getClipboard().setContent(Variant(std::string("text")));
    uitest::pump(300);
    EXPECT_FALSE(button("pasteButton").isEnabled());
    EXPECT_TRUE(errors.empty());
}

TEST_F(CleaningEditor, TransportButtonsMoveTheCursorAndPlayingWithoutAnEngineAlerts)
{
    auto& clip = *wizard->getSession().getClip();
    for (long long position : {30000LL, 50000LL})
        clip.addAnchor(std::make_shared<Anchor>(AnchorType::Marker, position), true);
    struct Case
    {
        const char* name;
        long long from, to;
    };
    const Case cases[] = {
        {"nextTrackButton", 0, 30000},        {"nextTrackButton", 30000, 50000},
        {"nextTrackButton", 50000, 88200},    {"previousTrackButton", 50000, 30000},
        {"previousTrackButton", 30001, 30000}, {"previousTrackButton", 30000, 0},
        {"rewindButton", 4410, 0},            {"rewindButton", 20000, 20000 - 8820},
        {"forwardButton", 20000, 20000 + 8820}, {"forwardButton", 86000, 88200},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.from));
        editor->setCursorPosition(c.from, false, false);
        click(c.name);
        EXPECT_EQ(editor->getCursorPosition(), c.to);
    }

    // Without an audio engine, Play and Space report why, and nothing plays.
    click("playButton");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_FALSE(errors[0].empty());
    EXPECT_TRUE(press(K(K::spaceKey)));
    EXPECT_EQ(errors.size(), 2u);
    EXPECT_EQ(editor->getPlaybackState(), audio::PlaybackState::Stopped);
    EXPECT_TRUE(button("stopButton").getToggleState());
    click("pauseButton");
    click("stopButton");
}
TEST_F(CleaningEditor, SplitButtonsAddAtTheCursorAndRemoveTheSelectedTrackUndoably)
{
    auto& session = wizard->getSession();
    const auto starts = [&] {
        std::vector<long long> out;
        for (const auto& track : session.getTracks())
            out.push_back(track.range.start);
        return out;
    };
    ASSERT_EQ(starts(), std::vector<long long>{0}) << "the import starts a track";
    // A label is not a track split and stays when a split goes.
    session.getClip()->addAnchor(std::make_shared<Anchor>(AnchorType::Marker, 30000), true);
    for (long long at : {40000LL, 70000LL})
    {
        editor->setCursorPosition(at, false, false);
        click("addTrackSplit");
    }
    EXPECT_EQ(starts(), (std::vector<long long>{0, 40000, 70000}));
    uitest::pump(300);
    auto* list = dynamic_cast<AnchorListEditor*>(findNamed(*wizard->getCurrentPage(), "trackList"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->getNumRows(), 3) << "the list shows the splits only";
    list->getTable().selectRow(1);
    click("removeTrackSplit");
    EXPECT_EQ(starts(), (std::vector<long long>{0, 70000}));
    EXPECT_EQ(session.getClip()->getAnchorList({AnchorType::Marker}).size(), 1u);
    // Nothing selected: nothing goes.
    click("removeTrackSplit");
    EXPECT_EQ(starts(), (std::vector<long long>{0, 70000}));
    click("undoButton");
    EXPECT_EQ(starts(), (std::vector<long long>{0, 40000, 70000}));
    click("undoButton");
    EXPECT_EQ(starts(), (std::vector<long long>{0, 40000}));
}
} // namespace

// Each visit estimates the noise from the whole clip; "Analyse noise" learns
// it from the editor's selection taken as noise only, until the page is
// shown again.
TEST_F(CleaningEditor, AnalyseNoiseLearnsFromTheSelectionUntilThePageIsShownAgain)
{
    using Mode = editing::NoiseAnalysisTask::NoiseAnalysisMode;
    auto& session = wizard->getSession();
    auto* zuverozr = dynamic_cast<audio::Zuverozr*>(&session.getRepair(wizards::CleaningSession::noiseRepairIndex));
    ASSERT_NE(zuverozr, nullptr);
    const auto bytes = [](const audio::NoiseHistogram* h) {
        files::MemoryStream out;
        if (h != nullptr)
            EXPECT_TRUE(h->writeStateToStream(out));
        return std::vector<uint8_t>(out.getData(), out.getData() + out.getLength());
    };
    const auto learnt = [&] {
        EXPECT_TRUE(session.waitUntilIdle(60000));
        uitest::pump(300); // the wizard's timer hands the profile over
        return bytes(zuverozr->getNoiseHistogram());
    };
    // What the analysis itself gives for the clip.
    const auto direct = [&](const Selection& s, Mode mode) {
        auto task = std::make_shared<editing::NoiseAnalysisTask>(session.getClip(), s, mode);
        task->run();
        return bytes(task->getNoiseHistogram().get());
    };
    const auto whole = learnt();
    ASSERT_FALSE(whole.empty()) << "the visit learnt a profile";
    EXPECT_EQ(whole, direct(Selection(), Mode::Automatic));

    const auto noise = Selection::fromTimeRange(22050, 44100);
    editor->setSelection(noise);
    click("analyseNoiseButton");
    const auto fromSelection = learnt();
    EXPECT_EQ(fromSelection, direct(noise, Mode::NoiseOnly)) << "learnt from the selection as noise";
    EXPECT_NE(fromSelection, whole);

    ASSERT_TRUE(wizard->goTo(W::startPage));
    ASSERT_TRUE(wizard->goTo(W::importPage));
    ASSERT_TRUE(wizard->goTo(W::restorationPage));
    EXPECT_EQ(learnt(), whole) << "a new visit estimates from the whole clip again";
}

// The bar under the repair rows shows the clip's running task while it runs.
TEST_F(CleaningEditor, TheProgressBarShowsTheClipsTaskWhileItRuns)
{
    auto* bar = dynamic_cast<ProgressStatusBar*>(findNamed(*wizard->getCurrentPage(), "progressBar"));
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(wizard->getSession().waitUntilIdle(60000));
    uitest::pump(300);
    EXPECT_FALSE(bar->isVisible());
    auto gate = std::make_shared<cliptest::GateTask>();
    wizard->getSession().getClip()->startTask(gate);
    for (int i = 0; i < 100 && !bar->isVisible(); ++i)
        uitest::pump(50);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->statusTextLabel.getText(), "gate");
    EXPECT_FALSE(bar->cancelButton.isVisible());
    gate->open();
    ASSERT_TRUE(wizard->getSession().waitUntilIdle(60000));
    uitest::pump(300);
    EXPECT_FALSE(bar->isVisible());
}
