/*
 * Draws a labelled time scale and turns mouse gestures on it into cursor moves, scrubbing and
 * selection changes. Painting gets its marks from layoutTicks, which takes the spacing from
 * chooseStep and the length of a time unit from stepTable, so both work from the same format and
 * sample rate. Pressing the mouse settles the gesture in scrubbing and dragMode, dragging carries
 * it out, and releasing finishes it and resets both. A scrub replaces the audio source between
 * startScrub and endScrub, which keep the readers they need in the editor.
 */
#include "ui/widgets/TimeRuler.h"

#include "document/ScrubAudioReader.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
// A step is 10 to the exponent, times the factor, times the format's unit: {1, 6} with a unit of
// one second is 60 seconds.
struct StepEntry
{
    int exponent;
    double factor;
};

// The unit of a format in samples and the steps as multiples of it.
double stepTable(const TimeFormatSettings& f, double rate, std::vector<StepEntry>& entries)
{
    const double bar = double(f.beatsPerBar);
    switch (f.timeMode)
    {
    case hourMinSecMs:
    case minSecMs:
        entries = {{-3, 1}, {-2, 1}, {-1, 1}, {0, 1}, {1, 1}, {1, 6}, {2, 6}, {2, 36}};
        return rate;
    case barBeatTick:
        // With four beats per bar these run from a thousandth of a beat to one beat, then 1, 5,
        // 10, 50, 100, 500, 1000 and 5000 bars.
        entries = {{-3, 1},      {-2, 1},  {-1, 1},      {0, 1},  {0, bar},     {0, 5 * bar},
                   {1, bar},     {1, 5 * bar}, {2, bar}, {2, 5 * bar}, {3, bar}, {3, 5 * bar}};
        return rate * 60.0 / f.beatsPerMinute;
    case smpte23_976:
    case smpte24:
        // Counted in frames: at 24 per second, {0, 24} is a second, {1, 144} a minute and {2, 864}
        // an hour.
        entries = {{0, 1}, {0, 6}, {0, 24}, {1, 24}, {1, 144}, {2, 144}, {2, 864}};
        return f.timeMode == smpte24 ? rate / 24.0 : rate * 1.001 / 24.0;
    case smpte25:
        entries = {{0, 1}, {0, 5}, {0, 25}, {1, 25}, {1, 150}, {2, 150}, {2, 900}};
        return rate / 25.0;
    case smpte29_97:
    case smpte29_97Drop:
    case smpte30:
        entries = {{0, 1}, {0, 5}, {0, 30}, {1, 30}, {1, 180}, {2, 180}, {2, 1080}};
        return f.timeMode == smpte30 ? rate / 30.0 : rate * 1.001 / 30.0;
    default:
        entries = {{0, 1}};
        return 1.0;
    }
}

bool finitePositive(double v)
{
    return std::isfinite(v) && v > 0.0;
}

long long roundHalfAway(double v)
{
    return std::llround(v);
}

// The triangle pointing right from its tip at the origin's left, at (x, y).
juce::Path handle(float x, float y, bool pointingRight)
{
    juce::Path p;
    p.addTriangle(0.0f, -8.0f, 8.0f, 0.0f, 0.0f, 8.0f);
    if (!pointingRight)
        p.applyTransform(juce::AffineTransform::rotation(juce::MathConstants<float>::pi));
    p.applyTransform(juce::AffineTransform::translation(x, y));
    return p;
}
} // namespace

TimeRuler::TimeRuler() = default;

TimeRuler::~TimeRuler()
{
    if (editor != nullptr)
        editor->removeListener(this);
}

void TimeRuler::attachEditor(BaseEditor* newEditor)
{
    if (editor != nullptr && editor != newEditor)
        editor->removeListener(this);
    editor = newEditor;
    if (editor != nullptr)
    {
        editor->addListener(this);
        // Copied at once, so the ruler shows the new editor's range without waiting for the next
        // viewChanged. Detaching keeps the last range.
        viewRange = editor->getViewRange();
    }
    repaint();
}

void TimeRuler::viewChanged(BaseEditor* e)
{
    viewRange = e->getViewRange();
    repaint();
}

void TimeRuler::selectionChanged(BaseEditor*)
{
    repaint();
}

void TimeRuler::cursorPositionChanged(BaseEditor*)
{
    repaint();
}

int TimeRuler::selectionHitTest(juce::Point<int> point) const
{
    if (!allowSelection || editor == nullptr || point.y > 15)
        return 0;
    // Without a time selection there are no edges to grab.
    if (!editor->getSelection().hasTimeRange)
        return 1;
    const auto& range = editor->getSelection().timeRange;
    // The start is tested first, so it wins where both edges are within reach: with edges at 100
    // and 104, a press at 103 takes the start.
    if (std::abs(point.x - editor->toPixelPosition(range.start)) < 8)
        return 2;
    if (std::abs(point.x - editor->toPixelPosition(range.end)) < 8)
        return 3;
    return 1;
}

bool TimeRuler::isOnCursorHandle(juce::Point<int> point) const
{
    return editor != nullptr && std::abs(point.x - editor->toPixelPosition(editor->getCursorPosition())) < 8
           && point.y >= getHeight() - 16;
}

bool TimeRuler::chooseStep(double viewLength, int width, double& step, int& subdivisions) const
{
    // The negated comparison also refuses a length that is not a number.
    if (!(viewLength > 0.0) || width <= 0 || !finitePositive(sampleRate))
        return false;
    std::vector<StepEntry> entries;
    const double unit = stepTable(timeFormat, sampleRate, entries);
    if (!finitePositive(unit))
        return false;
    double previous = 0.0;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        step = std::pow(10.0, entries[i].exponent) * entries[i].factor * unit;
        if (!finitePositive(step))
            return false;
        // Minor ticks fall where the next finer step would put its labels: a minute after a step
        // of 10 seconds gets 6 parts. The first entry has no finer neighbour and gets 10.
        subdivisions = i == 0 ? 10 : int(std::lround(step / previous));
        previous = step;
        // The first step at least 80 pixels wide wins. For 480000 samples on 800 pixels at a rate
        // of 48000, a tenth of a second is 8 pixels and a second exactly 80, so the step is 48000
        // samples.
        if (double(width) * step / viewLength >= 80.0)
            return true;
    }
    subdivisions = 10;
    while (double(width) * step / viewLength < 80.0)
    {
        // Past the end of the table the step grows tenfold. The lower limit of 1 sample lets a
        // tiny step catch up quickly.
        step = std::max(step * 10.0, 1.0);
        if (!std::isfinite(step))
            return false;
    }
    return true;
}

std::vector<TimeRuler::Tick> TimeRuler::layoutTicks() const
{
    std::vector<Tick> ticks;
    const int width = getWidth();
    const double start = double(viewRange.start), end = double(viewRange.end);
    const double length = end - start;
    double step = 0.0;
    int subdivisions = 10;
    if (viewRange.end < 1 || !chooseStep(length, width, step, subdivisions))
        return ticks;
    std::vector<StepEntry> entries;
    const double unit = stepTable(timeFormat, sampleRate, entries);
    const bool dropFrame = timeFormat.timeMode == smpte29_97Drop;
    const double offset = editor != nullptr ? double(editor->getTimeOffset()) : 0.0;
    // Rounding down starts at or before the left edge, so a label that begins outside the view
    // still shows its visible part. In drop-frame mode steps count label numbers, which run ahead
    // of real frames by roughly 1.001; starting two steps earlier covers the inexact factor.
    const double first = dropFrame ? std::floor(start * 1.001 / step) - 2.0 : std::floor(start / step);
    const float spacing = float(double(width) * step / (length * double(subdivisions)));

    bool anyDrawn = false;
    double lastDrawn = 0.0;
    // The chosen step keeps labels 80 pixels apart, so a walk is short; the
    // bound only guards against arithmetic that never reaches the end.
    const int maximumTicks = width / 40 + 64;
    for (int i = 0; i < maximumTicks; ++i)
    {
        const double t = (first + double(i)) * step;
        double position = t;
        if (dropFrame)
        {
            // Turns label number n into a real frame by taking off two numbers per minute except
            // each tenth: 1802, written 00:01:00;02, becomes 1802 - 2 = 1800, and 18000 becomes
            // 18000 - 18 = 17982. Numbers 1800 and 1802 thus share frame 1800, and the check
            // against lastDrawn drops the second tick.
            const long long n = roundHalfAway(t / unit);
            position = double(n + 2 * ((n - 2) / 18000) - 2 * ((n - 2) / 1800)) * unit;
        }
        const float x = float(double(width) * (position - start) / length + 1.0);
        if (!(anyDrawn && lastDrawn >= position))
        {
            Tick tick;
            tick.position = position;
            tick.x = x;
            // Rounded up because the SMPTE text truncates to whole frames. At 48000 Hz and 29.97
            // frames per second, frame 1 starts at sample 1601.6: 1602 reads as frame 1, while
            // 1601 would read as frame 0.
            tick.label = TimeString::format(int64_t(std::ceil(position + offset)), sampleRate, timeFormat, false);
            tick.labelWidth = int(float(subdivisions) * spacing);
            tick.subdivisions = subdivisions;
            tick.minorSpacing = spacing;
            ticks.push_back(tick);
            if (x >= 0.0f)
            {
                anyDrawn = true;
                lastDrawn = position;
            }
        }
        if (position >= end)
            break;
    }
    return ticks;
}

void TimeRuler::paint(juce::Graphics& g)
{
    const int width = getWidth(), height = getHeight();
    if (viewRange.end <= viewRange.start || width == 0)
        return;
    g.setColour(findColour(textColourId));
    g.setFont(juce::Font(std::clamp(12.0f * BaseTheme::fontScalingOf(*this), 0.1f, 10000.0f)));
    for (const Tick& tick : layoutTicks())
    {
        g.drawFittedText(tick.label, juce::Rectangle<int>(int(tick.x) + 4, height - 16, tick.labelWidth, 12),
                         juce::Justification::topLeft, 1);
        // 1-pixel lines centred on x, filled as rectangles (cheaper than strokes).
        if (tick.x >= 0.0f)
            g.fillRect(juce::Rectangle<float>(tick.x - 0.5f, float(height - 14), 1.0f, 14.0f));
        for (int j = 1; j < tick.subdivisions; ++j)
        {
            const float xj = tick.x + float(j) * tick.minorSpacing;
            if (xj >= 0.0f && xj <= float(width))
                g.fillRect(juce::Rectangle<float>(xj - 0.5f, float(height - 4), 1.0f, 4.0f));
        }
    }
    if (editor == nullptr)
        return;

    juce::Path pointer;
    // The pointer is outlined with its tip at the origin, then scaled before it is moved. That
    // makes it 16 pixels high with the tip on the bottom edge, matching the height
    // isOnCursorHandle accepts.
    pointer.startNewSubPath(0.0f, 0.0f);
    pointer.lineTo(-0.3f, -0.3f);
    pointer.lineTo(-0.3f, -1.0f);
    pointer.lineTo(0.3f, -1.0f);
    pointer.lineTo(0.3f, -0.3f);
    pointer.closeSubPath();
    pointer.applyTransform(juce::AffineTransform::scale(16.0f).translated(
        float(editor->toPixelPosition(editor->getCursorPosition())), float(height)));
    g.setColour(cursorHandleHovered ? juce::Colour(0xffff0000) : juce::Colour(0xffff0000).withAlpha(juce::uint8(0xb2)));
    g.fillPath(pointer);

    if (allowSelection)
    {
        const auto& selected = editor->getSelection().timeRange;
        const auto& view = editor->getViewRange();
        // Both edges are brought into the view, so a selection wholly outside it collapses to zero
        // width at one side.
        const auto limit = [&view](long long p) { return std::max(view.start, std::min(p, view.end)); };
        const long long a = limit(std::min(selected.start, selected.end));
        const long long b = limit(std::max(selected.start, selected.end));
        const int x1 = editor->toPixelPosition(a), x2 = editor->toPixelPosition(b);
        g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x40)));
        g.fillRect(x1, 0, x2 - x1, 16);
        // Each handle reaches 8 pixels into the band from its edge, so a band no wider than that
        // goes without them.
        if (x2 - x1 > 8)
        {
            g.setColour(findColour(BaseTheme::highlightColourId));
            g.fillPath(handle(float(x1), 8.0f, true));
            g.fillPath(handle(float(x2), 8.0f, false));
        }
    }
}

void TimeRuler::mouseMove(const juce::MouseEvent& e)
{
    const bool hovered = isOnCursorHandle(e.getPosition());
    if (hovered != cursorHandleHovered)
    {
        cursorHandleHovered = hovered;
        repaint();
    }
}

void TimeRuler::mouseExit(const juce::MouseEvent&)
{
    if (editor != nullptr && cursorHandleHovered)
    {
        cursorHandleHovered = false;
        repaint();
    }
}

void TimeRuler::limitPlaybackToContent()
{
    // Uses the editor and its audio device unchecked; the callers test both first.
    editor->getAudioIO()->setPlaybackRange({0, editor->getContentLength()});
}

void TimeRuler::startScrub()
{
    audio::AudioIO* io = editor->getAudioIO();
    // The state has to be read before stopPlayback changes it. Only playback of this editor's own
    // reader is remembered; a null reader tells endScrub not to resume.
    editor->readerBeforeScrub = editor->playbackReader != nullptr && io->getSource() == editor->playbackReader
                                        && io->getPlaybackState() == audio::PlaybackState::Playing
                                    ? editor->playbackReader
                                    : nullptr;
    io->stopPlayback();
    io->disconnectSource();
    if (editor->getContentLength() < 1)
        return;
    const long long cursor = editor->getCursorPosition();
    auto source = editor->createAudioPlaybackReader(BaseEditor::PlayAll, nullptr, true, cursor);
    auto scrub = std::make_shared<audio::ScrubAudioReader>(source);
    editor->scrubReader = scrub;
    // The reader is moved to the cursor before it is connected, so the device is not handed one
    // standing elsewhere.
    scrub->setPosition(cursor);
    limitPlaybackToContent();
    io->connectSource(scrub);
    io->setPlaybackChannelMask(editor->getPlaybackChannelMask());
    editor->setCursorPosition(cursor, true, true);
}

void TimeRuler::endScrub()
{
    audio::AudioIO* io = editor->getAudioIO();
    io->disconnectSource();
    if (auto resume = editor->readerBeforeScrub)
    {
        io->connectSource(resume);
        io->setPlaybackChannelMask(editor->getPlaybackChannelMask());
        const long long cursor = editor->getCursorPosition();
        const auto range = editor->playRange;
        const bool loop = editor->getLoopToggleState();
        // Playback resumes from where the cursor was dropped. With a play range of 48000 to 96000
        // and a drop at 120000, a loop restarts at 48000; without a loop the range widens to the
        // whole content and play goes on from 120000.
        if (cursor < range.end)
            io->play(cursor, {range.start, range.end}, loop);
        else if (loop)
            io->play(range.start, {range.start, range.end}, true);
        else
        {
            editor->playRange = {0, editor->getContentLength()};
            io->play(cursor, {0, editor->getContentLength()}, false);
        }
    }
    editor->readerBeforeScrub.reset();
    editor->scrubReader.reset();
}

void TimeRuler::mouseDown(const juce::MouseEvent& e)
{
    if (editor == nullptr)
        return;
    scrubbing = isOnCursorHandle(e.getPosition());
    // Without an audio device scrubbing stays set, so dragging still moves the cursor, only
    // silently.
    if (scrubbing && editor->getAudioIO() != nullptr)
        startScrub();
    dragMode = selectionHitTest(e.getPosition());
    // A press in the band is not a selection yet. Mode 1 is entered by the first drag, which lets
    // mouseUp tell a click (0) from a sweep (1).
    if (dragMode == 1)
        dragMode = 0;
}

void TimeRuler::mouseDrag(const juce::MouseEvent& e)
{
    if (editor == nullptr)
        return;
    if (scrubbing)
        editor->setCursorPosition(editor->toTimePosition(e.x), true, true);
    if (allowSelection && dragMode == 0 && !scrubbing)
        dragMode = 1;
    const long long a = editor->toTimePosition(e.getMouseDownX());
    const long long b = editor->toTimePosition(e.x);
    // The edge that stays put bounds the dragged one, so the two can meet but not cross.
    const auto current = editor->getSelection().timeRange;
    if (dragMode == 1)
        editor->setSelection(Selection::fromTimeRange(std::min(a, b), std::max(a, b)));
    else if (dragMode == 2)
        editor->setSelection(Selection::fromTimeRange(std::min(b, current.end), current.end));
    else if (dragMode == 3)
        editor->setSelection(Selection::fromTimeRange(current.start, std::max(b, current.start)));
}

void TimeRuler::mouseUp(const juce::MouseEvent& e)
{
    if (editor == nullptr)
        return;
    // The end of a scrub returns early, so it neither clears the selection nor calls
    // onPositionClicked.
    if (scrubbing)
    {
        if (editor->getAudioIO() != nullptr)
            endScrub();
        scrubbing = false;
        dragMode = 0;
        return;
    }
    const auto& selected = editor->getSelection().timeRange;
    // After a sweep the cursor goes to the start of the selection, whichever way the mouse moved;
    // after a click it goes to the point of release.
    const long long p = dragMode != 0 ? selected.start : editor->toTimePosition(e.x);
    // This compares with the old selection's end, so it must run before the next step replaces the
    // selection.
    if (dragMode == 0 && editor->getAudioIO() != nullptr && p >= selected.end)
        limitPlaybackToContent();
    if (allowSelection && dragMode == 0 && e.getMouseDownY() <= 15 && e.y <= 15)
        editor->setSelection(Selection());
    // Resizing the selection by an edge leaves the cursor where it is.
    if (dragMode != 2 && dragMode != 3)
    {
        editor->setCursorPosition(p, true, true);
        if (onPositionClicked)
            onPositionClicked(p);
    }
    dragMode = 0;
}

juce::MouseCursor TimeRuler::getMouseCursor()
{
    // Uses the same hit tests as mouseDown, so the resize shape appears just where a press would
    // take hold of something.
    const auto at = getMouseXYRelative();
    const int hit = selectionHitTest(at);
    if (isOnCursorHandle(at) || hit == 2 || hit == 3)
        return juce::MouseCursor::LeftRightResizeCursor;
    return juce::MouseCursor::NormalCursor;
}
} // namespace velk
