// The editor view base over a real clip document: view validation and
// geometry, zoom and wheel, the cursor, the selection, the content length
// and the listeners.
#include "document/tests/support/ClipTestSupport.h"
#include "multitrack/views/base/BaseEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using namespace velk;
using Range = BaseViewRange::TimeRange;

class ClipEditor : public BaseEditor
{
public:
    explicit ClipEditor(std::shared_ptr<audio::AudioClip> c, audio::AudioIO* io = nullptr) : BaseEditor(io), clip(std::move(c))
    {
        setContentLength(clip->getLength());
    }
    juce::Image getOverviewVisualization(int width, int height) override
    {
        return juce::Image(juce::Image::SingleChannel, std::max(width, 1), std::max(height, 1), true);
    }
    std::shared_ptr<audio::BaseAudioReader> createAudioPlaybackReader(PlaybackMode, std::shared_ptr<audio::BaseAudioProcessor>,
                                                                      bool, long long start) override
    {
        auto reader = clip->createAudioReader(0);
        reader->setPosition(start);
        return reader;
    }
    void zoomVertically(float factor) override { verticalZooms.push_back(factor); }
    int probeUIState(const juce::Point<int>&, const juce::ModifierKeys&) override { return NoGesture; }
    void onBeginSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
    void onUpdateSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
    void onEndSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
    AnchorSupport* getAnchorSupport() override { return clip.get(); }
    ChangeManager* getChangeManager() override { return clip.get(); }
    audio::AudioFormat getAudioFormat() override { return clip->getAudioFormat(); }
    std::shared_ptr<audio::AudioClip> clip;
    std::vector<float> verticalZooms;
};

struct Log : BaseEditor::Listener
{
    void viewChanged(BaseEditor* e) override { views.push_back(e->getViewRange()); }
    void selectionChanged(BaseEditor*) override { ++selections; }
    void cursorPositionChanged(BaseEditor* e) override { cursors.push_back(e->getCursorPosition()); }
    std::vector<Range> views;
    int selections = 0;
    std::vector<long long> cursors;
};

std::shared_ptr<audio::AudioClip> clipOf(int length)
{
    return cliptest::makeClip(cliptest::testSignal(2, length), 48000.0);
}

TEST(BaseEditor, CandidateRangesAreWidenedAndMovedIntoTheContent)
{
    ClipEditor editor(clipOf(1000));
    struct Case
    {
        Range in, out;
    };
    for (const Case& c : {Case{{10, 12}, {9, 13}}, Case{{10, 10}, {8, 12}}, Case{{900, 1100}, {800, 1000}},
                          Case{{-50, 150}, {0, 200}}, Case{{-50, 2000}, {0, 1000}}, Case{{100, 300}, {100, 300}},
                          Case{{-3, -1}, {0, 4}}})
        EXPECT_EQ(editor.validateTimeRange(c.in), c.out) << c.in.start << " " << c.in.end;
}

TEST(BaseEditor, ViewGeometryAndListenersToldOnlyOnChange)
{
    ClipEditor editor(clipOf(48000));
    Log log;
    editor.addListener(&log);
    editor.addListener(&log); // once only
    editor.setViewBounds({10, 0, 800, 100});
    editor.setViewTimeRange({0, 48000});
    EXPECT_TRUE(log.views.empty()) << "already the view";
    editor.setViewTimeRange({1000, 1800});
    ASSERT_EQ(log.views.size(), 1u);
    EXPECT_EQ(log.views[0], Range(1000, 1800));
    // 800 samples over 800 pixels from x 10; halves round away from zero.
    EXPECT_EQ(editor.toTimePosition(10), 1000);
    EXPECT_EQ(editor.toTimePosition(410), 1400);
    EXPECT_EQ(editor.toTimePosition(0), 990);
    EXPECT_EQ(editor.toPixelPosition(1400), 410);
    EXPECT_EQ(editor.toPixelPosition(999), 9);
    editor.setViewTimeRange({1000, 1003}); // 4 samples around the centre
    EXPECT_EQ(editor.getViewRange(), Range(999, 1003));
    editor.setViewBounds({10, 0, 0, 100});
    EXPECT_EQ(editor.toTimePosition(500), 999);
    editor.removeListener(&log);
    editor.setViewTimeRange({0, 100});
    EXPECT_EQ(log.views.size(), 2u);
}

TEST(BaseEditor, ZoomAboutAPositionAndWheel)
{
    ClipEditor editor(clipOf(100000));
    editor.setViewBounds({0, 0, 1000, 100});
    editor.setViewTimeRange({10000, 20000});
    editor.zoomHorizontally(12500, 0.5f); // the position keeps its pixel
    EXPECT_EQ(editor.getViewRange(), Range(11250, 16250));
    editor.zoomHorizontally(50000, 2.0f); // outside: the new centre
    EXPECT_EQ(editor.getViewRange(), Range(45000, 55000));

    const auto now = juce::Time::getCurrentTime();
    auto event = [&](juce::ModifierKeys mods) {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {100.0f, 10.0f}, mods, 0, 0, 0, 0, 0,
                                &editor, &editor, now, {100.0f, 10.0f}, now, 1, false);
    };
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 1.0f;
    editor.mouseWheelMove(event(juce::ModifierKeys::shiftModifier), wheel); // 10 % of the width later
    EXPECT_EQ(editor.getViewRange(), Range(46000, 56000));
    editor.setCursorPosition(51000, false, false);
    wheel.deltaY = 1.0f / 3.0f; // zoom in twice about the cursor
    editor.mouseWheelMove(event({}), wheel);
    EXPECT_EQ(editor.getViewRange(), Range(48500, 53500));
    editor.mouseWheelMove(event(juce::ModifierKeys::ctrlModifier), wheel);
    ASSERT_EQ(editor.verticalZooms.size(), 1u);
    EXPECT_FLOAT_EQ(editor.verticalZooms[0], 0.5f);
    EXPECT_EQ(editor.getViewRange(), Range(48500, 53500));
}

TEST(BaseEditor, CursorIsClampedFollowedByTheViewAndAnnounced)
{
    ClipEditor editor(clipOf(10000));
    editor.setViewBounds({0, 0, 100, 20});
    editor.setViewTimeRange({0, 1000});
    Log log;
    editor.addListener(&log);
    editor.setCursorPosition(500, true, true);
    editor.setCursorPosition(500, true, true); // unchanged: not told again
    editor.setCursorPosition(20000, true, true);
    EXPECT_EQ(editor.getCursorPosition(), 10000);
    EXPECT_EQ(editor.getViewRange(), Range(9000, 10000));
    editor.setCursorPosition(-5, true, false);
    EXPECT_EQ(editor.getCursorPosition(), 0);
    EXPECT_EQ(editor.getViewRange(), Range(0, 1000));
    EXPECT_EQ(log.cursors, (std::vector<long long>{500, 10000}));

    editor.setSelection(Selection::fromTimeRange(100, 200));
    EXPECT_EQ(log.selections, 1);
    EXPECT_EQ(editor.getSelection().timeRange, types::Range<long long>(100, 200));
}

TEST(BaseEditor, ContentLengthBoundsTheViewAndTheReaderPlaysTheClip)
{
    auto clip = clipOf(5000);
    ClipEditor editor(clip);
    EXPECT_EQ(editor.getViewRange(), Range(0, 5000));
    editor.setViewTimeRange({3000, 5000});
    Log log;
    editor.addListener(&log);
    editor.setContentLength(4000);
    EXPECT_EQ(editor.getViewRange(), Range(2000, 4000));
    EXPECT_EQ(log.views.size(), 1u);

    auto reader = editor.createAudioPlaybackReader(BaseEditor::PlayAll, nullptr, true, 1234);
    audio::Signal32 block(2, 16);
    reader->read(block);
    const audio::Signal32 expected = cliptest::readClip(*clip, 1234, 16);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(block.getReadPointer(c)[k], expected.getReadPointer(c)[k]);
}

// A listener that removes itself while being told does not disturb the
// others.
TEST(BaseEditor, ListenerRemovedDuringANotification)
{
    ClipEditor editor(clipOf(1000));
    struct Leaving : BaseEditor::Listener
    {
        void cursorPositionChanged(BaseEditor* e) override
        {
            ++calls;
            e->removeListener(this);
        }
        int calls = 0;
    } leaving;
    Log log;
    editor.addListener(&leaving);
    editor.addListener(&log);
    editor.setCursorPosition(10, false, true);
    editor.setCursorPosition(20, false, true);
    EXPECT_EQ(leaving.calls, 1);
    EXPECT_EQ(log.cursors, (std::vector<long long>{10, 20}));
}
} // namespace

// The engine follows the cursor without a device: position and play start,
// the loop start when looping and the cursor lies outside the loop, and the
// output analysers' time stamps.
// Following a play position: the view moves by the scroll mode, the cursor
// always goes to the position (unclamped), and a shift that validation turns
// back to the view's start leaves the view alone.
TEST(BaseEditor, PlaybackScrollingMovesTheViewByTheModeAndAlwaysTheCursor)
{
    struct Case
    {
        BaseEditor::PlaybackScrollMode mode;
        Range view;
        long long position;
        Range expected;
    };
    const Case cases[] = {
        { BaseEditor::PageJump, { 1000, 2000 }, 2500, { 2500, 3500 } },
        { BaseEditor::PageJump, { 1000, 2000 }, 500, { 500, 1500 } },
        { BaseEditor::PageJump, { 1000, 2000 }, 2000, { 1000, 2000 } },
        { BaseEditor::KeepCursorAtEnd, { 1000, 2000 }, 2100, { 1100, 2100 } },
        { BaseEditor::KeepCursorAtEnd, { 1000, 2000 }, 900, { 900, 1900 } },
        { BaseEditor::KeepCursorAtEnd, { 1000, 2000 }, 1999, { 1000, 2000 } },
        { BaseEditor::KeepCursorInMiddle, { 1000, 2000 }, 1400, { 1000, 2000 } },
        { BaseEditor::KeepCursorInMiddle, { 1000, 2000 }, 1500, { 1000, 2000 } },
        { BaseEditor::KeepCursorInMiddle, { 1000, 2000 }, 1600, { 1100, 2100 } },
        { BaseEditor::KeepCursorInMiddle, { 1000, 2000 }, 900, { 400, 1400 } },
        { BaseEditor::KeepCursorInMiddle, { 1001, 2000 }, 1501, { 1002, 2001 } }, // the middle rounds down
        { BaseEditor::NoScrolling, { 1000, 2000 }, 5000, { 1000, 2000 } },
        { BaseEditor::NoScrolling, { 1000, 2000 }, 20000, { 1000, 2000 } },
        { static_cast<BaseEditor::PlaybackScrollMode>(7), { 1000, 2000 }, 5000, { 1000, 2000 } },
        // Past the content's end: the candidate is moved back to the view.
        { BaseEditor::PageJump, { 9000, 10000 }, 10005, { 9000, 10000 } },
        // Near it: the candidate is moved back, but not to the view's start.
        { BaseEditor::PageJump, { 8000, 9000 }, 9500, { 9000, 10000 } },
    };
    for (const Case& c : cases)
    {
        ClipEditor editor(clipOf(10000));
        editor.setViewBounds({ 0, 0, 100, 20 });
        editor.setViewTimeRange(c.view);
        editor.setCursorPosition(c.view.start, false, false);
        editor.playbackScrollMode = c.mode;
        Log log;
        editor.addListener(&log);
        editor.handlePlaybackScrolling(c.position);
        const auto what = "mode " + std::to_string(c.mode) + ", position " + std::to_string(c.position);
        EXPECT_EQ(editor.getViewRange(), c.expected) << what;
        EXPECT_EQ(editor.getCursorPosition(), c.position) << what;
        EXPECT_EQ(log.cursors, std::vector<long long> { c.position }) << what;
        EXPECT_EQ(log.views.size(), c.expected == c.view ? 0u : 1u) << what;
    }
}

TEST(BaseEditorEngine, CursorAndActivationMoveTheEnginesPosition)
{
    struct Stamps : audio::AnalyzerInput
    {
        void setFormat(const audio::AudioFormat&) override {}
        void addAudio(const audio::Signal32&, bool, int64_t) override {}
        void playbackStateChanged(audio::PlaybackState, audio::PlaybackState) override {}
        void timeStampChanged(int64_t position) override { stamps.push_back(position); }
        std::vector<int64_t> stamps;
    } stamps;
    juce::AudioDeviceManager devices;
    audio::AudioIO io(devices, nullptr);
    io.addAnalyzer(audio::AudioIO::AudioSource::Output, &stamps);
    {
        ClipEditor editor(clipOf(10000), &io);
        editor.setViewBounds({0, 0, 100, 20});
        editor.setViewTimeRange({0, 10000});
        editor.setCursorPosition(4000, false, false);
        EXPECT_EQ(io.getPosition(), 4000);
        EXPECT_EQ(io.getPlayStart(), 4000);

        io.setLooping(true);
        io.setPlaybackRange({1000, 2000});
        editor.setCursorPosition(5000, false, false);
        EXPECT_EQ(editor.getCursorPosition(), 5000) << "the cursor keeps the requested position";
        EXPECT_EQ(io.getPosition(), 1000) << "the engine goes to the loop start";
        editor.setCursorPosition(1500, false, false);
        EXPECT_EQ(io.getPosition(), 1500);
        editor.setCursorPosition(2000, false, false); // the loop's end is outside it
        EXPECT_EQ(io.getPosition(), 1000);

        // Another view moved the engine; showing this editor again brings it back.
        io.setPlayPosition(7000, false);
        editor.setCursorPosition(1200, false, false);
        io.setPlayPosition(7000, false);
        editor.editorActivated();
        EXPECT_EQ(io.getPosition(), 1200);
        io.setLooping(false);
        editor.setCursorPosition(6000, false, false);
        io.setPlayPosition(7000, false);
        editor.editorActivated();
        EXPECT_EQ(io.getPosition(), 6000);
        EXPECT_EQ(io.getPlayStart(), 6000);
        EXPECT_EQ(stamps.stamps.back(), 6000);
    }
    io.removeAnalyzer(&stamps);
}

// The engine tells of a stop on its own thread; the editor's reader is
// compared when the message arrives on the message thread (the only thread
// that writes it): a stop of a reader this editor has replaced meanwhile
// does not move the cursor of the new playback, and the cursor goes to the
// engine's position of the notification, not of the delivery.
TEST(BaseEditorEngine, StopNotificationsAreJudgedOnTheMessageThread)
{
    juce::AudioDeviceManager devices;
    audio::AudioIO io(devices, nullptr);
    ClipEditor editor(clipOf(10000), &io);
    const auto first = editor.createAudioPlaybackReader(BaseEditor::PlayAll, nullptr, true, 0);
    const auto second = editor.createAudioPlaybackReader(BaseEditor::PlayAll, nullptr, true, 0);
    const auto deliver = [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(50); };

    editor.playbackReader = first;
    io.setPlayPosition(777, false);
    std::thread([&] { editor.playbackStateChanged(first, audio::PlaybackState::Stopped); }).join();
    io.setPlayPosition(900, false);
    deliver();
    EXPECT_EQ(editor.getCursorPosition(), 777);

    io.setPlayPosition(3000, false);
    std::thread([&] { editor.playbackStateChanged(first, audio::PlaybackState::Stopped); }).join();
    editor.playbackReader = second; // a new playback started before the message came
    deliver();
    EXPECT_EQ(editor.getCursorPosition(), 777);

    std::thread([&] { editor.playbackStateChanged(second, audio::PlaybackState::Playing); }).join();
    deliver();
    EXPECT_EQ(editor.getCursorPosition(), 777) << "only stops move the cursor";
    editor.playbackReader.reset();
}
