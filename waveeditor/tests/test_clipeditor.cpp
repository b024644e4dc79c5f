// The clip editor without a window: lane layout, view modes and tools,
// vertical zoom, notifications and task relays, the two histories and the
// shape of the playback chain.
#include "support/ClipEditorTestSupport.h"

#include "document/AudioProcessingReader.h"
#include "document/BufferedAudioReader.h"
#include "dsp/restoration/FilteringProcessor.h"
#include "overlays/RetouchOverlay.h"
#include "waveeditor/ClipEditorCursors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

namespace
{
using namespace velk;
using namespace velk::clipeditortest;
using Rect = juce::Rectangle<int>;

// Fixture for the tests below: each gets its own editor, with a recorder listening to it and no
// clip set until the test sets one.
class ClipEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor = std::make_unique<ClipEditor>(nullptr);
        // With a border of one pixel on each side, this leaves a view of 1000 by 400 at (1, 1),
        // which the expected rectangles build on.
        editor->setSize(1002, 402);
        editor->addListener(&recorder);
    }
    void TearDown() override
    {
        // A test may close the editor itself, as the one on task reports does, so there may be
        // nothing left to detach from.
        if (editor != nullptr)
            editor->removeListener(&recorder);
        editor.reset();
    }
    // A clip shown and its first content change delivered.
    std::shared_ptr<audio::AudioClip> show(int channels, int length, double rate = 44100.0)
    {
        auto clip = cliptest::makeClip(cliptest::testSignal(channels, length), rate);
        editor->setContent(clip);
        // Content notices are posted, not delivered inside the call. Without this wait the first
        // one could arrive later, among the events a test is counting.
        pump(50);
        return clip;
    }

    // The editor is given the address of this recorder, so it is declared first: members are
    // destroyed in reverse order, and the recorder outlives the editor.
    Recorder recorder;
    std::unique_ptr<ClipEditor> editor;
};

TEST_F(ClipEditorTest, ANewEditorShowsAnEmptyClip)
{
    // The clip is dereferenced with no content set: a new editor already holds a clip of length 0,
    // not a null pointer.
    EXPECT_EQ(editor->getClip()->getLength(), 0);
    EXPECT_EQ(editor->getTimeOffset(), 0);
    EXPECT_EQ(editor->getAudioFormat().getNumOfChannels(), 0);
    EXPECT_EQ(editor->getViewBounds(), Rect(1, 1, 1000, 400));
    EXPECT_EQ(editor->getChannelRect(0), Rect(1, 1, 1000, 400)) << "no channels: the whole view";
    editor->updateVisualization();
    // Updating without any channels must be harmless, and it leaves the image invalid instead of
    // making a blank one.
    EXPECT_FALSE(editor->getVisualizationImage().isValid());
    EXPECT_EQ(editor->getViewMode(), ClipEditor::Waveform);
    EXPECT_EQ(editor->getToolType(), ClipEditor::TimeRangeSelection);
}

TEST_F(ClipEditorTest, TheRetouchToolSwitchesItsOverlayWhichComesAfterTheAnchors)
{
    EXPECT_FALSE(editor->getRetouchToolActive());
    ASSERT_NE(editor->getRetouchOverlay(), nullptr);
    const auto& overlays = editor->getOverlays();
    ASSERT_EQ(overlays.size(), 2u);
    // Index 1 holds only until content is set. Setting a clip replaces the anchor overlay and puts
    // the new one at the end, which moves the retouch overlay to the front.
    EXPECT_EQ(overlays[1], static_cast<OverlayComponent*>(editor->getRetouchOverlay()));
    editor->setRetouchToolActive(true);
    EXPECT_TRUE(editor->getRetouchToolActive());
    editor->setRetouchToolActive(false);
    EXPECT_FALSE(editor->getRetouchToolActive());
}

TEST_F(ClipEditorTest, LanesStackWithGapsOrOneChannelExpanded)
{
    // The lanes are listed by channel index. An expanded value of -1 means that no channel is
    // expanded.
    struct Case
    {
        int width, height, channels, expanded;
        std::vector<Rect> lanes;
    };
    // The gap between lanes is 8. Two equal lanes get (400 - 8) / 2 = 196 each, so the second
    // starts at 1 + 196 + 8 = 205. With one channel expanded the other shrinks to 24, and the
    // expanded one takes 400 - 8 - 24 = 368. In the odd-sized case the second lane still ends at
    // 55 + 47 = 102, exactly the lower edge of the view.
    const Case cases[] = {
        {1002, 402, 2, -1, {{1, 1, 1000, 196}, {1, 205, 1000, 196}}},
        {1002, 402, 2, 1, {{1, 1, 1000, 24}, {1, 33, 1000, 368}}},
        {1002, 402, 2, 0, {{1, 1, 1000, 368}, {1, 377, 1000, 24}}},
        {1002, 402, 2, 5, {{1, 1, 1000, 196}, {1, 205, 1000, 196}}}, // no such channel
        {1002, 402, 1, -1, {{1, 1, 1000, 400}}},
        // 400 - 16 = 384 over three lanes: 128 each, stride 136.
        {1002, 402, 3, -1, {{1, 1, 1000, 128}, {1, 137, 1000, 128}, {1, 273, 1000, 128}}},
        // 101 - 8 = 93: lanes of 47 on a stride of 54 overlap the gap by one row.
        {102, 103, 2, -1, {{1, 1, 100, 47}, {1, 55, 100, 47}}},
    };
    for (const auto& c : cases)
    {
        editor->setSize(c.width, c.height);
        show(c.channels, 1000);
        editor->expandedChannel = c.expanded;
        for (size_t i = 0; i < c.lanes.size(); ++i)
            EXPECT_EQ(editor->getChannelRect(int(i)), c.lanes[i])
                << c.channels << " channels, expanded " << c.expanded << ", lane " << i;
    }
    // The last case left a clip of two channels in place, so channel 1 exists. The current view
    // rectangle follows the active channel's lane.
    editor->activeChannel = 1;
    EXPECT_EQ(editor->getCurrentViewRectangle(), editor->getChannelRect(1));
}

TEST_F(ClipEditorTest, TheFirstContentGivesAnEmptySelectionAtZeroLaterOnesLeaveIt)
{
    // The document view shows a clip before its import fills it.
    auto clip = std::make_shared<audio::AudioClip>();
    editor->setContent(clip);
    pump(30);
    // The audio is assigned into the clip the editor already holds. Pointing the local variable at
    // another clip would leave the editor showing the empty one.
    const auto filled = cliptest::makeClip(cliptest::testSignal(2, 44100), 44100.0);
    *clip = *filled;
    clip->onContentChanged();
    pump(30);
    EXPECT_TRUE(editor->getSelection().hasTimeRange);
    // The starting selection is a real time range of zero length, which differs from a selection
    // with no time range at all.
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>(0, 0)));
    EXPECT_EQ(editor->getContentLength(), 44100);
    // Earlier notices are already in the count, so the checks below compare against this number
    // and not against zero.
    const size_t told = recorder.count("content");

    editor->setSelection(Selection::fromTimeRange(100, 200));
    clip->onContentChanged();
    EXPECT_EQ(recorder.count("content"), told) << "posted, not told at once";
    pump(50);
    EXPECT_EQ(recorder.count("content"), told + 1);
    // Resetting to the empty range on every content change would throw away the user's selection
    // after each edit, so only the first content does it.
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>(100, 200)));
    // The selection is kept on the clip.
    const auto stored = clip->getProperty<Selection>(audio::AudioClip::SelectionProperty, Selection());
    EXPECT_EQ(stored.timeRange, (types::Range<long long>(100, 200)));
}

TEST_F(ClipEditorTest, ShrinkingLimitsKeepTheSpectrogramRangeInside)
{
    struct Case
    {
        types::Range<float> before, after;
    };
    // Half of the new rate of 16000 gives limits of 0 to 8000. The first range is 16000 wide and
    // cannot fit, so it becomes the full limits. The second lies inside and stays. The third is
    // 1000 too high and is moved down by 1000, keeping its width of 2000.
    for (const Case c : {Case{{4000.0f, 20000.0f}, {0.0f, 8000.0f}}, Case{{1000.0f, 3000.0f}, {1000.0f, 3000.0f}},
                         Case{{7000.0f, 9000.0f}, {6000.0f, 8000.0f}}})
    {
        auto clip = show(1, 44100, 44100.0);
        auto& s = editor->getSpectrogramVisualizer();
        // On the linear scale the vertical range can be written directly in Hz, which keeps the
        // expected numbers readable.
        s.setProperty(audio::SpectrogramVisualizer::FrequencyScaleId, FrequencyScale::Linear, true);
        ASSERT_EQ(s.getVerticalViewLimits(), (types::Range<float>(0.0f, 22050.0f)));
        s.setVerticalRange(c.before);
        // The limits follow the new rate at once, before any notice. The visible range is checked
        // only after the content change has been delivered.
        clip->setFormat(audio::AudioFormat(clip->getAudioFormat().speakers, 16000.0));
        ASSERT_EQ(s.getVerticalViewLimits(), (types::Range<float>(0.0f, 8000.0f)));
        clip->onContentChanged();
        pump(50);
        EXPECT_EQ(s.getVerticalRange(), c.after) << c.before.start << " " << c.before.end;
    }
}

TEST_F(ClipEditorTest, ASelectionRequestMovesTheCursorAfterAPasteOrWhenStopped)
{
    auto clip = show(2, 44100);
    struct Case
    {
        Selection requested;
        bool moveCursor;
        long long cursorAfter;
    };
    // The cases run in order on one editor. The third expects 3000 because that is where the
    // second left the cursor.
    const Case cases[] = {
        {Selection::fromTimeRange(1000, 2000), true, 1000},  // after a paste
        {Selection::fromTimeRange(3000, 4000), false, 3000}, // after an undo, not playing
        {Selection(), false, 3000},                          // an empty selection leaves the cursor
    };
    for (const auto& c : cases)
    {
        clip->notifyNewSelection(c.requested, c.moveCursor);
        pump(30);
        EXPECT_EQ(editor->getCursorPosition(), c.cursorAfter);
    }

    // The waveform view takes the time range on all channels; the
    // spectrogram takes the selection as it is.
    Selection band = rectangle(500, 900, 100.0f, 2000.0f);
    band.setChannelSelection(ChannelSelection({true, false}));
    clip->notifyNewSelection(band, true);
    pump(30);
    EXPECT_FALSE(editor->getSelection().hasFrequencyRange);
    EXPECT_TRUE(editor->getSelection().getChannelSelection().empty());
    editor->setViewMode(ClipEditor::Spectrogram);
    // The request is sent again because the waveform view kept only the time range of the first
    // one, so the band cannot be read back from the selection.
    clip->notifyNewSelection(band, true);
    pump(30);
    EXPECT_TRUE(editor->getSelection().hasFrequencyRange);
    EXPECT_EQ(editor->getSelection().getChannelSelection(), ChannelSelection({true, false}));
}

// The clip's worker asks for a selection while the message thread waits for
// that worker (as a clip being destroyed waits for its tasks): the request
// must not need the message thread to return.
TEST_F(ClipEditorTest, ASelectionRequestFromAWorkerNeverWaitsForTheMessageThread)
{
    auto clip = show(2, 44100);
    // The async policy forces a real second thread. A deferred call would run on the thread that
    // waits for it and prove nothing about two threads.
    auto worker = std::async(std::launch::async,
                             [&] { clip->notifyNewSelection(Selection::fromTimeRange(700, 800), true); });
    // This thread delivers the messages, and it does not pump while it waits here. A request that
    // needed an answer from it would still be pending after three seconds.
    ASSERT_EQ(worker.wait_for(std::chrono::seconds(3)), std::future_status::ready) << "deadlock";
    // Only now is the posted request carried out, so the selection and the cursor are checked
    // after this.
    pump(30);
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>(700, 800)));
    EXPECT_EQ(editor->getCursorPosition(), 700);
}

TEST_F(ClipEditorTest, TaskReportsArriveOnTheMessageThreadAndNothingAfterTheEditorClosed)
{
    auto clip = show(1, 1000);
    auto task = std::make_shared<GatedFailingTask>("disk full");
    clip->startTask(task);
    task->release();
    // The failure is reported from another thread at an unknown moment, so the test pumps until it
    // arrives, for at most three seconds.
    pumpUntil([&] { return recorder.count("failed disk full") == 1; }, 3000);
    EXPECT_EQ(recorder.count("started Working"), 1u);
    EXPECT_EQ(recorder.count("failed disk full"), 1u);

    // Closed while the task runs: the failure reaches nobody.
    auto late = std::make_shared<GatedFailingTask>("too late");
    clip->startTask(late);
    pump(30);
    editor->removeListener(&recorder);
    // This recorder stays registered while the editor is destroyed, and it lives to the end of the
    // test. A report that still got through would show up in it.
    Recorder stillThere;
    editor->addListener(&stillThere);
    editor.reset();
    late->release();
    // Waits up to 300 * 5 ms = 1.5 s for the task to end, without pumping. A failure notice posted
    // meanwhile is still in the queue.
    for (int i = 0; i < 300 && !late->finished.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(late->finished.load());
    // Gives such a queued notice its chance to be delivered before the recorder is checked.
    pump(100);
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(stillThere.events.empty()) << stillThere.events.front();
}

TEST_F(ClipEditorTest, ARectangleSurvivesAVisitToTheWaveformView)
{
    show(2, 44100);
    editor->setViewMode(ClipEditor::Spectrogram);
    editor->setToolType(ClipEditor::RectangleSelection);
    EXPECT_TRUE(editor->isToolActive());
    const Selection rect = rectangle(1000, 5000, 500.0f, 2000.0f);
    editor->setSelection(rect);
    recorder.events.clear();
    recorder.tools.clear();

    editor->setViewMode(ClipEditor::Waveform);
    // The rectangle tool does not carry over to the waveform view. The switch to the time range
    // tool is told exactly once.
    EXPECT_EQ(recorder.tools, std::vector<ClipEditor::ToolType>{ClipEditor::TimeRangeSelection});
    EXPECT_FALSE(editor->isToolActive());
    EXPECT_FALSE(editor->getSelection().hasFrequencyRange);
    EXPECT_EQ(editor->getSelection().timeRange, rect.timeRange);
    ASSERT_TRUE(editor->getSelectionHistory().hasPrevious()) << "stored before it was reduced";
    EXPECT_TRUE(editor->getSelectionHistory().getPrevious().back().hasFrequencyRange);
    // The mode change is the last event recorded for the switch.
    EXPECT_EQ(recorder.events.back(), "mode");

    editor->setViewMode(ClipEditor::Spectrogram);
    EXPECT_EQ(recorder.tools.back(), ClipEditor::RectangleSelection);
    EXPECT_TRUE(editor->isToolActive());
    // The frequency part returns because the selection was not touched while the waveform view was
    // shown.
    EXPECT_TRUE(editor->getSelection().hasFrequencyRange);
    EXPECT_EQ(editor->getSelection().frequencyRange, rect.frequencyRange);

    // Changed meanwhile: the time selection stays, the tool comes back.
    editor->setViewMode(ClipEditor::Waveform);
    // The new range of 2000 to 3000 no longer matches the saved rectangle's 1000 to 5000. Bringing
    // the rectangle back would overwrite a newer choice.
    editor->setSelection(Selection::fromTimeRange(2000, 3000));
    recorder.tools.clear();
    // The remembered tool is not tied to the spectrogram mode it was used in: it also returns when
    // another mode that supports it is chosen.
    editor->setViewMode(ClipEditor::PitchDeviation);
    EXPECT_FALSE(editor->getSelection().hasFrequencyRange);
    EXPECT_EQ(recorder.tools, std::vector<ClipEditor::ToolType>{ClipEditor::RectangleSelection});

    // The same mode again tells nothing.
    recorder.events.clear();
    editor->setViewMode(ClipEditor::PitchDeviation);
    EXPECT_TRUE(recorder.events.empty());
}

TEST_F(ClipEditorTest, LeavingTheSpectrogramWithTheZoomToolSavesNoSelection)
{
    show(1, 44100);
    editor->setViewMode(ClipEditor::Spectrogram);
    // Apart from the tool, these are the steps that bring a rectangle back. With the zoom tool
    // chosen on leaving, the selection keeps no frequency part on return.
    editor->setToolType(ClipEditor::ZoomTool);
    editor->setSelection(rectangle(1000, 5000, 500.0f, 2000.0f));
    editor->setViewMode(ClipEditor::Waveform);
    editor->setViewMode(ClipEditor::Spectrogram);
    EXPECT_EQ(editor->getToolType(), ClipEditor::ZoomTool);
    EXPECT_FALSE(editor->getSelection().hasFrequencyRange);
}

TEST_F(ClipEditorTest, VerticalZoomAndScrollStayInsideTheLimits)
{
    show(1, 44100);
    auto& w = editor->getWaveformVisualizer();
    const auto limits = w.getVerticalViewLimits();
    // A zoom of 1 or a scroll of 0 means that the call is left out for that case.
    struct Case
    {
        types::Range<float> start;
        float zoom, scroll;
        types::Range<float> expected;
    };
    const float lo = limits.start, hi = limits.end, span = hi - lo;
    // Zooming by 0.5 keeps the centre: a width of 1 around 0 becomes 0.5, so -0.25 to 0.25. A
    // positive scroll moves the range down: 0.5 takes -0.5 to 0.5 down to -1 to 0. A negative one
    // moves it up, and at the top limit the range stays where it was.
    const Case cases[] = {
        {{-0.5f, 0.5f}, 0.5f, 0.0f, {-0.25f, 0.25f}},
        {{-0.5f, 0.5f}, 1.0f, 0.5f, {-1.0f, 0.0f}},
        // Beyond the top: pushed back inside with its width.
        {{hi - 0.2f, hi}, 1.0f, -0.5f, {hi - 0.2f, hi}},
        // Wider than the limits: the limits.
        {{lo, hi}, 4.0f, 0.0f, {lo, hi}},
    };
    for (const auto& c : cases)
    {
        w.setVerticalRange(c.start);
        recorder.events.clear();
        if (c.zoom != 1.0f)
            editor->zoomVertically(c.zoom);
        if (c.scroll != 0.0f)
            editor->scrollVertically(c.scroll);
        EXPECT_NEAR(w.getVerticalRange().start, c.expected.start, 1e-5f) << span;
        EXPECT_NEAR(w.getVerticalRange().end, c.expected.end, 1e-5f);
        // The view notice is sent even when clamping leaves the range as it was, as in the last
        // two cases.
        EXPECT_GE(recorder.count("view"), 1u);
    }
    // Zooming and scrolling clamp to the limits, but setting the range directly does not, so a
    // caller has to keep to the limits itself.
    editor->setVerticalViewRange({lo - 5.0f, hi + 5.0f});
    EXPECT_EQ(w.getVerticalRange(), (types::Range<float>(lo - 5.0f, hi + 5.0f))) << "set as given";
}

TEST_F(ClipEditorTest, TheViewHistoryStepsBackAndAStoreClearsTheForwardStack)
{
    show(1, 441000);
    const ClipEditor::ViewState empty{};
    editor->setViewTimeRange({0, 1000});
    editor->storeViewToHistory({500, 500});
    EXPECT_FALSE(editor->getViewHistory().hasPrevious()) << "an empty range is not stored";

    editor->storeViewToHistory({0, 1000}); // A
    editor->storeViewToHistory({0, 1000});
    EXPECT_EQ(editor->getViewHistory().getPrevious().size(), 1u) << "the same view twice is one entry";
    editor->setViewTimeRange({2000, 6000});
    editor->storeViewToHistory({2000, 6000}); // B
    editor->setViewTimeRange({10000, 20000});

    recorder.events.clear();
    // The history holds A and B while 10000 to 20000 is shown. The first step shows B and puts
    // 10000 to 20000 on the forward stack. The second shows A and puts B there, which makes two
    // entries. One step forward then takes B off again.
    editor->retrievePreviousView();
    EXPECT_EQ(editor->getViewRange(), (BaseViewRange::TimeRange(2000, 6000)));
    editor->retrievePreviousView();
    EXPECT_EQ(editor->getViewRange(), (BaseViewRange::TimeRange(0, 1000))) << "A";
    EXPECT_EQ(editor->getViewHistory().getNext().size(), 2u);
    EXPECT_GE(recorder.count("view"), 2u);
    editor->retrieveNextView();
    EXPECT_EQ(editor->getViewRange(), (BaseViewRange::TimeRange(2000, 6000)));

    // One forward entry, 10000 to 20000, is left at this point. Storing a new view drops it,
    // because it belongs to a path that has now been left.
    editor->storeViewToHistory({3000, 4000}); // C
    EXPECT_FALSE(editor->getViewHistory().hasNext());
    const auto before = editor->getViewRange();
    editor->retrieveNextView();
    EXPECT_EQ(editor->getViewRange(), before) << "nothing forward";

    // The frequency part is kept in Hz across a change of scale.
    auto& s = editor->getSpectrogramVisualizer();
    s.setProperty(audio::SpectrogramVisualizer::FrequencyScaleId, FrequencyScale::Linear, true);
    s.setVerticalRange({1000.0f, 4000.0f});
    editor->storeViewToHistory(editor->getViewRange());
    s.setProperty(audio::SpectrogramVisualizer::FrequencyScaleId, FrequencyScale::Mel, true);
    s.setVerticalRange({100.0f, 200.0f});
    editor->retrievePreviousView();
    // Stored under the linear scale as 1000 to 4000, the band must come back with the same
    // frequencies under the mel scale. The slack of 0.5 covers rounding in the conversion.
    EXPECT_NEAR(s.getVerticalAxisRange().start, 1000.0f, 0.5f);
    EXPECT_NEAR(s.getVerticalAxisRange().end, 4000.0f, 0.5f);
    (void)empty;
}

TEST_F(ClipEditorTest, ASpectralSelectionRetrievedInTheWaveformViewIsItsTimeRangeOnAllChannels)
{
    show(2, 44100);
    editor->setViewMode(ClipEditor::Spectrogram);
    Selection band = rectangle(2000, 9000, 300.0f, 900.0f);
    band.setChannelSelection(ChannelSelection({false, true}));
    // The band goes into the history without being selected. The mode change below adds the range
    // 10 to 20 on top of it, so it takes two steps back to reach the band.
    editor->storeSelectionToHistory(band);
    editor->setSelection(Selection::fromTimeRange(10, 20));
    editor->setViewMode(ClipEditor::Waveform); // stores the time selection too
    editor->retrievePreviousSelection();       // the time selection
    editor->retrievePreviousSelection();       // the band
    const Selection& s = editor->getSelection();
    EXPECT_FALSE(s.hasFrequencyRange);
    EXPECT_TRUE(s.getChannelSelection().empty());
    EXPECT_EQ(s.timeRange, (types::Range<long long>(2000, 9000)));
    // Retrieving a selection also moves the cursor to its start.
    EXPECT_EQ(editor->getCursorPosition(), 2000);

    // In the spectrogram view it comes back whole.
    editor->setViewMode(ClipEditor::Spectrogram);
    editor->storeSelectionToHistory(band);
    editor->retrievePreviousSelection();
    EXPECT_TRUE(editor->getSelection().hasFrequencyRange);
    EXPECT_EQ(editor->getSelection().getChannelSelection(), ChannelSelection({false, true}));
}

TEST_F(ClipEditorTest, ThePlaybackChainHasTheShapeTheSelectionAsksFor)
{
    auto clip = show(2, 44100 * 3, 44100.0);
    const long long length = clip->getLength();
    using Mode = BaseEditor::PlaybackMode;

    // A time selection: the read-ahead reader of half a second.
    editor->setSelection(Selection::fromTimeRange(1000, 30000));
    auto plain = editor->createAudioPlaybackReader(BaseEditor::PlayFromCursor, nullptr, true, 1000);
    // The type of the outermost reader tells the shape of the chain: a bare buffered reader means
    // that nothing is processed.
    auto* buffered = dynamic_cast<audio::BufferedAudioReader*>(plain.get());
    ASSERT_NE(buffered, nullptr);
    EXPECT_EQ(buffered->getBlockSize(), 22050);

    // A rectangle: filtered in modes 0 and 1 only, and only when asked.
    const Selection rect = rectangle(1000, 30000, 500.0f, 3000.0f);
    editor->setViewMode(ClipEditor::Spectrogram);
    editor->setSelection(rect);
    // The 22050 here is half the sample rate, the top of the frequency range. It only happens to
    // equal the block size checked above.
    const auto expected = rect.forceTimeFrequencyGeometry(length, 22050.0f).getFilterShape();
    // The field filtered is what the caller asks for, and filter is whether a filter is expected.
    // For PlayAll they differ: the request is ignored and the whole clip is heard unfiltered.
    struct Case
    {
        Mode mode;
        bool filtered, filter;
    };
    for (const Case c : {Case{BaseEditor::PlayFromCursor, true, true}, Case{BaseEditor::PlayLoop, true, true},
                         Case{BaseEditor::PlayAll, true, false}, Case{BaseEditor::PlayFromCursor, false, false}})
    {
        auto reader = editor->createAudioPlaybackReader(c.mode, nullptr, c.filtered, 1000);
        auto* processing = dynamic_cast<audio::AudioProcessingReader*>(reader.get());
        EXPECT_EQ(processing != nullptr, c.filter) << int(c.mode) << " " << c.filtered;
        if (processing == nullptr)
        {
            EXPECT_NE(dynamic_cast<audio::BufferedAudioReader*>(reader.get()), nullptr);
            continue;
        }
        auto* filter = dynamic_cast<audio::FilteringProcessor*>(processing->getProcessor().get());
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(filter->getFilterGeometry(), expected);
        // No effect was passed in, so the filter has nothing to run inside its region.
        EXPECT_EQ(filter->getRegionProcessor(), nullptr);
        // The read-ahead sits below the filter, so the processing works on audio that has already
        // been buffered.
        EXPECT_NE(dynamic_cast<audio::BufferedAudioReader*>(processing->getSource().get()), nullptr);
    }

    // A band without a time range: the shape spans the whole clip.
    Selection band;
    // The time range stays unset on purpose. The filter still needs bounds in time, so it gets 0
    // to 44100 * 3 = 132300.
    band.hasFrequencyRange = true;
    band.frequencyRange = {200.0f, 400.0f};
    editor->setSelection(band);
    {
        auto reader = editor->createAudioPlaybackReader(BaseEditor::PlayLoop, nullptr, true, 0);
        auto* processing = dynamic_cast<audio::AudioProcessingReader*>(reader.get());
        ASSERT_NE(processing, nullptr);
        auto* filter = dynamic_cast<audio::FilteringProcessor*>(processing->getProcessor().get());
        ASSERT_NE(filter, nullptr);
        const auto shape = filter->getFilterGeometry();
        EXPECT_EQ(shape.getEarliestTime(), 0);
        EXPECT_EQ(shape.getLatestTime(), length);
    }

    // Three harmonics: the filter holds all three copies.
    Selection harmonics = rect;
    harmonics.setHarmonics(3);
    editor->setSelection(harmonics);
    {
        auto reader = editor->createAudioPlaybackReader(BaseEditor::PlayFromCursor, nullptr, true, 1000);
        auto* processing = dynamic_cast<audio::AudioProcessingReader*>(reader.get());
        ASSERT_NE(processing, nullptr);
        auto* filter = dynamic_cast<audio::FilteringProcessor*>(processing->getProcessor().get());
        ASSERT_NE(filter, nullptr);
        EXPECT_EQ(filter->getFilterGeometry().getPolygons().size(), 3u);
        EXPECT_EQ(filter->getFilterGeometry(), harmonics.applyHarmonics(length).getFilterShape());
    }

    // A previewed effect on the rectangle runs inside the filter; without a
    // frequency part it runs on its own.
    auto effect = std::make_shared<audio::FilteringProcessor>();
    editor->setSelection(rect);
    {
        auto reader = editor->createAudioPlaybackReader(BaseEditor::PlayLoop, effect, true, 1000);
        auto* processing = dynamic_cast<audio::AudioProcessingReader*>(reader.get());
        ASSERT_NE(processing, nullptr);
        auto* filter = dynamic_cast<audio::FilteringProcessor*>(processing->getProcessor().get());
        ASSERT_NE(filter, nullptr);
        EXPECT_NE(filter, effect.get());
        EXPECT_EQ(filter->getRegionProcessor(), effect);
    }
    editor->setSelection(Selection::fromTimeRange(0, 100));
    {
        auto reader = editor->createAudioPlaybackReader(BaseEditor::PlayLoop, effect, true, 0);
        auto* processing = dynamic_cast<audio::AudioProcessingReader*>(reader.get());
        ASSERT_NE(processing, nullptr);
        // The processing reader remains, but it holds the effect directly, with no filter around
        // it.
        EXPECT_EQ(processing->getProcessor(), effect);
    }
}

TEST_F(ClipEditorTest, TheReadAheadBufferIsHalfASecondAtAnyRate)
{
    // The half is cut to a whole number of samples: 11025 / 2 = 5512.5 gives 5512. At 48000 the
    // buffer of 24000 is longer than the clip of 20000, so the size comes from the rate and not
    // from the length.
    for (const auto& [rate, expected] : std::vector<std::pair<double, int>>{
             {44100.0, 22050}, {48000.0, 24000}, {8000.0, 4000}, {11025.0, 5512}})
    {
        show(1, 20000, rate);
        auto reader = editor->createAudioPlaybackReader(BaseEditor::PlayFromCursor, nullptr, true, 0);
        auto* buffered = dynamic_cast<audio::BufferedAudioReader*>(reader.get());
        ASSERT_NE(buffered, nullptr);
        EXPECT_EQ(buffered->getBlockSize(), expected) << rate;
    }
}

TEST_F(ClipEditorTest, OnlyTheSelectedChannelsArePlayed)
{
    // The chain reads every channel ahead, so a switch needs no new read;
    // the engine is told which ones to play.
    auto clip = show(2, 8000, 8000.0);
    Selection left = Selection::fromTimeRange(0, 8000);
    left.setChannelSelection(ChannelSelection({true, false}));
    editor->setSelection(left);
    auto reader = editor->createAudioPlaybackReader(BaseEditor::PlayFromCursor, nullptr, true, 0);
    const audio::Signal32 expected = cliptest::readClip(*clip, 0, 1000);
    audio::Signal32 block(2, 1000);
    reader->setPosition(0);
    ASSERT_EQ(reader->read(block), 1000);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 1000; ++k)
            ASSERT_EQ(block.getReadPointer(c)[k], expected.getReadPointer(c)[k]) << c << " " << k;
    // Bit c stands for channel c. Bits beyond the clip's two channels may be set as well, so only
    // the lowest two are compared.
    EXPECT_EQ(editor->getPlaybackChannelMask() & 3u, 1u);

    struct Case
    {
        ChannelSelection channels;
        uint64_t mask;
    };
    const uint64_t all = ~uint64_t(0);
    // A channel listed as false clears its bit and one that is not listed keeps it, so an empty
    // list plays everything. In the third case channels 0 and 2 are off, which clears 1 + 4 = 5.
    // The list of 70 has more entries than the mask has bits: the entries from 64 on have no bit
    // to clear, and shifting by that much would be undefined.
    for (const Case& c : {Case{{}, all}, Case{{true, false}, all & ~uint64_t(2)}, Case{{false, true, false}, all & ~uint64_t(5)},
                          Case{ChannelSelection(70, false), 0}})
        EXPECT_EQ(ClipEditor::channelMaskOf(c.channels), c.mask) << c.channels.size() << " channels listed";
}

TEST_F(ClipEditorTest, SetContentTwiceListensToTheSecondClipOnly)
{
    auto first = show(1, 1000);
    auto* firstOverlay = editor->getAnchorOverlay();
    auto second = show(2, 2000);
    EXPECT_NE(editor->getAnchorOverlay(), firstOverlay);
    // The new anchor overlay comes after the retouch overlay.
    ASSERT_EQ(editor->getOverlays().size(), 2u);
    EXPECT_EQ(editor->getOverlays().front(), static_cast<OverlayComponent*>(editor->getRetouchOverlay()));
    EXPECT_EQ(editor->getOverlays().back(), editor->getAnchorOverlay());
    recorder.events.clear();
    // The local pointer keeps the first clip alive, so it can still send a notice that the editor
    // must no longer hear.
    first->onContentChanged();
    pump(30);
    EXPECT_EQ(recorder.count("content"), 0u);
    second->onContentChanged();
    pump(30);
    // Exactly one: a clip listened to twice would report twice.
    EXPECT_EQ(recorder.count("content"), 1u);
    EXPECT_EQ(editor->getContentLength(), 2000);
}

TEST_F(ClipEditorTest, TheContextMenuAndTheViewSettingsAreTold)
{
    show(1, 1000);
    editor->showContextMenu({12, 34});
    // Both arguments are null here, and the view notice still goes out.
    editor->onApply(nullptr, nullptr);
    EXPECT_EQ(recorder.count("menu 12 34"), 1u);
    EXPECT_EQ(recorder.events.back(), "view");
}
} // namespace

namespace
{
// Toggling a channel while the chain plays changes what is heard at once.
TEST_F(ClipEditorTest, APlayingChainFollowsTheChannelSelection)
{
    auto clip = show(2, 8000, 8000.0);
    editor->setSelection(Selection::fromTimeRange(0, 8000));
    // The chain is stored in the editor before the selection changes, so the change meets an
    // existing chain, as it would during playback.
    editor->playbackReader = editor->createAudioPlaybackReader(BaseEditor::PlayFromCursor, nullptr, true, 0);
    Selection right = Selection::fromTimeRange(0, 8000);
    right.setChannelSelection(ChannelSelection({false, true}));
    editor->setSelection(right);
    // What the read-ahead holds stays whole: the engine switches channels
    // where it plays them (heard on the engine in the JACK tests), so a new
    // choice needs no new read.
    editor->playbackReader->setPosition(4000);
    audio::Signal32 block(2, 500);
    ASSERT_EQ(editor->playbackReader->read(block), 500);
    const audio::Signal32 expected = cliptest::readClip(*clip, 4000, 500);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 500; ++k)
            ASSERT_EQ(block.getReadPointer(c)[k], expected.getReadPointer(c)[k]) << c << " " << k;
    // Only channel 1 is selected, so its bit is set and that of channel 0 is cleared, while the
    // samples read above hold both channels.
    EXPECT_EQ(editor->getPlaybackChannelMask() & 3u, 2u);
    editor->playbackReader.reset();
}
} // namespace

namespace
{
TEST_F(ClipEditorTest, RetrievingTheVisibleTimeRangeChangesOnlyTheFrequencyRange)
{
    show(1, 441000);
    editor->setViewTimeRange({1000, 9000});
    recorder.events.clear();
    editor->retrievePreviousView();
    EXPECT_TRUE(recorder.events.empty()) << "an empty history tells nothing";

    auto& s = editor->getSpectrogramVisualizer();
    s.setProperty(audio::SpectrogramVisualizer::FrequencyScaleId, FrequencyScale::Linear, true);
    s.setVerticalRange({500.0f, 1500.0f});
    // The entry has the same time range as the view that is showing. Only the frequencies, 500 to
    // 1500 against 3000 to 6000, will differ when it is retrieved.
    editor->storeViewToHistory({1000, 9000});
    s.setVerticalRange({3000.0f, 6000.0f});
    recorder.events.clear();
    editor->retrievePreviousView();
    EXPECT_EQ(editor->getViewRange(), (BaseViewRange::TimeRange(1000, 9000)));
    EXPECT_EQ(s.getVerticalRange(), (types::Range<float>(500.0f, 1500.0f)));
    // The time range did not move, so no view notice is sent, although the visible frequencies
    // changed.
    EXPECT_EQ(recorder.count("view"), 0u);
    ASSERT_TRUE(editor->getViewHistory().hasNext());
    // The view being left goes onto the forward stack with the frequencies it showed, so a step
    // forward can bring them back.
    EXPECT_EQ(editor->getViewHistory().getNext().back().lowFrequency, 3000.0f);
}
} // namespace

namespace
{
TEST_F(ClipEditorTest, TheTimeOffsetIsTheClipsProperty10)
{
    auto clip = show(1, 1000);
    EXPECT_EQ(editor->getTimeOffset(), 0);
    clip->setProperty(10, static_cast<long long>(4410), false);
    EXPECT_EQ(editor->getTimeOffset(), 4410);
    // Where int64_t is long, as on 64-bit Linux, it is a different type from long long even at the
    // same size. The offset has to be read from either one.
    clip->setProperty(10, int64_t(-7), false);
    EXPECT_EQ(editor->getTimeOffset(), -7);
    // Text is not parsed: "12" gives 0 and not 12.
    clip->setProperty(10, std::string("12"), false);
    EXPECT_EQ(editor->getTimeOffset(), 0) << "not a position";
    EXPECT_EQ(editor->getAnchorSupport(), clip.get());
    EXPECT_EQ(editor->getChangeManager(), clip.get());
}
} // namespace

namespace
{
// Each cursor drawing is a picture with something in it.
TEST(ClipEditorCursors, EveryDrawingParsesAndDrawsItsShape)
{
    for (const char* svg : {velk::clipeditorcursors::moveCursor, velk::clipeditorcursors::copyCursor,
                            velk::clipeditorcursors::pencilCursor, velk::clipeditorcursors::illegalCursor})
    {
        auto drawable = juce::Drawable::createFromImageData(svg, std::strlen(svg));
        // The factory returns null for data it cannot read, so the test has to stop here before
        // drawing.
        ASSERT_NE(drawable, nullptr) << svg;
        // The last argument clears the image to transparent, so the opaque pixels counted below
        // come from the drawing.
        juce::Image image(juce::Image::ARGB, 24, 24, true);
        {
            // The inner scope ends the Graphics object before the pixels are read, so the drawing
            // is complete by then.
            juce::Graphics g(image);
            drawable->drawWithin(g, {0.0f, 0.0f, 24.0f, 24.0f}, juce::RectanglePlacement::centred, 1.0f);
        }
        int opaque = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                opaque += image.getPixelAt(x, y).getAlpha() > 128 ? 1 : 0;
        // Of 24 * 24 = 576 pixels, more than 30 and fewer than 476 must be opaque. That rules out
        // both an empty picture and a filled square. Faint edge pixels with an alpha of 128 or
        // less are not counted.
        EXPECT_GT(opaque, 30) << svg;
        EXPECT_LT(opaque, 24 * 24 - 100) << svg;
    }
}
} // namespace
