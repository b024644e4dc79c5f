/*
 * Keeps one source point beside the editor's selection, held as a side, a time position, a
 * frequency and a channel, and turns a click on the chevron button into a retouch task that works
 * from it. Activation, Control gestures and selection changes all end in place(), which chooses
 * the side, pushes the point out of the selection, then repaints and lays the button out. Painting
 * and button layout derive pixels from that stored state through the spectrogram's frequency
 * mapping. The mapping works per channel lane, so channel has to be settled before a row is
 * converted or a source is placed.
 */
#include "overlays/RetouchOverlay.h"

#include "document/AudioClip.h"
#include "dsp/restoration/RetouchProcessor.h"
#include "ui/themes/BuiltInImages.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
// A pixel row or column kept inside int.
int toInt(double v)
{
    // Casting a double outside int's range is undefined, and an infinite row can arise when a
    // frequency maps to infinity. Non-finite values become 0 and the rest are held within ten
    // million either way.
    return std::isfinite(v) ? int(std::clamp(v, -1.0e7, 1.0e7)) : 0;
}

// The arrow points from the source towards the selection, so a source above it gets the downward
// chevron.
const char* chevronOf(int side)
{
    switch (side)
    {
    case RetouchOverlay::Above: return "ChevronDown";
    case RetouchOverlay::Below: return "ChevronUp";
    case RetouchOverlay::Before: return "ChevronRight";
    default: return "ChevronLeft";
    }
}
} // namespace

// mouseMove() disables the button while Control is held. The button sits on the source, hence
// often under the pointer, and would otherwise take the press meant to move that source.
bool RetouchOverlay::CustomButton::hitTest(int x, int y)
{
    if (!isEnabled())
        return false;
    return IconButton::hitTest(x, y);
}

RetouchOverlay::RetouchOverlay(DetailsPanelEditor& owner)
    : OverlayComponent(&owner.getBaseEditor()), editor(owner)
{
    editor.addListener(this);
    juce::Component& host = editor.getBaseEditor();
    host.addChildComponent(button);
    button.setSize(24, 24);
    button.addListener(this);
}

RetouchOverlay::~RetouchOverlay()
{
    button.removeListener(this);
    editor.removeListener(this);
    // The button is a member and dies with the overlay, so it is detached from the host component
    // here, after both listener registrations are gone.
    if (auto* parent = button.getParentComponent())
        parent->removeChildComponent(&button);
}

int RetouchOverlay::channelCount() const
{
    return editor.getClip()->getAudioFormat().getNumOfChannels();
}

// Falls back to channel 0 when no channel is selected, so the result can be used as a lane index.
int RetouchOverlay::firstSelectedChannel(const Selection& s) const
{
    const ChannelSelection channels = s.getChannelSelection();
    const int n = channelCount();
    for (int c = 0; c < n; ++c)
        if (channels.isChannelSelected(c))
            return c;
    return 0;
}

// The vertical range is in the mapping's axis units, not in Hz; the inverse mapping turns its two
// ends into frequencies.
types::Range<float> RetouchOverlay::visibleFrequencies() const
{
    const auto& spectrogram = editor.getSpectrogramVisualizer();
    const auto mapping = spectrogram.getFrequencyMapping();
    const auto r = spectrogram.getVerticalRange();
    return {float(mapping->inverse(r.start)), float(mapping->inverse(r.end))};
}

// Rows grow downwards while frequencies grow upwards. With a lane bottom of 200, a height of 100
// and an axis range of 0 to 1, a frequency mapped to 0.25 lands on row 175. Nothing is clamped: a
// frequency outside the visible range gives a row outside the lane.
float RetouchOverlay::yOfFrequency(float frequency, int lane) const
{
    const auto& spectrogram = editor.getSpectrogramVisualizer();
    const auto r = spectrogram.getVerticalRange();
    const auto rect = editor.getChannelRect(lane);
    const float bottom = float(rect.getBottom()), h = float(rect.getHeight());
    // An empty axis range would divide by zero below.
    if (!(r.end != r.start))
        return bottom;
    const float axis = float(spectrogram.getFrequencyMapping()->forward(frequency));
    return bottom - h * (axis - r.start) / (r.end - r.start);
}

// The inverse of yOfFrequency(), except that rows outside the lane are held at its edges, so a
// drag beyond the lane yields the lowest or highest visible frequency. A lane without height gives
// the lowest.
float RetouchOverlay::frequencyAtRow(double y, int lane) const
{
    const auto& spectrogram = editor.getSpectrogramVisualizer();
    const auto r = spectrogram.getVerticalRange();
    const auto rect = editor.getChannelRect(lane);
    const double t = rect.getHeight() > 0 ? std::clamp((rect.getBottom() - y) / rect.getHeight(), 0.0, 1.0) : 0.0;
    return float(spectrogram.getFrequencyMapping()->inverse(r.start + (r.end - r.start) * t));
}

// Takes the middle in pixel rows rather than in Hz, so it looks centred on any scale. On a
// logarithmic axis showing the whole band, 100 to 10000 Hz gives about 1000 Hz, not 5050.
float RetouchOverlay::displayMiddle(float low, float high, int lane) const
{
    return frequencyAtRow((double(yOfFrequency(low, lane)) + double(yOfFrequency(high, lane))) / 2.0, lane);
}

void RetouchOverlay::setSourcePosition(long long position, float frequency)
{
    place(position, frequency, false);
}

// Chooses the side from the point and the editor's current selection, with the visible range
// standing in for a missing time or frequency range. With edgesOutside set, a frequency exactly on
// a band edge counts as outside. selectionChanged() needs this: it passes the edge itself, and an
// inclusive test would turn a source above or below into one before or after.
void RetouchOverlay::place(long long p, float f, bool edgesOutside)
{
    const Selection& s = editor.getBaseEditor().getSelection();
    const auto view = editor.getBaseEditor().getViewRange();
    const long long tStart = s.hasTimeRange ? s.timeRange.start : view.start;
    const long long tEnd = s.hasTimeRange ? s.timeRange.end : view.end;
    const auto visible = visibleFrequencies();
    const float fLow = s.hasFrequencyRange ? s.frequencyRange.start : visible.start;
    const float fHigh = s.hasFrequencyRange ? s.frequencyRange.end : visible.end;
    const bool insideBand = edgesOutside ? (fLow < f && f < fHigh) : (fLow <= f && f <= fHigh);
    // A time side is taken when there is no frequency band to be above or below, when the point
    // lies outside the time range, or when it is inside the band. What remains is directly above
    // or below the selection.
    if (!s.hasFrequencyRange || p < tStart || p > tEnd || insideBand)
    {
        // A time source has no frequency of its own, so it sits at the displayed middle of the
        // band.
        sourceFrequency = displayMiddle(fLow, fHigh, channel);
        // Distances in double: positions may lie anywhere.
        if (std::abs(double(tStart) - double(p)) <= std::abs(double(tEnd) - double(p)))
        {
            side = Before;
            // A point inside the selection snaps to the nearer edge and one outside keeps its
            // place. For 1000 to 2000, position 1200 becomes 1000 with side Before, while 2500
            // stays 2500 with side After. A tie goes to Before.
            sourcePosition = std::min(tStart, p);
        }
        else
        {
            side = After;
            sourcePosition = std::max(tEnd, p);
        }
    }
    else
    {
        sourcePosition = tStart + (tEnd - tStart) / 2;
        if (std::abs(fHigh - f) <= std::abs(fLow - f))
        {
            side = Above;
            sourceFrequency = std::max(fHigh, f);
        }
        else
        {
            side = Below;
            sourceFrequency = std::min(fLow, f);
        }
    }
    repaintHost();
    updateButtonPositions();
}

void RetouchOverlay::updateButtonPositions()
{
    const int x = toPixelPosition(sourcePosition);
    const int y = toInt(std::nearbyint(double(yOfFrequency(sourceFrequency, channel))));
    const int w = button.getWidth(), h = button.getHeight();
    button.setBounds(x - w / 2, y - h / 2, w, h);
    // Hidden during a press as well, so the placement made by a Control press does not show the
    // button until release.
    button.setVisible(active && !editor.getBaseEditor().getSelection().isEmpty() && !mousePressed);
    button.setIcon(images::create(chevronOf(side)));
    button.repaint();
}

void RetouchOverlay::setActiveState(bool state)
{
    active = state;
    repaintHost();
    updateButtonPositions();
}

void RetouchOverlay::setActive(bool state, bool initialise)
{
    if (state != active)
    {
        active = state;
        if (active && initialise)
        {
            const Selection& s = editor.getBaseEditor().getSelection();
            const int expanded = editor.getExpandedChannel();
            // The enlarged channel wins over the selection. It is stored before the placement
            // because displayMiddle() and place() work in this lane.
            channel = expanded >= 0 ? expanded : firstSelectedChannel(s);
            const auto band = s.getFrequencyRange();
            // With the band in view its middle counts as inside, so the first source lands before
            // or after the selection, at the edge nearer the cursor.
            setSourcePosition(editor.getBaseEditor().getCursorPosition(), displayMiddle(band.start, band.end, channel));
        }
        repaintHost();
    }
    updateButtonPositions();
}

void RetouchOverlay::resized()
{
    setViewBounds({0, 0, bounds.getWidth(), bounds.getHeight()});
}

bool RetouchOverlay::hitTest(int, int)
{
    return active;
}

// The source is stored once but drawn in each selected channel, with its row worked out anew per
// lane.
void RetouchOverlay::paint(juce::Graphics& g)
{
    const Selection& s = editor.getBaseEditor().getSelection();
    if (!active || s.isEmpty())
        return;
    const ChannelSelection channels = s.getChannelSelection();
    const auto view = getViewRange();
    const auto visible = visibleFrequencies();
    // The cast selects the 0 to 255 overload; 0x4C is 76 of 255, about 30 percent opaque.
    const juce::Colour guide = juce::Colours::white.withAlpha(juce::uint8(0x4C));
    const juce::Colour green(0xFF00FF00);
    const float x = float(toPixelPosition(sourcePosition));
    for (int c = 0; c < channelCount(); ++c)
    {
        if (!channels.isChannelSelected(c))
            continue;
        const float y = float(toInt(std::nearbyint(double(yOfFrequency(sourceFrequency, c)))));
        if (side == Above || side == Below)
        {
            const float w = float(bounds.getWidth());
            if (w > 0.0f)
            {
                g.setColour(guide);
                g.fillRect(juce::Rectangle<float>(0.0f, y, w, 1.0f));
            }
            const float x1 = float(toPixelPosition(s.hasTimeRange ? s.timeRange.start : view.start));
            const float x2 = float(toPixelPosition(s.hasTimeRange ? s.timeRange.end : view.end));
            if (x1 < x2)
            {
                g.setColour(green);
                // Drawn after the guide, so the green covers it along the selection's extent.
                g.fillRect(juce::Rectangle<float>(x1, y, x2 - x1, 1.0f));
            }
        }
        else
        {
            // The highest frequency has the smallest row, so the range's end gives the top and its
            // start the bottom.
            const float top = yOfFrequency(visible.end, c), bottom = yOfFrequency(visible.start, c);
            if (top < bottom)
            {
                g.setColour(guide);
                g.fillRect(juce::Rectangle<float>(x, top, 1.0f, bottom - top));
            }
            const float y1 = yOfFrequency(s.hasFrequencyRange ? s.frequencyRange.end : visible.end, c);
            const float y2 = yOfFrequency(s.hasFrequencyRange ? s.frequencyRange.start : visible.start, c);
            if (y1 < y2)
            {
                g.setColour(green);
                g.fillRect(juce::Rectangle<float>(x, y1, 1.0f, y2 - y1));
            }
        }
    }
}

bool RetouchOverlay::mouseDown(const juce::MouseEvent& e)
{
    // Set before the placement below, which lays the button out and reads this flag.
    mousePressed = true;
    if (!e.mods.isCtrlDown())
    {
        button.setVisible(false);
        return false;
    }
    channel = editor.toChannelIndex(e.y);
    setSourcePosition(toTimePosition(e.x), frequencyAtRow(e.y, channel));
    return true;
}

bool RetouchOverlay::mouseUp(const juce::MouseEvent& e)
{
    mousePressed = false;
    if (!e.mods.isCtrlDown())
    {
        button.setVisible(active);
        return false;
    }
    // The channel is not looked up again: a release over another lane still counts for the lane
    // already chosen, with the frequency held at that lane's edge.
    setSourcePosition(toTimePosition(e.x), frequencyAtRow(e.y, channel));
    return true;
}

void RetouchOverlay::mouseMove(const juce::MouseEvent& e)
{
    const bool ctrl = e.mods.isCtrlDown();
    if (ctrl)
    {
        channel = editor.toChannelIndex(e.y);
        setSourcePosition(toTimePosition(e.x), frequencyAtRow(e.y, channel));
    }
    button.setEnabled(!ctrl);
}

bool RetouchOverlay::mouseDoubleClick(const juce::MouseEvent&)
{
    return false;
}

// Keeps the source on its side as the selection moves, one sample beyond the edge for the time
// sides and on the band edge for the others. If the new selection has no frequency range, place()
// turns a source above or below into one before or after.
void RetouchOverlay::selectionChanged(const Selection&, const Selection& current)
{
    if (!active)
        return;
    if (!current.getChannelSelection().isChannelSelected(channel))
        channel = firstSelectedChannel(current);
    if (current.isEmpty())
    {
        button.setVisible(false);
        return;
    }
    const long long start = current.timeRange.start, end = current.timeRange.end;
    const auto band = current.getFrequencyRange();
    switch (side)
    {
    case Above: place(start + (end - start) / 2, band.end, true); break;
    case Below: place(start + (end - start) / 2, band.start, true); break;
    case Before: place(start - 1, band.start, true); break;
    default: place(end + 1, band.start, true); break;
    }
    updateButtonPositions();
}

void RetouchOverlay::viewChanged()
{
    // Has to come before the layout, which converts the source position to a pixel within this
    // range.
    setViewTimeRange(editor.getBaseEditor().getViewRange());
    repaintHost();
    updateButtonPositions();
}

long long RetouchOverlay::referenceStart(long long source, long long a, long long b, int length)
{
    // With a to b of 10000 to 20000 and a length of 1024, source 9000 gives 8488, since its window
    // ends at 9512. Source 9800 would reach into the range, so the frame moves back to 8976 and
    // ends at 10000. Source 20100 gives 20000.
    const long long half = length / 2;
    if (source + half < a || source - half > b)
        return source - half;
    return source >= a + (b - a) / 2 ? b : a - length;
}

std::shared_ptr<audio::RetouchProcessor> RetouchOverlay::createProcessor(const audio::AudioFormat& format,
                                                                         const Selection& taskSelection, int side,
                                                                         float strength, int method)
{
    using audio::RetouchProcessor;
    auto processor = std::make_shared<RetouchProcessor>();
    processor->setFormat(format, format);
    processor->setParameterValue(RetouchProcessor::FrequencyScaleIndex, float(int(taskSelection.getFrequencyScale())),
                                 nullptr, true);
    if (taskSelection.hasFilterShape())
        processor->setFilterGeometry(taskSelection.getFilterShape());
    // 1 stands for a source above or below, 0 for one before or after.
    processor->setParameterValue(RetouchProcessor::DirectionIndex, side == Above || side == Below ? 1.0f : 0.0f,
                                 nullptr, true);
    processor->setParameterValue(RetouchProcessor::StrengthIndex, strength, nullptr, true);
    processor->setParameterValue(RetouchProcessor::MethodIndex, float(method), nullptr, true);
    return processor;
}

// Builds the processor first, because its FFT size sets the length of the reference frame. A time
// source supplies that frame of audio and frequency 0; a frequency source supplies an empty signal
// and its frequency. The frame is placed from the selection as made, while the processor and task
// get the one with harmonics applied.
std::shared_ptr<audio::RetouchTask> RetouchOverlay::createRetouchTask()
{
    const std::shared_ptr<audio::AudioClip> clip = editor.getClip();
    const Selection selection = editor.getBaseEditor().getSelection();
    auto reader = clip->createAudioReader(0);
    const Selection taskSelection = selection.applyHarmonics(clip->getLength());
    auto processor = createProcessor(clip->getAudioFormat(), taskSelection, side,
                                     float(editor.getRetouchStrength()), editor.getRetouchMethod());
    if (side == Before || side == After)
    {
        const int length = processor->getFftSize();
        const int channels = clip->getAudioFormat().getNumOfChannels();
        audio::Signal32 reference(std::max(channels, 1), std::max(length, 0), 0.0f);
        const long long start =
            referenceStart(sourcePosition, selection.timeRange.start, selection.timeRange.end, length);
        // The part before the clip's start stays silent.
        const long long skip = std::clamp<long long>(-start, 0, length);
        if (reader != nullptr && length > skip && channels > 0)
        {
            audio::Signal32 part(channels, int(length - skip));
            reader->setPosition(start + skip);
            reader->read(part);
            for (int c = 0; c < channels; ++c)
                std::copy_n(part.getReadPointer(c), part.getNumOfSamples(), reference.getWritePointer(c) + skip);
        }
        processor->setReferenceSignal(reference, 0.0f);
    }
    else
        processor->setReferenceSignal(audio::Signal32(), sourceFrequency);
    return std::make_shared<audio::RetouchTask>(clip.get(), taskSelection, processor);
}

void RetouchOverlay::buttonClicked(juce::Button* clicked)
{
    if (clicked != &button)
        return;
    editor.getClip()->startTask(createRetouchTask());
}
} // namespace velk
