// The clip document view without a window: its channel strip and icons, the
// channel and expand buttons, the task progress bar and what a failed import
// closes, the transferred clip's close question and the audio format
// question of an empty clip.

#include "Applications/Tessiva/BaseApplication.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/TransferTasks.h"
#include "document/tests/support/ClipTestSupport.h"
#include "waveeditor/AudioFormatDialog.h"
#include "waveeditor/ClipDocumentView.h"
#include "waveeditor/tests/support/ClipEditorTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace velk
{
namespace
{
using clipeditortest::pumpUntil;

// The default length is one second at the clip's 48000 Hz. Tests that check sample positions pass
// a short length instead, such as 1000, so the expected ranges are easy to read.
std::shared_ptr<audio::AudioClip> clipOf(int channels, int length = 48000)
{
    return cliptest::makeClip(cliptest::testSignal(channels, length), 48000.0);
}

// Captures reported errors for one test.
struct ErrorCatcher
{
    // The hook is a static that keeps this object's address, so a catcher has to stay where it was
    // built. Two at once would not stack: the later one takes over the hook, and whichever dies
    // first clears it.
    ErrorCatcher()
    {
        BaseApplication::errorHook = [this](const juce::String& text) { errors.push_back(text.toStdString()); };
    }
    // Without this reset, an error reported after the test would be pushed into a vector that no
    // longer exists.
    ~ErrorCatcher() { BaseApplication::errorHook = nullptr; }
    std::vector<std::string> errors;
};

// Counts the icon's squares by colour.
struct IconSquares
{
    int highlighted = 0;
    int others = 0;
    int parts = 0;
};

// Looks at the direct children alone and tells squares apart by component name, not by their
// actual colour. A child with another name still counts in parts, which is how an icon without
// squares can be told from an empty one.
IconSquares squaresOf(const juce::Drawable& icon)
{
    IconSquares s;
    for (auto* child : icon.getChildren())
    {
        ++s.parts;
        if (child->getName() == "highlighted")
            ++s.highlighted;
        else if (child->getName() == "other")
            ++s.others;
    }
    return s;
}

TEST(ClipDocumentViewChannels, IconsShowTheChannelAmongThePlaneSpeakers)
{
    struct Case
    {
        // With six channels there are five squares at most, because the low-frequency channel has
        // none: one highlighted plus four others. For channel 3 itself both counts are 0.
        int channels;
        int channel;
        int highlighted;
        int others;
    };
    // 5.1: L R C LFE Ls Rs; the low-frequency channel is a sine, no squares.
    for (const Case& c : {Case{1, 0, 1, 0}, Case{2, 1, 1, 1}, Case{6, 0, 1, 4}, Case{6, 2, 1, 4},
                          Case{6, 3, 0, 0}, Case{6, 5, 1, 4}})
    {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, channel " + std::to_string(c.channel));
        const audio::AudioFormat format(c.channels, 48000.0);
        const auto icon = ClipDocumentView::createChannelIcon(format, c.channel);
        ASSERT_NE(icon, nullptr);
        const auto squares = squaresOf(*icon);
        EXPECT_EQ(squares.highlighted, c.highlighted);
        EXPECT_EQ(squares.others, c.others);
        // This is the check that matters for the low-frequency channel: both square counts are 0
        // there, so an icon with nothing drawn in it would otherwise pass.
        EXPECT_GE(squares.parts, 1);
    }
}

TEST(ClipDocumentViewChannels, StripFollowsTheClipsChannelCount)
{
    auto clip = clipOf(2);
    ClipDocumentView view("two", clip);
    EXPECT_EQ(view.getChannelButtons().size(), 2);
    EXPECT_EQ(view.getSideButtons().size(), 2);
    EXPECT_EQ(view.getChannelAxes().size(), 2);
    // The address is kept so that the check after updateLayout() can tell the same axis object
    // from an equal new one. It is not used again once the channel count changes, since the axes
    // are then rebuilt.
    const auto* firstAxis = view.getChannelAxes()[0];

    // The same count keeps the axes; another count builds new ones.
    view.updateLayout();
    EXPECT_EQ(view.getChannelAxes()[0], firstAxis);
    // The view learns of the new format through the message loop, so the strip is awaited rather
    // than read straight after the call. The sizes are checked again afterwards because pumpUntil
    // may also return at its time limit.
    clip->setFormat(audio::AudioFormat(1, 48000.0));
    pumpUntil([&] { return view.getChannelButtons().size() == 1; }, 2000);
    EXPECT_EQ(view.getChannelButtons().size(), 1);
    EXPECT_EQ(view.getChannelAxes().size(), 1);
}

TEST(ClipDocumentViewChannels, ButtonsToggleChannelsButNeverTheLastOne)
{
    auto clip = clipOf(3);
    ClipDocumentView view("three", clip);
    // The clip's first notifications rebuild the strip.
    pumpUntil([] { return false; }, 200);
    auto& editor = view.getEditor();
    // Reads the editor's selection instead of the buttons, so the test sees what a click did to
    // the model even where a button's toggle state might say otherwise.
    const auto channelsNow = [&] {
        std::vector<bool> on;
        for (int i = 0; i < 3; ++i)
            on.push_back(editor.getSelection().getChannelSelection().isChannelSelected(i));
        return on;
    };
    // triggerClick() only posts a message, so the loop must run before the result can be read. The
    // condition that is never true makes pumpUntil use its whole limit. The button is looked up by
    // index for each click, so no pointer is held across a rebuild of the strip.
    const auto click = [&](int i) { view.getChannelButtons()[i]->triggerClick(); pumpUntil([] { return false; }, 30); };

    // A short channel list counts the missing channels as selected, and is
    // lengthened when one of them is switched off.
    Selection s = editor.getSelection();
    // One entry for three channels: channels 1 and 2 lie past the end of the list. Switching off
    // channel 2 must therefore write out channel 1 as selected too, giving true, true, false.
    s.setChannelSelection(ChannelSelection{true});
    editor.setSelection(s);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(view.getChannelButtons()[i]->getToggleState()) << i;
    click(2);
    EXPECT_EQ(channelsNow(), (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(view.getChannelButtons()[2]->getToggleState());
    click(0);
    EXPECT_EQ(channelsNow(), (std::vector<bool>{false, true, false}));
    click(1); // the last selected channel stays
    EXPECT_EQ(channelsNow(), (std::vector<bool>{false, true, false}));
    // The refused click must not leave the strip stuck: from false, true, false another channel
    // can still be added, which gives false, true, true.
    click(2);
    EXPECT_EQ(channelsNow(), (std::vector<bool>{false, true, true}));

    // A mono clip's only button changes nothing.
    ClipDocumentView mono("mono", clipOf(1));
    pumpUntil([] { return false; }, 200);
    // This is a copy taken before the click. Comparing whole selections catches a list that was
    // rewritten while channel 0 stayed selected, which isChannelSelected(0) alone would miss.
    const auto before = mono.getEditor().getSelection().getChannelSelection();
    mono.getChannelButtons()[0]->triggerClick();
    pumpUntil([] { return false; }, 30);
    EXPECT_TRUE(mono.getEditor().getSelection().getChannelSelection().isChannelSelected(0));
    EXPECT_EQ(mono.getEditor().getSelection().getChannelSelection(), before);
}

TEST(ClipDocumentViewChannels, AxesAndVerticalBarFollowTheViewMode)
{
    ClipDocumentView view("modes", clipOf(2));
    auto& editor = view.getEditor();
    struct Case
    {
        ClipEditor::ViewMode mode;
        Axis::MarkerMode marks;
        bool symmetric;
        bool spectral;
    };
    // One view goes through all three modes in turn, so each case also shows that settings from
    // the mode before are replaced, such as the symmetric drag that is off, then on.
    for (const Case& c : {Case{ClipEditor::Spectrogram, Axis::automatic, false, true},
                          Case{ClipEditor::PitchDeviation, Axis::automatic, true, false},
                          Case{ClipEditor::Waveform, Axis::decibel, true, false}})
    {
        SCOPED_TRACE(int(c.mode));
        editor.setViewMode(c.mode);
        pumpUntil([] { return false; }, 50);
        const auto& visualizer = editor.getCurrentVisualizer();
        const auto range = visualizer.getVerticalRange();
        for (auto* axis : view.getChannelAxes())
        {
            EXPECT_EQ(axis->getMarkerMode(), c.marks);
            if (c.spectral)
            {
                // In the spectrogram the visualizer's vertical range is in mapped coordinates. The
                // axis has to show frequencies, so its ends are the inverse mapping of the range's
                // ends. The other modes take the range over unchanged.
                const auto mapping = editor.getSpectrogramVisualizer().getFrequencyMapping();
                EXPECT_DOUBLE_EQ(axis->getRange().getStart(), mapping->inverse(range.getStart()));
                EXPECT_DOUBLE_EQ(axis->getRange().getEnd(), mapping->inverse(range.getEnd()));
            }
            else
            {
                EXPECT_DOUBLE_EQ(axis->getRange().getStart(), double(range.getStart()));
                EXPECT_DOUBLE_EQ(axis->getRange().getEnd(), double(range.getEnd()));
            }
        }
        auto& bar = view.getVerticalZoomBar();
        EXPECT_EQ(bar.symmetricEdgeDrag, c.symmetric);
        const auto home = visualizer.getVerticalViewDefaultRange();
        // The default range may have its larger value at either end, so the bar's home range is
        // compared with the larger of the two.
        EXPECT_DOUBLE_EQ(bar.homeRange.getEnd(), double(std::max(home.getStart(), home.getEnd())));
        EXPECT_EQ(view.getUnitLabel().getText().toStdString(), visualizer.getVerticalAxisUnit());
        // The two panels do not exclude each other: the spectrogram shows both, the waveform shows
        // the clip details alone, and pitch deviation shows neither.
        EXPECT_EQ(view.getSpectralDetailsPanel()->isVisible(), c.spectral);
        EXPECT_EQ(view.getClipDetailsPanel()->isVisible(), c.mode != ClipEditor::PitchDeviation);
    }
}

TEST(ClipDocumentViewChannels, ExpandButtonTwiceReturnsToTheNormalLayout)
{
    ClipDocumentView view("two", clipOf(2));
    // The strip has to settle before a button is taken from it. The reference below is used across
    // both clicks, and a rebuild in between would leave it pointing at a deleted button.
    pumpUntil([] { return false; }, 200);
    auto& side = *view.getSideButtons()[1];
    side.triggerClick();
    pumpUntil([] { return false; }, 30);
    // expandedChannel holds a zero-based channel index, so the second side button gives 1. The
    // value -1 means that no channel is expanded, as 0 is already the first channel.
    EXPECT_EQ(view.getEditor().expandedChannel, 1);
    EXPECT_TRUE(side.getToggleState());
    side.triggerClick();
    pumpUntil([] { return false; }, 30);
    EXPECT_EQ(view.getEditor().expandedChannel, -1);
    for (auto* b : view.getSideButtons())
        EXPECT_FALSE(b->getToggleState());
}

TEST(ClipDocumentViewConstruction, ClipOrNone)
{
    auto clip = clipOf(2, 1000);
    ClipDocumentView view("clip", clip);
    EXPECT_EQ(view.getName(), "clip");
    EXPECT_EQ(view.getWidth(), 1200);
    EXPECT_EQ(view.getHeight(), 400);
    EXPECT_EQ(view.getClip(), clip);
    const auto& s = view.getEditor().getSelection();
    EXPECT_TRUE(s.hasTimeRange);
    // The end of the range is exclusive: 0 to 1000 covers all 1000 samples, the last being 999.
    EXPECT_EQ(s.timeRange, (types::Range<long long>{0, 1000}));
    EXPECT_FALSE(view.getProgressBar().isVisible());

    ClipDocumentView empty("empty", nullptr);
    // A view may be built without a clip. The check asks that view and editor agree on what they
    // hold, and leaves open what that is.
    EXPECT_EQ(empty.getClip(), empty.getEditor().getClip());
    EXPECT_FALSE(empty.getEditor().getSelection().hasTimeRange);
    EXPECT_EQ(empty.getChannelButtons().size(), 0);
}

TEST(ClipDocumentViewConstruction, TimeFormatComesFromTheClipsProperties)
{
    auto clip = clipOf(1);
    // The stored types differ by property: a float for the tempo, a 32-bit integer for the beats
    // per bar and an unsigned 64-bit value for the offset in samples, here 0.1 seconds at 48000
    // Hz. They are set before the view is built, because the test is about what construction picks
    // up.
    clip->setProperty(0x1011, 90.0f, false);
    clip->setProperty(0x100F, int32_t(3), false);
    clip->setProperty(0x1034, 4800ULL, false);
    ClipDocumentView view("timed", clip);
    // The ruler, the details panel and the editor's readout each hold their own copy of the
    // settings. If one were left out, the same position would read differently in different parts
    // of the view.
    for (const TimeFormatSettings* format : {&view.getRuler().timeFormat, &view.getClipDetailsPanel()->timeFormat,
                                             &view.getEditor().readoutTimeFormat})
    {
        EXPECT_EQ(format->beatsPerMinute, 90.0);
        EXPECT_EQ(format->beatsPerBar, 3);
        EXPECT_EQ(format->sampleOffset, 4800);
    }
    // Without the properties: 120 beats per minute in 4, no offset.
    ClipDocumentView plain("plain", clipOf(1));
    EXPECT_EQ(plain.getRuler().timeFormat.beatsPerMinute, 120.0);
    EXPECT_EQ(plain.getRuler().timeFormat.beatsPerBar, 4);
    EXPECT_EQ(plain.getRuler().timeFormat.sampleOffset, 0);
}

TEST(ClipDocumentViewConstruction, ApplyWindowSelectsAllUnlessTheProcessorInsertsAudio)
{
    struct Case
    {
        std::shared_ptr<audio::BaseAudioProcessor> processor;
        bool wholeClip;
    };
    // A processor that changes existing audio needs something to work on, so an empty selection
    // grows to the whole clip, 0 to 2000, and the cursor goes to 0. A generator inserts its 100
    // samples at the cursor, so the selection stays empty and the cursor stays at 700.
    for (const Case& c : {Case{std::make_shared<cliptest::FactorProcessor>(0.5f), true},
                          Case{std::make_shared<cliptest::ConstantGenerator>(100, 0.5f), false}})
    {
        SCOPED_TRACE(c.processor->getName());
        auto clip = clipOf(2, 2000);
        ClipDocumentView view("apply", clip);
        // A new view starts with the whole clip selected. Without clearing that first, the first
        // case would pass even if showApplyWindow() selected nothing.
        view.getEditor().setSelection(Selection());
        view.getEditor().setCursorPosition(700, false, false);
        ASSERT_TRUE(view.getEditor().getSelection().isEmpty());
        view.showApplyWindow(c.processor, true);
        const auto& s = view.getEditor().getSelection();
        EXPECT_EQ(!s.isEmpty(), c.wholeClip);
        if (c.wholeClip)
        {
            EXPECT_EQ(s.timeRange, (types::Range<long long>{0, 2000}));
            EXPECT_EQ(view.getEditor().getCursorPosition(), 0);
        }
        else
        {
            EXPECT_EQ(view.getEditor().getCursorPosition(), 700);
        }
    }
}

// Dropped files --------------------------------------------------------------------

TEST(ClipDocumentViewDrop, FilesDroppedOnTheEditorGoInSortedAtTheCursor)
{
    VELK_NEED_TOOLS("sox");
    testsupport::TemporaryFolder folder("velk-clipview-drop");
    // Three mono files of distinct lengths and levels.
    const std::vector<std::pair<std::string, int>> files = {{"a.wav", 100}, {"b.wav", 200}, {"c.wav", 300}};
    // A sine at volume 0 is silence, and dcshift then lifts it to a constant level taken from the
    // length: 100 samples lie at 0.1, 200 at 0.2 and 300 at 0.3. A single sample is thus enough to
    // tell which file it came from. The lengths must be multiples of 100 below 1000 for this to
    // work.
    for (const auto& [name, samples] : files)
        ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 '" + folder.file(name) + "' synth " + std::to_string(samples)
                               + "s sine 0 vol 0 dcshift 0." + std::to_string(samples / 100) + " 2>/dev/null")
                                  .c_str()),
                  0);

    ErrorCatcher errors;
    audio::Signal32 silence(1, 1000);
    std::fill_n(silence.getWritePointer(0), 1000, 0.0f);
    auto clip = cliptest::makeClip(silence, 48000.0);
    ClipDocumentView view("drop", clip);
    pumpUntil([] { return false; }, 100);
    auto& editor = view.getEditor();
    // Showing exactly samples 0 to 1000 across the editor's width makes pixel positions
    // predictable: the horizontal middle stands for sample 500. This has to be set before any drag
    // position is worked out.
    editor.setViewTimeRange({0, 1000});
    const auto bounds = editor.getBounds();
    // The paths are listed as c, a, b on purpose, so that files inserted in the order they were
    // dragged give a different result from files inserted in sorted order.
    const juce::var paths(juce::Array<juce::var>{folder.file("c.wav").c_str(), folder.file("a.wav").c_str(),
                                                  folder.file("b.wav").c_str()});
    // Positions are in the view's coordinates, not the editor's, which is why the points used
    // below start from the editor's bounds.
    const auto at = [&](juce::Point<int> p) { return juce::DragAndDropTarget::SourceDetails(paths, nullptr, p); };
    ASSERT_TRUE(view.isInterestedInDragSource(at({0, 0})));
    EXPECT_FALSE(view.isInterestedInDragSource(juce::DragAndDropTarget::SourceDetails("text", nullptr, {0, 0})));

    // A drag that leaves the editor puts the cursor back.
    editor.setCursorPosition(10, false, false);
    view.itemDragEnter(at({0, 0}));
    view.itemDragMove(at({bounds.getX() + bounds.getWidth() / 2, bounds.getCentreY()}));
    // The tolerance of two samples allows for the rounding from whole pixels to samples, which
    // depends on the editor's width.
    EXPECT_NEAR(double(editor.getCursorPosition()), 500.0, 2.0);
    view.itemDragMove(at({4, 4}));
    view.itemDragExit(at({4, 4}));
    EXPECT_EQ(editor.getCursorPosition(), 10);
    // Outside the editor nothing is opened.
    view.itemDropped(at({4, 4}));
    // An import would run in the background, so the clip is given time to change before its length
    // is taken as proof that nothing was opened.
    pumpUntil([] { return false; }, 300);
    EXPECT_EQ(clip->getLength(), 1000);

    // Inside, at the middle: a, b and c in turn, each at the cursor.
    view.itemDragEnter(at({0, 0}));
    const juce::Point<int> middle(bounds.getX() + bounds.getWidth() / 2, bounds.getCentreY());
    view.itemDragMove(at(middle));
    // The cursor is read back instead of assumed to be 500, because of the pixel rounding. All the
    // positions checked below are counted from this value.
    const long long cursor = editor.getCursorPosition();
    view.itemDropped(at(middle));
    // The 1000 samples of silence plus 100, 200 and 300 make 1600. The task list must be empty as
    // well, so that the samples are not read while an insert is still at work.
    pumpUntil([&] { return clip->getLength() == 1600 && clip->getRunningTasks().empty(); }, 10000);
    pumpUntil([] { return false; }, 200);
    // This has to stop the test: the checks below read up to 600 samples past the cursor, which
    // would run beyond the end of a clip that had not grown.
    ASSERT_EQ(clip->getLength(), 1600) << (errors.errors.empty() ? "" : errors.errors[0]);
    EXPECT_TRUE(errors.errors.empty());
    // Each insert went in at the cursor, so the last opened lies first.
    const auto samples = cliptest::readClip(*clip);
    const float* x = samples.getReadPointer(0);
    // Turns a sample into the digit of its file: 0.3 becomes 3. Rounding absorbs the small error
    // that 16-bit storage adds to the levels.
    const auto level = [&](long long i) { return int(std::lround(x[i] * 10.0f)); };
    EXPECT_EQ(level(cursor - 1), 0);
    // File a goes in first, b then pushes it 200 samples on, and c pushes both by another 300. So
    // c fills offsets 0 to 299, b 300 to 499 and a 500 to 599. The checks read the samples on both
    // sides of the joints, so an insert that is one sample off fails.
    EXPECT_EQ(level(cursor), 3);
    EXPECT_EQ(level(cursor + 299), 3);
    EXPECT_EQ(level(cursor + 300), 2);
    EXPECT_EQ(level(cursor + 499), 2);
    EXPECT_EQ(level(cursor + 500), 1);
    EXPECT_EQ(level(cursor + 599), 1);
    EXPECT_EQ(level(cursor + 600), 0);
}

// A document container that records what it was asked.
struct Container : BaseDocumentViewContainer
{
    void documentNameUpdated() override { ++nameUpdates; }
    // The view is noted but not deleted. It lives on the test's stack, so it can still be queried
    // after it has been "closed".
    bool closeDocument(BaseDocumentView* view) override
    {
        closed.push_back(view);
        return true;
    }
    std::list<BaseDocumentView*> getDocumentViews() override { return {}; }
    int nameUpdates = 0;
    std::vector<BaseDocumentView*> closed;
};

// Keeps every task the editor reports as started.
struct StartedTasks : ClipEditor::Listener
{
    void taskStarted(ClipEditor*, const std::shared_ptr<BaseTask>& task, const std::string&) override
    {
        tasks.push_back(task);
    }
    // Shared ownership keeps a task alive after the editor is done with it, so a test can still
    // ask whether it has ended or hand it back to the view.
    std::vector<std::shared_ptr<BaseTask>> tasks;
};

TEST(ClipDocumentViewTasks, AFailedImportClosesOnlyAViewOpenedForTheFile)
{
    VELK_NEED_TOOLS("sox");
    testsupport::TemporaryFolder folder("velk-clipview-import");
    const auto wav = folder.file("a.wav");
    ASSERT_EQ(std::system(("sox -n -r 48000 -c 1 -b 16 '" + wav + "' synth 0.2 sine 440 2>/dev/null").c_str()), 0);

    for (const bool insert : {true, false})
    {
        SCOPED_TRACE(insert ? "inserting" : "opening");
        ErrorCatcher errors;
        // Declared before the view, which keeps a plain pointer to it. Locals are destroyed in
        // reverse order, so the view goes first and its pointer stays valid for its whole life.
        Container container;
        ClipDocumentView view("a.wav", insert ? clipOf(1) : nullptr);
        view.documentContainer = &container;
        StartedTasks started;
        view.getEditor().addListener(&started);
        ASSERT_TRUE(view.loadFile(juce::File(wav), insert)) << (errors.errors.empty() ? "" : errors.errors[0]);
        pumpUntil([&] { return !started.tasks.empty(); }, 5000);
        ASSERT_EQ(started.tasks.size(), 1u);
        const auto task = started.tasks[0];
        // The listener is declared after the view and is therefore destroyed before it, so it must
        // be taken off the editor while both still exist.
        view.getEditor().removeListener(&started);
        // The length noted next is the reference for the end of the test, so it must be taken when
        // the import can no longer change the clip.
        pumpUntil([&] { return task->hasEnded(); }, 5000);
        const long long length = view.getClip()->getLength();

        // The import's failure as the editor reports it.
        view.taskFailed(&view.getEditor(), task, "Unable to read the file");
        pumpUntil([] { return false; }, 100);
        EXPECT_EQ(errors.errors, (std::vector<std::string>{"Unable to read the file"}));
        EXPECT_FALSE(view.getProgressBar().isVisible());
        if (insert)
        {
            EXPECT_TRUE(container.closed.empty()) << "a failed insert closed the view with the user's clip";
        }
        else
        {
            EXPECT_EQ(container.closed, (std::vector<BaseDocumentView*>{&view}));
        }
        // A reported failure must leave the audio as it was, including the samples the insert had
        // already added.
        EXPECT_EQ(view.getClip()->getLength(), length);
    }
}

// A task that completes at once and runs its post-task function there.
class QuickTask : public BaseTask
{
public:
    void run() override
    {
        notifyTaskStarted("Quick");
        notifyTaskCompleted();
    }
};

TEST(ClipDocumentViewTasks, ACompletedTaskRendersAgainAndRunsItsPostTaskFunction)
{
    auto clip = clipOf(2, 48000);
    ClipDocumentView view("quick", clip);
    auto& editor = view.getEditor();
    editor.setViewTimeRange({0, 48000});
    editor.updateVisualization();
    pumpUntil([&] { return editor.getNumImagesDelivered() > 0; }, 5000);
    // Pictures still on their way would be counted as the result of the task. Waiting on after the
    // first one makes the number below a firm baseline.
    pumpUntil([] { return false; }, 200);
    const int images = editor.getNumImagesDelivered();
    ASSERT_GT(images, 0);

    auto task = std::make_shared<QuickTask>();
    int ran = 0;
    task->setPostTaskFunction([&ran] { ++ran; });
    clip->startTask(task);
    // Both effects are awaited, because the post-task function and the new picture need not arrive
    // in the same turn of the message loop.
    pumpUntil([&] { return ran > 0 && editor.getNumImagesDelivered() > images; }, 5000);
    EXPECT_EQ(ran, 1);
    EXPECT_GT(editor.getNumImagesDelivered(), images) << "the editor kept the picture from before the task";
    EXPECT_FALSE(view.getProgressBar().isVisible());
}

TEST(ClipDocumentViewTasks, ProgressBarReplacesThePanelsWhileATaskRuns)
{
    ErrorCatcher errors;
    auto clip = clipOf(1);
    ClipDocumentView view("view", clip);
    // This task stays running until release() is called, so the state of the view in the meantime
    // can be checked without a race. The empty text is the message it fails with.
    auto task = std::make_shared<clipeditortest::GatedFailingTask>("");
    bool ran = false;
    task->setPostTaskFunction([&ran] { ran = true; });
    clip->startTask(task);
    pumpUntil([&] { return view.getProgressBar().isVisible(); }, 5000);
    EXPECT_TRUE(view.getProgressBar().isVisible());
    EXPECT_FALSE(view.getClipDetailsPanel()->isVisible());
    EXPECT_FALSE(view.getSpectralDetailsPanel()->isVisible());
    // The bar's cancel button cancels the running task.
    view.getProgressBar().cancelButton.triggerClick();
    pumpUntil([&] { return task->isCancelled(); }, 2000);
    EXPECT_TRUE(task->isCancelled());
    // Cancelling sets a flag but does not open the gate. The task has to be released before it can
    // end and the panels can come back.
    task->release();
    pumpUntil([&] { return !view.getProgressBar().isVisible(); }, 5000);
    EXPECT_FALSE(view.getProgressBar().isVisible());
    EXPECT_TRUE(view.getClipDetailsPanel()->isVisible());
    EXPECT_FALSE(ran) << "a failed task's post-task function ran";
    // A failure without a message (a cancelled task) shows no box.
    EXPECT_TRUE(errors.errors.empty());
}

TEST(ClipDocumentViewClose, TransferredClipAsksToRenderWhenModified)
{
    struct Case
    {
        bool modified;
        int answer;
        bool closes;
        bool asked;
    };
    // Answer 0 keeps the view open and answer 2 lets it close. The last case also has 0 ready, so
    // if the question were asked for an unmodified clip, the view would stay open and the test
    // would fail.
    for (const Case& c : {Case{true, 0, false, true}, Case{true, 2, true, true}, Case{false, 0, true, false}})
    {
        auto clip = clipOf(1);
        // Property 1 is what makes this a transferred clip here, and its text is the name that
        // appears at the end of the question.
        clip->setProperty(1, std::string("Mixer"), false);
        if (c.modified)
        {
            clip->initChange(true, "Mute");
            clip->mute(Selection::fromTimeRange(0, 10));
            clip->commitChange();
        }
        ClipDocumentView view("t", clip);
        std::vector<std::string> asked;
        // The hook is static and refers to locals of this pass of the loop, so it is cleared right
        // after queryClose(). Left in place, a later question would write to a destroyed vector.
        BaseDocumentView::questionHook = [&](const juce::String& title, const juce::String& message) {
            asked.push_back(title.toStdString() + "|" + message.toStdString());
            return c.answer;
        };
        EXPECT_EQ(view.queryClose(), c.closes);
        BaseDocumentView::questionHook = nullptr;
        if (c.asked)
        {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0], "You might lose some changes!|The transferred clip was modified. Do you want to "
                                "render it in Mixer?");
        }
        else
            EXPECT_TRUE(asked.empty());
    }
}

TEST(ClipDocumentViewClose, FilePropertiesMarkTheirGroupAndTheClipModified)
{
    struct Case
    {
        std::set<int> changed;
        std::vector<int> groupsSet; // of 0x1035 (cart), 0x102E (broadcast wave), 0x1056
        bool modified;
    };
    // A changed id sets the flag of the group it belongs to: 0x102F and 0x1034 share 0x102E and
    // set it together. 0x1001 belongs to none of the three groups, yet changing it alone still
    // makes the clip modified. With no changed ids nothing happens at all.
    for (const Case& c : {Case{{}, {}, false}, Case{{0x1036}, {0x1035}, true}, Case{{0x102F, 0x1034}, {0x102E}, true},
                          Case{{0x1057, 0x1001}, {0x1056}, true}, Case{{0x1001}, {}, true}})
    {
        auto clip = clipOf(1);
        // Gives the clip a clean starting point, so that any modification seen later comes from
        // applying the dialog.
        clip->markSaved();
        ClipDocumentView view("p", clip);
        Container container;
        view.documentContainer = &container;
        TabbedPropertyEditor dialog;
        dialog.changedPropertyIds = c.changed;
        view.propertyEditorApply(&dialog);
        // All three groups are checked in every case, so a flag set by mistake fails just like a
        // missing one. A property that was never set reads as false.
        for (int group : {0x1035, 0x102E, 0x1056})
            EXPECT_EQ(clip->getProperty<bool>(group, false),
                      std::find(c.groupsSet.begin(), c.groupsSet.end(), group) != c.groupsSet.end())
                << std::hex << group;
        EXPECT_EQ(view.isContentModified(), c.modified);
        EXPECT_EQ(container.nameUpdates > 0, c.modified);
    }
}

// The format question -------------------------------------------------------------

struct FormatDialogFixture : ::testing::Test
{
    void SetUp() override
    {
        juce::PropertiesFile::Options options;
        // A negative delay turns off JUCE's timed saving, so no timer writes the file while a test
        // runs.
        options.millisecondsBeforeSaving = -1;
        settings = std::make_unique<juce::PropertiesFile>(juce::File(folder.file("settings.xml")), options);
        // Stands in for the dialog window: it notes what the fields were filled with, then acts as
        // the user. Returning 1 confirms and 2 cancels; a cancel returns before the fields are
        // touched. The defaults of -1 make a missing field show up as a wrong value.
        audioformatdialog::dialogRunner = [this](const juce::String& title, PropertyContainer& fields,
                                                 juce::Component*) {
            shownTitle = title.toStdString();
            shownRate = fields.getProperty<double>(audioformatdialog::sampleRateId, -1.0);
            shownChannels = fields.getProperty<int32_t>(audioformatdialog::channelCountId, -1);
            ++shown;
            if (!confirm)
                return 2;
            fields.setProperty(audioformatdialog::sampleRateId, enteredRate, true);
            fields.setProperty(audioformatdialog::channelCountId, int32_t(enteredChannels), true);
            return 1;
        };
    }
    // The runner holds the address of this fixture, which is destroyed after each test, so it must
    // not stay installed.
    void TearDown() override { audioformatdialog::dialogRunner = nullptr; }

    // Declared before the settings, so it is destroyed after them: a PropertiesFile may still
    // write its file when it is destroyed, and the folder has to exist then.
    testsupport::TemporaryFolder folder{"velk-formatdialog"};
    std::unique_ptr<juce::PropertiesFile> settings;
    std::string shownTitle;
    double shownRate = 0.0;
    int shownChannels = 0;
    int shown = 0;
    bool confirm = true;
    double enteredRate = 48000.0;
    int enteredChannels = 1;
};

TEST_F(FormatDialogFixture, StartsAt44100And2AndChecksTheLimits)
{
    struct Case
    {
        double rate;
        int channels;
        const char* refusal;
    };
    const char* channelsText = "Unsupported number of channels. Please choose a number between 1 and 10";
    const char* rateText = "Unsupported sample rate. Please choose a number higher than 1000 Hz";
    // The last case breaks both limits and expects the channel message alone: the channel count is
    // checked first and a single error is reported. The counts 0 and 11 are the nearest values
    // outside 1 to 10.
    for (const Case& c : {Case{999.0, 2, rateText}, Case{1000.0, 2, nullptr}, Case{44100.0, 11, channelsText},
                          Case{44100.0, 0, channelsText}, Case{96000.0, 10, nullptr}, Case{999.0, 11, channelsText}})
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        ErrorCatcher errors;
        // Confirmed values become the next question's starting point. Without clearing them, the
        // case after 1000 Hz would open at 1000 instead of the 44100 expected below.
        settings->clear();
        enteredRate = c.rate;
        enteredChannels = c.channels;
        const auto format = audioformatdialog::askForFormat(nullptr, settings.get());
        EXPECT_EQ(shownTitle, "Please Select the Audio Format");
        EXPECT_EQ(shownRate, 44100.0);
        EXPECT_EQ(shownChannels, 2);
        if (c.refusal != nullptr)
        {
            EXPECT_FALSE(format.has_value());
            EXPECT_EQ(errors.errors, (std::vector<std::string>{c.refusal}));
            // A refused entry must not be stored, or the next question would offer the same
            // unusable values again.
            EXPECT_FALSE(settings->containsKey("LastClipSampleRate"));
        }
        else
        {
            ASSERT_TRUE(format.has_value());
            EXPECT_TRUE(errors.errors.empty());
            EXPECT_EQ(format->sampleRate, c.rate);
            EXPECT_EQ(format->getNumOfChannels(), c.channels);
            EXPECT_EQ(settings->getDoubleValue("LastClipSampleRate"), c.rate);
            EXPECT_EQ(settings->getIntValue("LastClipChannelCount"), c.channels);
        }
    }
}

TEST_F(FormatDialogFixture, NextQuestionStartsAtTheLastConfirmedValues)
{
    enteredRate = 22050.0;
    enteredChannels = 6;
    ASSERT_TRUE(audioformatdialog::askForFormat(nullptr, settings.get()).has_value());
    confirm = false;
    // The runner notes the offered values before it cancels, so this question can be used to read
    // them and also to show that a cancel changes nothing.
    EXPECT_FALSE(audioformatdialog::askForFormat(nullptr, settings.get()).has_value());
    EXPECT_EQ(shownRate, 22050.0);
    EXPECT_EQ(shownChannels, 6);
    // A cancelled question keeps the stored values.
    EXPECT_EQ(settings->getIntValue("LastClipChannelCount"), 6);
}

TEST_F(FormatDialogFixture, ViewAsksOnlyWhileItsClipHasNoFormat)
{
    ClipDocumentView withAudio("audio", clipOf(2));
    EXPECT_TRUE(withAudio.ensureFormatDefined());
    EXPECT_EQ(shown, 0);

    // A clip built without arguments has no channels, and that is what counts as having no format.
    ClipDocumentView recording("Recording 1", std::make_shared<audio::AudioClip>());
    confirm = false;
    EXPECT_FALSE(recording.ensureFormatDefined());
    EXPECT_EQ(recording.getClip()->getAudioFormat().getNumOfChannels(), 0);
    confirm = true;
    enteredRate = 1000.0;
    enteredChannels = 6;
    EXPECT_TRUE(recording.ensureFormatDefined());
    // One cancelled and one confirmed question. The view with audio added none.
    EXPECT_EQ(shown, 2);
    const auto format = recording.getClip()->getAudioFormat();
    EXPECT_EQ(format.sampleRate, 1000.0);
    ASSERT_EQ(format.getNumOfChannels(), 6);
    // The speakers must be set along with the count: six channels become 5.1, with the
    // low-frequency channel at index 3, the same order the channel icons rely on.
    EXPECT_EQ(format.speakers[3], audio::SpeakerId::LFE);
    pumpUntil([&] { return recording.getChannelButtons().size() == 6; }, 2000);
    EXPECT_EQ(recording.getChannelButtons().size(), 6);
}
} // namespace
} // namespace velk

namespace velk
{
namespace
{
// Records what the view asks of the host's transport, which it answers
// with its own playing state.
struct HostTransport : ARAPlaybackControl
{
    // Recording a call does not change the playing state; the test sets that by hand. This is why
    // three play commands in a row all give "start".
    void startARAPlayback(ClipDocumentView*) override { calls.push_back("start"); }
    void stopARAPlayback(ClipDocumentView*) override { calls.push_back("stop"); }
    bool isPlaying(ClipDocumentView*) override { return playing; }
    std::vector<std::string> calls;
    bool playing = false;
};

// A new info object begins with its flags at 0, so the result is what the view set. 0 therefore
// means enabled and not ticked.
int flagsOf(ClipDocumentView& view, juce::CommandID id)
{
    juce::ApplicationCommandInfo info(id);
    view.getCommandInfo(id, info);
    return info.flags;
}
} // namespace

// With a host's transport (and no engine of its own) every play command
// toggles the host between start and stop, stop stops it, and the play and
// stop commands are enabled and ticked by the host's state.
TEST(ClipDocumentViewHostPlayback, PlayToggleAndStopGoToTheHostsTransport)
{
    // Declared before the view because the view is given its plain address.
    HostTransport host;
    ClipDocumentView view("clip", clipOf(2, 1000), &host);
    constexpr juce::CommandID play = 0x10062, playUnfiltered = 0x10063, playAll = 0x10061, stop = 0x10066;
    using Info = juce::ApplicationCommandInfo;

    EXPECT_EQ(flagsOf(view, play), 0);
    // The whole flag value is compared, so a stop command that was ticked but also disabled would
    // fail here.
    EXPECT_EQ(flagsOf(view, stop), Info::isTicked);
    for (const juce::CommandID id : { play, playUnfiltered, playAll })
        EXPECT_TRUE(view.perform(juce::ApplicationCommandTarget::InvocationInfo(id)));
    EXPECT_EQ(host.calls, (std::vector<std::string> { "start", "start", "start" }));

    host.playing = true;
    EXPECT_EQ(flagsOf(view, play), Info::isTicked);
    EXPECT_EQ(flagsOf(view, stop), 0);
    host.calls.clear();
    EXPECT_TRUE(view.perform(juce::ApplicationCommandTarget::InvocationInfo(play)));
    EXPECT_TRUE(view.perform(juce::ApplicationCommandTarget::InvocationInfo(stop)));
    // Both commands end in "stop" while the host plays: play because it toggles, stop because it
    // does nothing else.
    EXPECT_EQ(host.calls, (std::vector<std::string> { "stop", "stop" }));

}
} // namespace velk
