/*
 * Multiplies audio by a gain curve drawn over the processing range, with positions in seconds. The
 * panel edits one curve while process renders from its own copy. publishCurve offers a fresh copy
 * in an atomic slot, process adopts it at the start of a block, and the replaced copy waits in a
 * retired slot until the publishing side deletes it. Whoever changes the curve therefore has to
 * publish it afterwards. Saved curves hold positions relative to the range, and a new range
 * stretches the existing points to fit.
 */
#include "effects/more/VolumeCurveProcessor.h"

#include "core/Range.h"
#include "core/vector/VectorOps.h"
#include "dsp/dynamics/BlockBuffers.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velk::audio
{
const UUID VolumeCurveProcessor::m_uuid = processor_ids::VolumeCurveProcessor;

namespace
{
using Point = AutomationCurve::Point;
// A double for the position and three floats for value, inward bend and outward bend: 8 + 3 * 4
// bytes. encodeCurve and decodeCurve both depend on this order.
constexpr size_t recordSize = 20;

// An empty or reversed range counts as one second, so callers can divide by the result.
double spanOf(double start, double end)
{
    return end - start > 0.0 ? end - start : 1.0;
}

// Before the first point with a greater time, so equal times keep their order.
void insertSorted(std::vector<Point>& points, const Point& p)
{
    const auto at = std::upper_bound(points.begin(), points.end(), p.position,
                                     [](double t, const Point& q) { return t < q.position; });
    points.insert(at, p);
}

// Appends the bytes of the value as they lie in memory, so T has to be a plain type such as a
// number.
template <typename T>
void put(std::vector<uint8_t>& out, T value)
{
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

template <typename T>
T take(const uint8_t* at)
{
    // Copied rather than read through a cast pointer: the records start after a count of 4 bytes,
    // so their doubles need not be aligned.
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}
} // namespace

VolumeCurveProcessor::VolumeCurveProcessor()
{
    // Set before the copy is made, so both curves start with a gain of 1. The active curve exists
    // from here on, and process uses it without a null test.
    curve.defaultValue = 1.0f;
    active = std::make_unique<AutomationCurve>(curve);
    initializePresetHandling(this);
    PropertyContainer::addListener(static_cast<PropertyContainer::Listener*>(this));
}

VolumeCurveProcessor::~VolumeCurveProcessor()
{
    // Comes first, so that no range change can publish another copy during the clean-up.
    // Processing must have ended by now, because the copies are freed here.
    PropertyContainer::removeListener(static_cast<PropertyContainer::Listener*>(this));
    delete incoming.exchange(nullptr);
    for (auto& slot : retired)
        delete slot.exchange(nullptr);
}

void VolumeCurveProcessor::setAudioSource(std::shared_ptr<editing::BaseMediaSource> source)
{
    audioSource = std::move(source);
}

bool VolumeCurveProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // Each output sample is an input sample times a gain, so differing formats are refused.
    if (!BaseAudioProcessor::setFormat(input, output) || !(input == output))
        return false;
    // Runs the reservation again, because the channel count may have changed with the format.
    setEstimatedBlockSize(getEstimatedBlockSize());
    reset();
    return true;
}

void VolumeCurveProcessor::setEstimatedBlockSize(int samples)
{
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    const int channels = getInputFormat().getNumOfChannels();
    if (samples > 0 && channels > 0)
    {
        // The gain buffer only grows, so a smaller block size later keeps the room.
        if (gains.size() < size_t(samples))
            gains.resize(size_t(samples));
        dynamics::prepareBlock(output, channels, samples);
    }
}

void VolumeCurveProcessor::reset()
{
    BaseAudioProcessor::reset();
    // Playback starts again at the beginning of the range, not at time zero.
    position = rangeStart.load();
}

void VolumeCurveProcessor::setProcessingPosition(int64_t samplePosition)
{
    BaseAudioProcessor::setProcessingPosition(samplePosition);
    const AudioFormat& format = getInputFormat();
    // Converts samples to seconds, the unit of the curve's points. Without a usable format it
    // falls back to 0 rather than dividing by a zero rate.
    position = format.getNumOfChannels() > 0 && format.sampleRate > 0.0 ? double(samplePosition) / format.sampleRate
                                                                          : 0.0;
}

// Looks for a free retired slot before taking the new curve, as the old one must be parked and not
// deleted here. If no slot is free, the new curve stays in incoming and a later block tries again.
void VolumeCurveProcessor::adoptPublishedCurve()
{
    std::atomic<AutomationCurve*>* free = nullptr;
    for (auto& slot : retired)
        if (slot.load(std::memory_order_acquire) == nullptr)
        {
            free = &slot;
            break;
        }
    if (free == nullptr)
        return;
    if (AutomationCurve* next = incoming.exchange(nullptr, std::memory_order_acq_rel))
    {
        // release gives up the old curve without deleting it. The reset below would otherwise free
        // it during processing.
        free->store(active.release(), std::memory_order_release);
        active.reset(next);
    }
}

void VolumeCurveProcessor::collectRetired()
{
    // The exchange hands over ownership slot by slot, and the null left behind marks the slot as
    // free again.
    for (auto& slot : retired)
        delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

void VolumeCurveProcessor::publishCurve()
{
    // Frees the slots first, so that processing has somewhere to put the curve it is about to
    // replace.
    collectRetired();
    // Publishes a full copy, so later edits do not touch what process reads. A copy not yet
    // adopted is deleted here: after three edits between two blocks only the third is heard.
    delete incoming.exchange(new AutomationCurve(curve), std::memory_order_acq_rel);
}

Signal32 VolumeCurveProcessor::process(const Signal32& input, bool bypass)
{
    if (bypass)
        return input;
    adoptPublishedCurve();
    const int channels = input.getNumOfChannels(), length = input.getNumOfSamples();
    const double rate = getInputFormat().sampleRate;
    // Written as a negation so that a rate that is no number is caught too; the rate divides the
    // length below.
    if (input.getData() == nullptr || channels <= 0 || length <= 0 || !(rate > 0.0))
        return input;
    if (gains.size() < size_t(length))
        gains.resize(size_t(length));
    const double from = position.load();
    // 480 samples at 48000 Hz starting at 1.0 s cover 1.0 to 1.01 s.
    const double to = from + double(length) / rate;
    active->renderInto(gains.data(), length, from, to);
    dynamics::prepareBlock(output, channels, length);
    // The channels share one row of gains, so their balance does not change.
    for (int c = 0; c < channels; ++c)
        vec::mul(input.getReadPointer(c), gains.data(), output.getWritePointer(c), length);
    // The next block goes on where this one ended, without a new call of setProcessingPosition.
    position = to;
    return output;
}

std::string VolumeCurveProcessor::getName() const
{
    return "Volume Curve";
}

UUID VolumeCurveProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* VolumeCurveProcessor::createUserInterface()
{
    return new VolumeCurveUI(this);
}

void VolumeCurveProcessor::propertyChanged(int id, const Variant& value)
{
    if (id != processingRangeProperty || !value.isType<types::Range<long long>>())
        return;
    const auto range = value.get<types::Range<long long>>();
    const double rate = getInputFormat().sampleRate;
    // An empty range or an unknown rate gives no time span to map to, so the points and the old
    // range stay as they are.
    if (range.start >= range.end || !(rate > 0.0))
        return;
    const double oldStart = rangeStart.load(), oldEnd = rangeEnd.load();
    const double newStart = double(range.start) / rate, newEnd = double(range.end) / rate;
    const double oldLength = spanOf(oldStart, oldEnd), newLength = spanOf(newStart, newEnd);
    std::vector<Point> moved;
    moved.reserve(curve.points.size());
    for (Point p : curve.points)
    {
        // Keeps each point at the same fraction of the range. When 0 to 2 s becomes 10 to 14 s, a
        // point at 0.5 s moves to 0.5 * 4 / 2 + 10 = 11 s.
        p.position = (p.position - oldStart) * newLength / oldLength + newStart;
        insertSorted(moved, p);
    }
    curve.points = std::move(moved);
    // Kept as the starting point for the next change and as the frame for saving and loading, so
    // the bounds have to move together with the points.
    rangeStart = newStart;
    rangeEnd = newEnd;
    publishCurve();
    notifySettingsChanged();
}

// Writes the count and then one record per point, 64 bytes for three points. Positions are stored
// as fractions, so a curve can be loaded into a range of another length: 11 s within 10 to 14 s
// becomes 0.25.
std::vector<uint8_t> VolumeCurveProcessor::encodeCurve(const std::vector<Point>& points, double start, double end)
{
    const double span = spanOf(start, end);
    std::vector<uint8_t> out;
    out.reserve(4 + recordSize * points.size());
    put<int32_t>(out, int32_t(points.size()));
    for (const Point& p : points)
    {
        put<double>(out, (p.position - start) / span);
        put<float>(out, p.value);
        put<float>(out, p.inBend);
        put<float>(out, p.outBend);
    }
    return out;
}

std::optional<std::vector<Point>> VolumeCurveProcessor::decodeCurve(const uint8_t* bytes, size_t size, double start,
                                                                    double end)
{
    if (bytes == nullptr || size < 4)
        return std::nullopt;
    const int32_t count = take<int32_t>(bytes);
    // The size must match the count exactly, and this is checked before room is reserved, so a
    // wrong count cannot ask for a huge list. Dividing the size avoids an overflow in multiplying
    // the count. Four bytes with a count of 0 are valid and give an empty curve.
    if (count < 0 || (size - 4) % recordSize != 0 || (size - 4) / recordSize != size_t(count))
        return std::nullopt;
    const double span = spanOf(start, end);
    std::vector<Point> points;
    points.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
    {
        const uint8_t* at = bytes + 4 + recordSize * size_t(i);
        Point p;
        const double relative = take<double>(at);
        p.value = take<float>(at + 8);
        p.inBend = take<float>(at + 12);
        p.outBend = take<float>(at + 16);
        p.position = relative * span + start;
        // One value that is not finite rejects the whole list. The position is tested again after
        // scaling, since a finite fraction can still overflow.
        if (!std::isfinite(relative) || !std::isfinite(p.position) || !std::isfinite(p.value) ||
            !std::isfinite(p.inBend) || !std::isfinite(p.outBend))
            return std::nullopt;
        // The stored order is not relied on; the points come out sorted by time.
        insertSorted(points, p);
    }
    return points;
}

void VolumeCurveProcessor::getCustomDataElements(std::vector<ProcessorDataElement>& elements)
{
    const auto bytes = encodeCurve(curve.points, rangeStart.load(), rangeEnd.load());
    elements.emplace_back(curveElementName, bytes.data(), int32_t(bytes.size()));
}

void VolumeCurveProcessor::setCustomDataElements(const std::vector<ProcessorDataElement>& elements)
{
    // Settings without a curve element, or with one that cannot be decoded, therefore leave an
    // empty curve and not the previous one. If several elements carry the name, the last one
    // decides.
    curve.points.clear();
    for (const auto& element : elements)
    {
        if (element.name != curveElementName)
            continue;
        curve.points.clear();
        const auto bytes = element.getBytes();
        if (auto points = decodeCurve(bytes.data(), bytes.size(), rangeStart.load(), rangeEnd.load()))
            curve.points = std::move(*points);
    }
    publishCurve();
    notifySettingsChanged();
}

// ---------------------------------------------------------------------------

namespace
{
// The overlay of the panel: every edit, also each step of a drag, reaches
// the processing at once.
class PublishingOverlay : public velk::AutomationCurveOverlay
{
public:
    PublishingOverlay(juce::Component* host, VolumeCurveProcessor* p, double rate)
        : AutomationCurveOverlay(host, nullptr, &p->getCurve(), rate), processor(p)
    {
    }
    bool mouseDown(const juce::MouseEvent& e) override { return published(AutomationCurveOverlay::mouseDown(e)); }
    bool mouseDrag(const juce::MouseEvent& e) override { return published(AutomationCurveOverlay::mouseDrag(e)); }
    bool mouseDoubleClick(const juce::MouseEvent& e) override
    {
        return published(AutomationCurveOverlay::mouseDoubleClick(e));
    }

private:
    // The base class has made its edit by the time this runs, so the copy contains it. Events it
    // did not handle publish nothing.
    bool published(bool handled)
    {
        if (handled)
            processor->publishCurve();
        return handled;
    }
    VolumeCurveProcessor* processor;
};
} // namespace

VolumeCurveUI::VolumeCurveUI(VolumeCurveProcessor* processor) : ProcessorUI(processor), volumeCurve(processor)
{
    axis.setName("gainAxis");
    addAndMakeVisible(axis);
    ruler.setName("timeRuler");
    addAndMakeVisible(ruler);

    const auto range = processingRange();
    waveform = std::make_unique<velk::WaveformOverlayHost>(processor->getAudioSource(), range);
    waveform->setName("waveformHost");
    addAndMakeVisible(*waveform);

    overlay = std::make_unique<PublishingOverlay>(waveform.get(), processor, getCurrentSampleRate());
    overlay->setViewTimeRange(range);
    // The limits are linear gains and match the axis of 0 to 200 %; a point at 1.5 reads 150.0 %.
    overlay->minimum = 0.0f;
    overlay->maximum = 2.0f;
    overlay->addListener(this);
    overlay->setCursorInfoGenerator(
        [](const AutomationCurve::Point& p) { return juce::String(double(p.value) * 100.0, 1) + " %"; });
    waveform->addOverlay(overlay.get());

    header.setName("header");
    addAndMakeVisible(header);
    // Calls resized, which uses the waveform, so the waveform has to be created before this.
    setSize(panelWidth, panelHeight);
    header.attach(this);

    axis.setPlacement(Axis::left);
    axis.setRange(0.0, 200.0);
    axis.setTitle(widgets::tr("Gain (%)"));
    updateParameterControls();
}

VolumeCurveUI::~VolumeCurveUI()
{
    overlay->removeListener(this);
    // The waveform holds only a plain pointer to the overlay, so it has to let go before the
    // members are destroyed.
    waveform->removeOverlay(overlay.get());
}

void VolumeCurveUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void VolumeCurveUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 48);
    ruler.setBounds(56, 48, w - 72, 32);
    // Shares its left edge and width with the ruler, so times line up. The axis reaches 16 pixels
    // past the waveform at both ends.
    waveform->setBounds(56, 80, w - 72, h - 104);
    axis.setBounds(8, 64, 48, h - 72);
}

types::Range<long long> VolumeCurveUI::processingRange() const
{
    return volumeCurve->getProperty<types::Range<long long>>(VolumeCurveProcessor::processingRangeProperty,
                                                             types::Range<long long>{0, 0});
}

// Ruler, waveform and overlay get the same range here, so they keep showing the same stretch of
// time after a change.
void VolumeCurveUI::updateParameterControls()
{
    const auto range = processingRange();
    ruler.sampleRate = getCurrentSampleRate();
    ruler.viewRange = range;
    ruler.repaint();
    waveform->setViewTimeRange(range);
    overlay->setViewTimeRange(range);
    // A loaded or undone curve may have fewer points than the selection
    // remembers; the overlay starts afresh on the same list.
    overlay->setCurve(&volumeCurve->getCurve());
    waveform->repaint();
}

void VolumeCurveUI::curveAboutToChange(velk::AutomationCurveOverlay*)
{
    // Runs before the overlay edits the points, so the undo state holds the curve as it was.
    volumeCurve->storeUndoState();
}
} // namespace velk::audio
