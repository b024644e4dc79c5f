// The editor view widgets on the software renderer, each beside the nearest
// JUCE equivalent in the same run: the time ruler over one hour in each time
// format beside drawing the same label texts with drawText alone, the
// overview bar beside drawImage of the same overview image (and the area a
// cursor move repaints), and the message thread's work per scrub drag step.
#include "document/ScrubAudioReader.h"
#include "document/tests/support/ClipTestSupport.h"
#include "multitrack/views/base/BaseEditor.h"
#include "ui/themes/DarkTheme.h"
#include "ui/widgets/OverviewScrollBar.h"
#include "ui/widgets/TimeRuler.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
using namespace velk;

// 172,800,000 frames at 48 kHz. Fractions of it are times: hour / 3 is 20 minutes, hour / 4 is 15.
constexpr long long hour = 3600LL * 48000;

void juceOnce()
{
    // Function statics are set up once and in this order, so JUCE is running when the theme is
    // made. Both are held by plain pointers and stay up until the process ends; later calls cost
    // only a check.
    [[maybe_unused]] static auto* instance = new juce::ScopedJuceInitialiser_GUI();
    [[maybe_unused]] static auto* theme = [] {
        auto* t = new DarkTheme(localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(t);
        return t;
    }();
}

// An hour-long document without audio: a cached overview mask.
class HourEditor : public BaseEditor
{
public:
    HourEditor() : BaseEditor(nullptr)
    {
        setContentLength(hour);
        setViewBounds({0, 0, 1600, 100});
        // Cleared on creation, as the loop below writes only the covered pixels.
        overview = juce::Image(juce::Image::SingleChannel, 1600, 48, true);
        juce::Image::BitmapData pixels(overview, juce::Image::BitmapData::writeOnly);
        for (int x = 0; x < 1600; ++x)
        {
            // A made-up waveform around row 24. The height h runs from 1 to at most 21, so the
            // rows stay within 3 to 44 of the 48. At x = 0 the sine is 0 and h is 1, which fills
            // rows 23 and 24.
            const int h = int(20.0 * std::abs(std::sin(x * 0.013)) * (0.5 + 0.5 * std::sin(x * 0.0021))) + 1;
            for (int y = 24 - h; y < 24 + h; ++y)
                *pixels.getPixelPointer(x, y) = 0xff;
        }
    }
    // Hands out the ready image whatever size is asked for, so the bar's timing holds no work of
    // computing an overview.
    juce::Image getOverviewVisualization(int, int) override { return overview; }
    std::shared_ptr<audio::BaseAudioReader> createAudioPlaybackReader(PlaybackMode, std::shared_ptr<audio::BaseAudioProcessor>,
                                                                      bool, long long) override
    {
        return nullptr;
    }
    int probeUIState(const juce::Point<int>&, const juce::ModifierKeys&) override { return NoGesture; }
    void onBeginSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
    void onUpdateSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
    void onEndSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
    AnchorSupport* getAnchorSupport() override { return nullptr; }
    ChangeManager* getChangeManager() override { return nullptr; }
    audio::AudioFormat getAudioFormat() override { return {}; }
    juce::Image overview;
};

// Counts what a component asks to repaint.
class RepaintCounter : public juce::CachedComponentImage
{
public:
    // Put in as a component's cached image, it is told of each repaint request. It keeps a
    // reference, so the component has to outlive it.
    explicit RepaintCounter(juce::Component& c) : component(c) {}
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        pixels += component.getWidth() * component.getHeight();
        // True lets JUCE carry the repaint on to the window as it would without a cached image.
        return true;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        // Only the part inside the component counts: on a bar 1600 x 48, an area 20 wide starting
        // at x = 1590 adds 10 x 48 = 480 pixels. Requests aren't merged, so overlapping areas
        // count twice.
        pixels += area.getIntersection(component.getLocalBounds()).getWidth()
                  * area.getIntersection(component.getLocalBounds()).getHeight();
        return true;
    }
    void releaseResources() override {}
    juce::Component& component;
    long long pixels = 0;
};

// Gives the ruler benchmark and its drawText peer the same size, view and format, so that both
// deal with the same labels.
struct RulerScene
{
    explicit RulerScene(int mode)
    {
        juceOnce();
        editor.setViewTimeRange({0, hour});
        editor.setCursorPosition(hour / 3, false, false);
        // From 12 to 15 minutes. With the hour across 1600 pixels, a pixel is 2.25 seconds: the
        // selection covers x = 320 to 400 and the cursor stands near 533.
        editor.setSelection(Selection::fromTimeRange(hour / 5, hour / 4));
        ruler.setSize(1600, 40);
        ruler.attachEditor(&editor);
        ruler.allowSelection = true;
        ruler.timeFormat.timeMode = TimeMode(mode);
    }
    // Detaches while both members are still alive; after that the ruler goes before the editor, as
    // it is declared later.
    ~RulerScene() { ruler.attachEditor(nullptr); }
    HourEditor editor;
    TimeRuler ruler;
};

void BM_RulerRepaint(benchmark::State& state)
{
    RulerScene scene(int(state.range(0)));
    juce::Image image(juce::Image::ARGB, 1600, 40, true);
    for (auto _ : state)
    {
        // Keeps one pass from drawing over the last. The peer clears the same image too, so this
        // cost is on both sides.
        image.clear(image.getBounds());
        juce::Graphics g(image);
        scene.ruler.paintEntireComponent(g, true);
    }
    state.counters["labels"] = double(scene.ruler.layoutTicks().size());
}
// Twelve runs, one for each format number from 0 to 11. The peer below needs the same range, or a
// format would have nothing to stand beside.
BENCHMARK(BM_RulerRepaint)->DenseRange(0, 11)->Unit(benchmark::kMicrosecond);

// The same labels, fonts and boxes, drawn with drawText alone.
void BM_RulerLabelsDrawText(benchmark::State& state)
{
    RulerScene scene(int(state.range(0)));
    // Laid out once, ahead of the loop, so finding the ticks isn't part of the peer's time, while
    // the ruler's repaint carries whatever layout it does.
    const auto ticks = scene.ruler.layoutTicks();
    juce::Image image(juce::Image::ARGB, 1600, 40, true);
    const juce::Font font(12.0f);
    for (auto _ : state)
    {
        image.clear(image.getBounds());
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.setFont(font);
        // Each box starts 4 pixels right of its tick, whose position is cut to a whole pixel: a
        // tick at 100.7 puts its text at 104.
        for (const auto& t : ticks)
            g.drawText(t.label, juce::Rectangle<int>(int(t.x) + 4, 24, t.labelWidth, 12), juce::Justification::topLeft);
    }
}
BENCHMARK(BM_RulerLabelsDrawText)->DenseRange(0, 11)->Unit(benchmark::kMicrosecond);

void BM_OverviewRepaint(benchmark::State& state)
{
    juceOnce();
    HourEditor editor;
    // The view runs from 15 to 30 minutes and the cursor stands at 20, inside it.
    editor.setViewTimeRange({hour / 4, hour / 2});
    editor.setCursorPosition(hour / 3, false, false);
    OverviewScrollBar bar;
    bar.setSize(1600, 48);
    bar.attachEditor(&editor);
    juce::Image image(juce::Image::ARGB, 1600, 48, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        bar.paintEntireComponent(g, true);
    }
    bar.attachEditor(nullptr);
}
BENCHMARK(BM_OverviewRepaint)->Unit(benchmark::kMicrosecond);

void BM_OverviewDrawImage(benchmark::State& state)
{
    juceOnce();
    // Made only for its overview image; no bar is attached.
    HourEditor editor;
    juce::Image image(juce::Image::ARGB, 1600, 48, true);
    for (auto _ : state)
    {
        juce::Graphics g(image);
        g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
        g.setColour(juce::Colours::white.withAlpha(0.5f));
        // The final true uses the image as a mask filled with the current colour, here
        // half-transparent white. Source and target are both 1600 x 48, so nothing is scaled.
        g.drawImage(editor.overview, 0, 0, 1600, 48, 0, 0, 1600, 48, true);
    }
}
BENCHMARK(BM_OverviewDrawImage)->Unit(benchmark::kMicrosecond);

// Pixels a cursor move asks to repaint, against the whole bar.
void BM_OverviewCursorMoveRepaintArea(benchmark::State& state)
{
    juceOnce();
    HourEditor editor;
    editor.setViewTimeRange({hour / 4, hour / 2});
    OverviewScrollBar bar;
    bar.setSize(1600, 48);
    bar.setVisible(true);
    bar.attachEditor(&editor);
    juce::Image image(juce::Image::ARGB, 1600, 48, true);
    {
        // One full paint before counting starts, so the bar has been drawn once when the first
        // cursor move comes.
        juce::Graphics g(image);
        bar.paintEntireComponent(g, true);
    }
    // The bar takes ownership of the counter in the next line, so the pointer is good only until
    // the cached image is set back to null; the count has to be read before that.
    auto* counter = new RepaintCounter(bar);
    bar.setCachedComponentImage(counter);
    counter->pixels = 0; // setting it repaints everything once
    long long moves = 0, p = hour / 3;
    for (auto _ : state)
    {
        // Seven seconds a move, about 3.1 pixels of a 1600-pixel hour, so the cursor lands on
        // another pixel column each time. The position wraps at the hour: the first move goes to
        // 20:07.
        p += 48000 * 7;
        editor.setCursorPosition(p % hour, false, true);
        ++moves;
    }
    // The max guards the division when no move was made. The next counter, 76,800 pixels, is the
    // whole bar for comparison.
    state.counters["pixelsPerMove"] = double(counter->pixels) / double(std::max(moves, 1LL));
    state.counters["barPixels"] = 1600.0 * 48.0;
    bar.setCachedComponentImage(nullptr);
    bar.attachEditor(nullptr);
}
BENCHMARK(BM_OverviewCursorMoveRepaintArea)->Unit(benchmark::kMicrosecond);

// One drag step of a scrub on the message thread: the cursor moved through
// the editor (listeners, repaints, the engine's play position) and the scrub
// reader analysing the audio around the new position. A 120 Hz pointer
// leaves 8.3 ms per step. The engine has no device here: its callback never
// takes part in a drag step.
void BM_ScrubDragStep(benchmark::State& state)
{
    juceOnce();
    // 480,000 frames at 48 kHz are ten seconds of audio.
    auto clip = cliptest::makeClip(cliptest::testSignal(2, 480000), 48000.0);
    juce::AudioDeviceManager devices;
    audio::AudioIO engine(devices, nullptr);
    // Unlike HourEditor, this one has a real clip and an engine behind it, so a drag step reaches
    // both.
    struct ClipEditor : BaseEditor
    {
        ClipEditor(std::shared_ptr<audio::AudioClip> c, audio::AudioIO* io) : BaseEditor(io), clip(std::move(c))
        {
            // Reads the member and not the parameter c, which is empty after the move.
            setContentLength(clip->getLength());
            setViewBounds({0, 0, 1600, 100});
        }
        juce::Image getOverviewVisualization(int, int) override { return {}; }
        std::shared_ptr<audio::BaseAudioReader> createAudioPlaybackReader(PlaybackMode, std::shared_ptr<audio::BaseAudioProcessor>,
                                                                          bool, long long) override
        {
            return clip->createAudioReader(0);
        }
        int probeUIState(const juce::Point<int>&, const juce::ModifierKeys&) override { return NoGesture; }
        void onBeginSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
        void onUpdateSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
        void onEndSelection(const juce::Point<int>&, const juce::ModifierKeys&) override {}
        AnchorSupport* getAnchorSupport() override { return clip.get(); }
        ChangeManager* getChangeManager() override { return clip.get(); }
        audio::AudioFormat getAudioFormat() override { return clip->getAudioFormat(); }
        std::shared_ptr<audio::AudioClip> clip;
    } editor(clip, &engine);
    TimeRuler ruler;
    ruler.setSize(1600, 40);
    ruler.attachEditor(&editor);
    // No mouse press is sent: the reader and the scrubbing flag are set by hand, so the loop times
    // drag steps alone.
    editor.scrubReader = std::make_shared<audio::ScrubAudioReader>(editor.createAudioPlaybackReader(BaseEditor::PlayAll, nullptr, true, 0));
    editor.scrubReader->setPosition(0);
    ruler.scrubbing = true;
    // Taken once and used for every event, which keeps reading the clock out of the measured step.
    const auto now = juce::Time::getCurrentTime();
    int x = 0;
    for (auto _ : state)
    {
        // One pixel to the right per step, and back to 0 after 1599, so one step in 1600 is a long
        // jump to the left.
        x = (x + 1) % 1600;
        ruler.mouseDrag(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {float(x), 30.0f},
                                         juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0, 0, 0, 0, 0,
                                         &ruler, &ruler, now, {0.0f, 30.0f}, now, 1, true));
    }
    ruler.scrubbing = false;
    // Shows where the drags have left the engine's play position.
    state.counters["enginePosition"] = double(engine.getPosition());
    // The scrub ends first and the reader goes next, before the ruler lets go of the editor.
    editor.scrubReader.reset();
    ruler.attachEditor(nullptr);
}
// In microseconds, the 8.3 ms that a step may take read as 8,300.
BENCHMARK(BM_ScrubDragStep)->Unit(benchmark::kMicrosecond);
} // namespace

namespace
{
// The names stand without the format number that the ruler's runs carry. The cursor-move and scrub
// benchmarks have no entry, as nothing here is run as their peer.
const velk::bench::PeerReport peers({
    {"time ruler repaint (each format) vs drawText of its labels", "BM_RulerRepaint", "BM_RulerLabelsDrawText",
     "juce::Graphics::drawText of the same label texts, software renderer"},
    {"overview bar repaint vs drawImage of its image", "BM_OverviewRepaint", "BM_OverviewDrawImage",
     "juce::Graphics::drawImage of the same overview image"},
});
} // namespace
