#include "multitrack/views/base/BaseEditor.h"

#include "core/Localization.h"
#include "document/AudioProcessingReader.h"

#include <algorithm>
#include <cmath>

namespace velk
{
BaseEditor::BaseEditor(audio::AudioIO* engine) : audioIO(engine)
{
    const auto setDefault = [this](int id, juce::Colour colour) {
        if (!getLookAndFeel().isColourSpecified(id) && !isColourSpecified(id))
            setColour(id, colour);
    };
    setDefault(backgroundColourId, juce::Colour(0xff16161c));
    setDefault(focusedTrackColourId, juce::Colour(0xff26262c));
    setDefault(alternateBackgroundColourId, juce::Colour(0xff36302c));
    setDefault(frameColourId, juce::Colours::white.withBrightness(0.3f));
    setDefault(rubberBandColourId, juce::Colours::white.withAlpha(juce::uint8(0x4c)));
    setDefault(cursorColourId, juce::Colour(0xffff0000));
}

BaseEditor::~BaseEditor()
{
    if (audioIO != nullptr && playbackReader != nullptr && audioIO->getSource() == playbackReader)
        audioIO->disconnectSource();
}

BaseViewRange::TimeRange BaseEditor::validateTimeRange(const TimeRange& range)
{
    TimeRange r = range;
    if (r.end - r.start <= 4)
    {
        const long long centre = (r.start + r.end) / 2;
        r = {centre - 2, centre + 2};
    }
    if (contentLength < r.end)
        return {std::max(0LL, r.start + contentLength - r.end), contentLength};
    if (r.start < 0)
        return {0, std::min(contentLength, r.end - r.start)};
    return r;
}

void BaseEditor::timeRangeChanged(const TimeRange&, const TimeRange&)
{
    listeners.call([this](Listener& l) { l.viewChanged(this); });
}

void BaseEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!wheel.isInertial)
    {
        if (e.mods.isCtrlDown())
            wheelMode = 1;
        else
        {
            wheelMode = 0;
            storeViewToHistory(viewRange);
        }
    }
    const float zoom = e.mods.isShiftDown() ? 0.0f : wheel.deltaY;
    const float scroll = e.mods.isShiftDown() ? wheel.deltaY : wheel.deltaX;
    if (wheelMode == 1)
    {
        if (zoom != 0.0f)
            zoomVertically(std::pow(2.0f, -3.0f * zoom));
        if (scroll != 0.0f)
            scrollVertically(scroll * 0.5f);
        return;
    }
    if (zoom != 0.0f)
    {
        const long long centre = zoomOnMouseCursor ? toTimePosition(e.getPosition().x) : cursorPosition;
        zoomHorizontally(centre, std::pow(2.0f, -3.0f * zoom));
    }
    if (scroll != 0.0f)
        shiftView((long long)(double(scroll) * 0.1 * double(viewRange.end - viewRange.start)));
}

void BaseEditor::cursorPositionChanged()
{
    listeners.call([this](Listener& l) { l.cursorPositionChanged(this); });
}

void BaseEditor::selectionChanged(const Selection&, const Selection&)
{
    listeners.call([this](Listener& l) { l.selectionChanged(this); });
    repaint();
}

void BaseEditor::setCursorPosition(long long position, bool keepVisible, bool notify)
{
    const long long previous = cursorPosition;
    cursorPosition = std::clamp(position, 0LL, std::max(contentLength, 0LL));

    if (audioIO != nullptr)
    {
        long long p = cursorPosition;
        const auto loop = audioIO->getPlaybackRange();
        if (audioIO->isLooping() && !loop.contains(p))
            p = loop.start;
        // A scrub reader is positioned below, once.
        const auto source = audioIO->getSource();
        audioIO->setPlayPosition(p, source != nullptr && (scrubReader == nullptr || source != scrubReader));
    }
    if (position == previous)
        return;

    if (keepVisible)
    {
        if (cursorPosition < viewRange.start)
        {
            storeViewToHistory(viewRange);
            shiftView(cursorPosition - viewRange.start);
        }
        if (cursorPosition > viewRange.end)
        {
            storeViewToHistory(viewRange);
            shiftView(cursorPosition - viewRange.end);
        }
    }
    if (notify)
        cursorPositionChanged();
    repaintCursor(previous, position);
    if (scrubReader != nullptr)
        scrubReader->setPosition(cursorPosition);
}

void BaseEditor::repaintCursor(long long previous, long long current)
{
    if (viewRange.isEmpty())
        return;
    const int a = toPixelPosition(previous), b = toPixelPosition(current);
    if (a == b)
        return;
    cursorVisible = true;
    const int top = std::max(viewBounds.getY(), 0);
    const int bottom = std::min(viewBounds.getBottom(), getHeight());
    const auto strip = [&](int from, int to) {
        const int left = std::max(from - 4, 0), right = std::min(to + 4, getWidth());
        if (right > left && bottom > top)
            repaint(left, top, right - left, bottom - top);
    };
    if (std::abs(a - b) < 2)
        strip(std::min(a, b), std::max(a, b));
    else
    {
        strip(a, a);
        strip(b, b);
    }
}

void BaseEditor::setSelection(const Selection& newSelection)
{
    const Selection previous = selection;
    selection = newSelection;
    selectionChanged(previous, selection);
}

void BaseEditor::setContentLength(long long length)
{
    contentLength = length;
    TimeRange r = viewRange;
    if (r.isEmpty())
        r = {0, length};
    else if (r.end > length)
        r = {std::max(0LL, length - (r.end - r.start)), length};
    else if (r.start < 0)
        r = {0, std::min(length, r.end - r.start)};
    if (r == viewRange)
        return;
    const TimeRange previous = viewRange;
    viewRange = r;
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager != nullptr && !manager->isThisTheMessageThread())
    {
        const juce::MessageManagerLock lock;
        timeRangeChanged(previous, viewRange);
    }
    else
        timeRangeChanged(previous, viewRange);
}

bool BaseEditor::ownsPlayback() const
{
    return audioIO != nullptr && playbackReader != nullptr && audioIO->getSource() == playbackReader;
}

audio::PlaybackState BaseEditor::getPlaybackState() const
{
    return ownsPlayback() ? audioIO->getPlaybackState() : audio::PlaybackState::Stopped;
}

void BaseEditor::setLoopToggleState(bool enabled)
{
    loopEnabled = enabled;
    if (ownsPlayback())
        audioIO->setLooping(enabled);
}

bool BaseEditor::play(PlaybackMode mode, juce::String& error, std::shared_ptr<audio::BaseAudioProcessor> processor,
                      bool bypass, bool readerOption)
{
    if (audioIO == nullptr)
    {
        error = juce::String(localization::translate("No audio engine to play with."));
        return false;
    }
    const auto state = audioIO->getPlaybackState();
    if (state == audio::PlaybackState::Paused)
    {
        audioIO->unpause();
        return true;
    }
    if (processor != nullptr && contentLength < 1)
    {
        if (processor->getProcessingInfo().processingType != audio::ProcessingInfo::Generator)
            return true;
        if (state == audio::PlaybackState::Playing)
        {
            audioIO->stopPlayback();
            return true;
        }
    }
    else if (state == audio::PlaybackState::Playing)
    {
        audioIO->stopPlayback();
        return true;
    }

    const bool timeSelected = selection.hasTimeRange && !selection.timeRange.isEmpty();
    long long start;
    if (mode == PlayLoop)
    {
        playRange = timeSelected ? selection.timeRange : types::Range<long long>(0, contentLength);
        start = cursorPosition;
    }
    else if (mode == PlayAll)
    {
        playRange = {0, contentLength};
        start = 0;
    }
    else
    {
        playRange = {cursorPosition, timeSelected ? selection.timeRange.end : contentLength};
        start = playRange.start;
    }
    playbackReader = createAudioPlaybackReader(mode, processor, readerOption, start);
    if (auto* processing = dynamic_cast<audio::AudioProcessingReader*>(playbackReader.get()))
        processing->bypass.store(bypass);
    if (playbackReader == nullptr || !audioIO->connectSource(playbackReader))
    {
        error = juce::String(audioIO->getLastError());
        playbackReader.reset();
        return false;
    }
    audioIO->play(start, types::Range<int64_t>(playRange.start, playRange.end), mode == PlayLoop);
    return true;
}
} // namespace velk
