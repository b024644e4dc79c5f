/*
 * Keeps a set of equalizer bands and shows them as draggable handles, a response curve for the
 * active band and sum curves for the channel sources. The bands are the source of the band handles
 * and response curves, so a change to them is followed by updateHandles and updateCurves. A
 * dragged handle reaches handlePositionChanged, which converts its position into a band, lets the
 * listeners correct that band through sendChanged and stores the answer with setBand. Clicks with
 * modifiers and double clicks change no band here; they are passed to the listeners as requests,
 * and the owner answers through the setters.
 */
#include "ui/graphs/EqualizerCurveEditor.h"

#include "dsp/dynamics/EqualizerBandShapes.h"
#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
// Nearest integer, halves to the even one.
int roundEven(double x)
{
    return static_cast<int>(std::nearbyint(x));
}

// The types whose handle height follows the gain; updateHandles puts the other drawable types at a
// fixed height.
bool hasGain(int type)
{
    return type == 0 || type == 1 || type == 2 || type == 7;
}

// The types with an edge on both sides of their frequency, which therefore get two bandwidth
// handles and a slope handle on either side.
bool isBandShape(int type)
{
    return type == 1 || type == 4 || type == 5;
}

const juce::Colour translucentWhite = juce::Colours::white.withAlpha(static_cast<juce::uint8>(0x80));

// Bounds that keep handle positions and responses finite.
constexpr float minBandwidth = 0.01f, maxBandwidth = 64.0f;
// The lower bound keeps 12 / slope in updateHandles finite: at 0.01 the slope handle's ratio is
// 1201, at 10000 it is 1.0012.
constexpr float minSlope = 0.01f, maxSlope = 10000.0f;
constexpr float maxLevel = 1000.0f;

// Needed ahead of juce::jlimit, because a NaN fails both of its comparisons and would come out
// unchanged.
float finiteOr(float v, float fallback)
{
    return std::isfinite(v) ? v : fallback;
}
} // namespace

// setBand uses this to detect that nothing changed, so a field left out here would no longer
// update the display when it alone changes. Exact float comparison is enough because sanitized
// replaces NaN, which would never equal itself.
bool EqualizerCurveEditor::BandDefinition::operator==(const BandDefinition& o) const
{
    return type == o.type && frequency == o.frequency && gain == o.gain && bandwidth == o.bandwidth
           && slope == o.slope && resonance == o.resonance && channelMode == o.channelMode && fixedSlope == o.fixedSlope
           && colour == o.colour && solo == o.solo && bypass == o.bypass;
}

EqualizerCurveEditor::EqualizerCurveEditor()
{
    updateGrid();
}

// Null and repeated listeners are ignored. A listener that also implements the base editor's
// interface is registered there too, so one call brings it both kinds of event.
void EqualizerCurveEditor::addListener(Listener* l)
{
    if (l == nullptr || std::find(eqListeners.begin(), eqListeners.end(), l) != eqListeners.end())
        return;
    eqListeners.push_back(l);
    if (auto* curveListener = dynamic_cast<CurveEditor::Listener*>(l))
        CurveEditor::addListener(curveListener);
}

// The object must still be alive, since the dynamic_cast inspects it. Null does no harm: it
// matches no entry and casts to null.
void EqualizerCurveEditor::removeListener(Listener* l)
{
    eqListeners.erase(std::remove(eqListeners.begin(), eqListeners.end(), l), eqListeners.end());
    if (auto* curveListener = dynamic_cast<CurveEditor::Listener*>(l))
        CurveEditor::removeListener(curveListener);
}

// Returns a copy, and a default band for an unknown id; callers that must tell the two apart ask
// bands.contains first.
EqualizerCurveEditor::BandDefinition EqualizerCurveEditor::getBand(int id) const
{
    return bands.contains(id) ? bands[id] : BandDefinition();
}

// Logarithmic position between the frequency limits, which must be positive and different. With
// limits of 20 and 20000, 200 Hz gives 1 / 3. Frequencies outside the limits land outside 0 to 1
// and are not clamped.
double EqualizerCurveEditor::xOf(double f) const
{
    return std::log10(f / minFrequency) / std::log10(static_cast<double>(maxFrequency) / minFrequency);
}

// The inverse of xOf: with limits of 20 and 20000, x = 0.5 gives about 632.5 Hz.
double EqualizerCurveEditor::frequencyOf(double x) const
{
    return minFrequency * std::pow(10.0, x * std::log10(static_cast<double>(maxFrequency) / minFrequency));
}

// Linear in decibels: with limits of -24 and 24, 0 dB lies at 0.5 and 12 dB at 0.75. gainOf is the
// inverse, and the two have to stay so for a dragged handle to land where it was dropped.
double EqualizerCurveEditor::yOf(double g) const
{
    return (g - minGain) / (static_cast<double>(maxGain) - minGain);
}

double EqualizerCurveEditor::gainOf(double y) const
{
    return minGain + (static_cast<double>(maxGain) - minGain) * y;
}

// Makes the numeric fields finite and in range, taking the previous value for one that is
// unusable. Type, channel mode, colour and flags pass through unchanged.
EqualizerCurveEditor::BandDefinition EqualizerCurveEditor::sanitized(const BandDefinition& d,
                                                                     const BandDefinition& previous) const
{
    BandDefinition s = d;
    // Sorted because juce::jlimit needs its lower limit first, even if the owner has set the
    // frequency limits the other way round.
    const float lo = std::min(minFrequency, maxFrequency), hi = std::max(minFrequency, maxFrequency);
    s.frequency = juce::jlimit(lo, hi, finiteOr(d.frequency, juce::jlimit(lo, hi, finiteOr(previous.frequency, lo))));
    s.gain = juce::jlimit(-maxLevel, maxLevel, finiteOr(d.gain, finiteOr(previous.gain, 0.0f)));
    s.resonance = juce::jlimit(-maxLevel, maxLevel, finiteOr(d.resonance, finiteOr(previous.resonance, 0.0f)));
    // +inf (a slope handle on the band edge) is the steepest slope kept.
    auto positive = [](float v, float fallback, float low, float high) {
        // Unlike finiteOr, this replaces NaN alone, so that an infinity reaches jlimit and becomes
        // the nearer bound.
        if (std::isnan(v))
            v = std::isfinite(fallback) ? fallback : low;
        return juce::jlimit(low, high, v);
    };
    s.bandwidth = positive(d.bandwidth, previous.bandwidth, minBandwidth, maxBandwidth);
    s.slope = positive(d.slope, previous.slope, minSlope, maxSlope);
    return s;
}

// The by-value parameter is the working copy the listeners may correct. Nothing is stored here:
// the caller gets the result and decides whether to keep it.
EqualizerCurveEditor::BandDefinition EqualizerCurveEditor::sendChanged(int id, BandDefinition definition)
{
    callEqListeners([&](Listener& l) { l.bandDefinitionChanged(this, id, definition); });
    return definition;
}

// Stores a band and refreshes everything drawn from it. The listeners' corrections are not read
// back here; a caller that wants them runs sendChanged first and passes its result in, as
// handlePositionChanged does.
void EqualizerCurveEditor::setBand(int id, const BandDefinition& definition)
{
    const BandDefinition previous = getBand(id);
    const BandDefinition stored = sanitized(definition, previous);
    // Also ends recursion: a listener that answers bandDefinitionChanged by setting the same
    // values again returns here.
    if (stored == previous)
        return;
    // Stored before the listeners are told, so that a getBand from within the callback already
    // sees the new values.
    bands.set(id, stored);
    sendChanged(id, stored);
    // While no band is active, the first one set becomes active, except for type 8. The handles
    // and curves are rebuilt below, after this choice, since both depend on activeBand.
    if (activeBand < 0 && stored.type != 8)
    {
        activeBand = id;
        callEqListeners([&](Listener& l) { l.activeBandChanged(this, id); });
    }
    updateHandles();
    updateCurves();
    updateCursorText();
}

// activeBand may still name the removed band during the two updates: updateHandles makes extra
// handles only for bands it finds in the map, and updateCurves checks for a response first. The
// listeners are not told.
void EqualizerCurveEditor::removeBand(int id)
{
    bands.remove(id);
    updateHandles();
    updateCurves();
    if (activeBand == id)
        activeBand = -1;
}

// Accepts a negative id, which leaves no band active and takes away the extra handles and the
// active band's curve.
void EqualizerCurveEditor::setActiveBand(int id)
{
    if (id == activeBand)
        return;
    // Has to come before updateHandles, which carries over a handle's selected flag; otherwise the
    // previous band's handle would stay selected.
    unSelectHandles();
    activeBand = id;
    updateHandles();
    updateCurves();
    updateCursorText();
    // Sent last, so that listeners find handles, curves and text already switched.
    callEqListeners([&](Listener& l) { l.activeBandChanged(this, id); });
}

// Tells no listener, so the owner can call it from bandModeChanged without starting a loop. An
// unknown id or an unchanged state costs no rebuild.
void EqualizerCurveEditor::setSoloBandState(int id, bool solo)
{
    if (!bands.contains(id) || bands[id].solo == solo)
        return;
    bands.getReference(id).solo = solo;
    updateHandles();
    updateCurves();
    repaint();
}

void EqualizerCurveEditor::setBypassBandState(int id, bool bypass)
{
    if (!bands.contains(id) || bands[id].bypass == bypass)
        return;
    // Changes both pictures: updateHandles draws a bypassed band in translucent white, and
    // updateSumCurve leaves it out of the sums.
    bands.getReference(id).bypass = bypass;
    updateHandles();
    updateCurves();
    repaint();
}

// Handles -------------------------------------------------------------------

void EqualizerCurveEditor::updateHandles()
{
    // The extra handles belong to the active band alone, so they are dropped here and rebuilt
    // below. The loop relies on their ids lying without foreign ones between these two constants.
    for (int id = lowerBandwidthHandleId; id <= resonanceHandleId; ++id)
        removeHandle(id);
    // Ids are collected first and removed afterwards, because removing entries during the
    // iteration would disturb the iterator. Ids from firstOwnerHandleId up belong to the owner and
    // are left alone.
    juce::Array<int> stale;
    for (juce::HashMap<int, Handle>::Iterator i(handles); i.next();)
        if (i.getKey() < firstOwnerHandleId && !bands.contains(i.getKey()))
            stale.add(i.getKey());
    for (int id : stale)
        removeHandle(id);

    for (juce::HashMap<int, BandDefinition>::Iterator i(bands); i.next();)
    {
        const int id = i.getKey();
        const BandDefinition b = i.getValue();
        const juce::Colour c = b.bypass ? translucentWhite : b.colour;
        // Only types 0 to 7 have a handle. The continue also keeps an active band of another type
        // from getting extra handles.
        if (b.type >= 8 || b.type < 0)
        {
            removeHandle(id);
            continue;
        }
        const bool wasSelected = handles.contains(id) && handles[id].selected;
        // Starts from the existing handle, so that fields not set below survive the rebuild.
        Handle h = handles.contains(id) ? handles[id] : Handle();
        h.x = static_cast<float>(xOf(b.frequency));
        h.rotation = 0;
        h.colour = c;
        static const char* const letters[] = {"", "M", "S", "L", "R"};
        // The range check keeps the index inside the five letters; any other mode, like mode 0,
        // shows no label.
        h.label = b.channelMode >= 0 && b.channelMode <= 4 ? letters[b.channelMode] : "";
        // With selection enabled the active band's handle is always selected and the others keep
        // their state; with it disabled the flag is cleared.
        h.selected = selectionEnabled && (wasSelected || id == activeBand);
        h.selectable = true;
        if (hasGain(b.type))
        {
            h.y = static_cast<float>(yOf(b.gain));
            h.size = 12.0f;
            h.shape = Handle::circle;
            h.guides = 0;
        }
        else
        {
            // Without a gain the height says nothing, so the handle sits at the top edge or at
            // mid-height and a vertical guide marks its frequency.
            h.guides = Handle::verticalGuide;
            h.y = edgeMarkers ? 1.0f : 0.5f;
            h.size = edgeMarkers ? 24.0f : 12.0f;
            h.shape = edgeMarkers ? Handle::triangle : Handle::square;
        }
        handles.set(id, h);

        if (id != activeBand)
            continue;
        // Half the bandwidth as a frequency ratio, the bandwidth being in octaves. A bandwidth of
        // 2 gives E = 2, so a band at 1000 Hz has its edges at 500 and 2000 Hz.
        const double E = std::pow(2.0, b.bandwidth / 2.0);
        const float gy = static_cast<float>(yOf(b.gain));
        // Builds each extra handle afresh, so it is neither selected nor selectable, whatever the
        // handle it replaces was.
        auto extra = [&](int hid, double x, float y, int shape, int rotation) {
            Handle e;
            e.x = static_cast<float>(x);
            e.y = y;
            e.colour = c;
            e.size = 12.0f;
            e.shape = shape;
            e.rotation = rotation;
            handles.set(hid, e);
        };
        if (isBandShape(b.type))
        {
            // handleOffset pushes the markers outwards, which keeps them beside the band's own
            // handle even at the smallest bandwidth. handlePositionChanged takes the same offset
            // off again, so the two must change together.
            extra(lowerBandwidthHandleId, xOf(b.frequency / E) - handleOffset, gy, Handle::triangle, 1);
            extra(upperBandwidthHandleId, xOf(b.frequency * E) + handleOffset, gy, Handle::triangle, 3);
        }
        if (!b.fixedSlope)
        {
            // The ratio between the slope handle's frequency and the edge it is measured from:
            // slope 12 gives 2, one octave out, and slope 24 gives 1.5. handlePositionChanged
            // inverts this as 12 / (ratio - 1).
            const double t = 12.0 / b.slope + 1.0;
            const int shape = edgeMarkers ? Handle::triangle : Handle::tee;
            if (isBandShape(b.type))
            {
                extra(lowerSlopeHandleId, xOf(b.frequency / E / t) - handleOffset, gy, shape, 1);
                extra(upperSlopeHandleId, xOf(b.frequency * E * t) + handleOffset, gy, shape, 3);
            }
            else if (b.type == 0 || b.type == 3 || b.type == 7)
                extra(upperSlopeHandleId, xOf(b.frequency * t) + handleOffset, gy, shape, 3);
            else if (b.type == 2 || b.type == 6)
                extra(lowerSlopeHandleId, xOf(b.frequency / t) - handleOffset, gy, shape, 1);
        }
        if (showResonanceHandle && (b.type == 0 || b.type == 2 || b.type == 3 || b.type == 6))
        {
            // The handle lies on the side the gain points to. A gain of 6 with resonance 3 puts it
            // at 9 dB plus four offsets, a gain of -6 with resonance 3 at -9 dB minus four
            // offsets.
            const bool up = b.gain >= 0.0f;
            const double y = up ? yOf(b.gain + b.resonance) + 4.0 * handleOffset : yOf(b.gain - b.resonance) - 4.0 * handleOffset;
            extra(resonanceHandleId, xOf(b.frequency), static_cast<float>(y), Handle::tee, up ? 2 : 0);
        }
    }
}

// Turns a handle's new position into band values. The handle is written back from the rebuilt set
// at the end, so it shows the value that was kept and not the pointer's position.
void EqualizerCurveEditor::handlePositionChanged(int id, Handle& handle)
{
    if (id >= 0 && id <= maxBandId)
    {
        BandDefinition b = getBand(id);
        b.frequency = static_cast<float>(frequencyOf(handle.x));
        // Types 3 to 6 keep a gain of 0, so a vertical drag has no effect on them.
        b.gain = (b.type >= 3 && b.type <= 6) ? 0.0f : static_cast<float>(gainOf(handle.y));
        // The listeners' corrections (a value held to its parameter's
        // range) are what the editor keeps, so the handle stops there.
        b = sendChanged(id, b);
        setBand(id, b);
        if (handles.contains(id))
            handle = handles[id];
        repaint();
        updateCursorText();
        return;
    }
    // Owner handles are not interpreted here. The ids that remain are the extra handles, which
    // edit the active band.
    if (id > firstOwnerHandleId - 1 || activeBand < 0)
        return;
    BandDefinition b = getBand(activeBand);
    const double F = b.frequency, E = std::pow(2.0, b.bandwidth / 2.0);
    const bool lower = id == lowerBandwidthHandleId || id == lowerSlopeHandleId;
    // Undoes the outward shift from updateHandles: lower handles were moved left, upper ones
    // right. The resonance handle's value comes from y alone, so its x does not matter.
    double x = handle.x;
    if (id == lowerBandwidthHandleId || id == lowerSlopeHandleId || id == resonanceHandleId)
        x += handleOffset;
    else
        x -= handleOffset;
    const double D = frequencyOf(x);
    // The frequency the distance is measured from: the centre for bandwidth handles, but the
    // band's edge on the handle's side for the slope of a band shape.
    double R = F;
    if (id != lowerBandwidthHandleId && id != upperBandwidthHandleId && isBandShape(b.type))
        R = D > F ? F * E : F / E;
    // How far out the handle lies, at least 1; a handle dragged across to the wrong side counts as
    // 1. With F at 1000 Hz and the upper bandwidth handle at 2000 Hz the ratio is 2.
    double ratio = 1.0;
    if (id != resonanceHandleId)
        ratio = lower ? (F > D ? R / D : 1.0) : (D > F ? D / R : 1.0);
    ratio = std::max(ratio, 1.0);
    // The inverses of the placements in updateHandles. A ratio of 2 gives a bandwidth of 2 octaves
    // or a slope of 12. At a ratio of 1 the bandwidth is 0 and the slope infinite, which setBand
    // moves to minBandwidth and maxSlope.
    if (id == lowerBandwidthHandleId || id == upperBandwidthHandleId)
        b.bandwidth = static_cast<float>(2.0 * std::log2(ratio));
    else if (id == lowerSlopeHandleId || id == upperSlopeHandleId)
        b.slope = static_cast<float>(12.0 / (ratio - 1.0));
    else if (id == resonanceHandleId)
        b.resonance = b.gain >= 0.0f ? static_cast<float>(gainOf(handle.y - 4.0 * handleOffset)) - b.gain
                                     : b.gain - static_cast<float>(gainOf(handle.y + 4.0 * handleOffset));
    // Held in a local because a listener may switch the active band during sendChanged, and the
    // result must go back to the band it came from.
    const int band = activeBand;
    b = sendChanged(band, b);
    setBand(band, b);
    // Called even though setBand does so too: setBand returns early when the stored band did not
    // change, and the dragged handle must still go back to its place.
    updateHandles();
    if (handles.contains(id))
        handle = handles[id];
    updateCursorText();
}

// Focusing a band's handle makes that band active. Unlike setActiveBand, this does not unselect
// the other handles. Other ids only refresh the text.
void EqualizerCurveEditor::handleFocusChanged(int id)
{
    if (id >= 0 && id <= maxBandId)
    {
        if (bands.contains(id) && id != activeBand)
        {
            activeBand = id;
            callEqListeners([&](Listener& l) { l.activeBandChanged(this, id); });
        }
        updateHandles();
        updateCurves();
        repaint();
    }
    updateCursorText();
}

void EqualizerCurveEditor::handleDoubleClick(int id, Handle&)
{
    // Double clicks on extra handles are ignored. The reset itself is left to the listeners.
    if (isBand(id))
        callEqListeners([&](Listener& l) { l.resetBand(this, id); });
}

// Only asks for a band at this frequency and gain; none exists until the owner calls setBand.
void EqualizerCurveEditor::backGroundDoubleClick(juce::Point<float> p)
{
    const float f = static_cast<float>(frequencyOf(p.x)), g = static_cast<float>(gainOf(p.y));
    callEqListeners([&](Listener& l) { l.newBandRequest(this, f, g); });
}

// Texts ---------------------------------------------------------------------

juce::String EqualizerCurveEditor::getFrequencyInfo(float f) const
{
    juce::String text = juce::String::formatted("%.1f Hz", static_cast<double>(f));
    const double semitones = 12.0 * std::log(static_cast<double>(f) / tuningFrequency) / std::log(2.0);
    // A frequency of zero or below gives an infinity or NaN here, which must not reach the
    // conversion to int; the text then stays without a note name.
    if (!std::isfinite(semitones))
        return text;
    const int n = roundEven(semitones);
    // From here up, n + 48 is not negative, so the remainder is a valid index into the names.
    if (n >= -48)
    {
        // The list starts at A, but octave numbers change at C, hence 57 in place of 48. n = 0
        // gives A4, n = 2 gives B4 (59 / 12 = 4) and n = 3 gives C5 (60 / 12 = 5).
        static const char* const names[] = {"A", "Bb", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "Ab"};
        text << " (" << names[(n + 48) % 12] << juce::String((n + 57) / 12) << ")";
    }
    return text;
}

void EqualizerCurveEditor::getCursorInfoFromPoint(juce::Point<float> p, juce::String& text)
{
    text = getFrequencyInfo(static_cast<float>(frequencyOf(p.x)))
           + juce::String::formatted(", %.1f dB", gainOf(p.y));
}

void EqualizerCurveEditor::updateCursorText()
{
    if (activeBand < 0)
    {
        cursorInfo.clear();
        return;
    }
    const BandDefinition b = getBand(activeBand);
    // The text follows the focused handle; with any other focus the last text stays. The format
    // strings go through translate, so a translation has to keep exactly one floating-point
    // placeholder.
    const int focused = getFocusedHandleId();
    if (focused == activeBand)
    {
        if (b.type >= 8 || b.type < 0)
            cursorInfo.clear();
        else if (b.type == 3 || b.type == 6)
            cursorInfo = getFrequencyInfo(b.frequency);
        else
            cursorInfo = getFrequencyInfo(b.frequency) + juce::String::formatted(", %.1f dB", static_cast<double>(b.gain));
    }
    else if (focused == lowerBandwidthHandleId || focused == upperBandwidthHandleId)
        cursorInfo = juce::String::formatted(juce::translate("%.2f oct."), static_cast<double>(b.bandwidth));
    else if (focused == lowerSlopeHandleId || focused == upperSlopeHandleId)
        cursorInfo = juce::String::formatted(juce::translate("%.1f dB / oct."), static_cast<double>(b.slope));
    else if (focused == resonanceHandleId)
        cursorInfo = juce::String::formatted(juce::translate("%.1f dB"), static_cast<double>(b.resonance));
}

// Grid ----------------------------------------------------------------------

void EqualizerCurveEditor::updateGrid()
{
    xGrid.clear();
    if (frequencyGrid)
    {
        // Lines at 10, 20 to 90, 100, 200 and so on. When c reaches 100, s grows from 10 to 100,
        // so the next line is at 200. The small tolerance absorbs rounding in the running sum.
        double s = 10.0;
        for (double c = 10.0; c < maxFrequency && xGrid.size() < 10000;)
        {
            if (c >= minFrequency)
                xGrid.push_back(static_cast<float>(xOf(c)));
            c += s;
            if (c >= 10.0 * s - 1e-6 * s)
                s *= 10.0;
        }
    }
    yGrid.clear();
    // A step of zero or less would never reach 1, so it means no horizontal lines. The step is in
    // normalised height: 0.25 gives lines at 0.25, 0.5 and 0.75.
    if (gridStep > 0.0f)
        for (double v = gridStep; v < 1.0; v += static_cast<double>(gridStep))
            yGrid.push_back(static_cast<float>(v));

    // Labels rounded to whole numbers at equal steps: -24 to 24 in twelfths gives -24, -20 and so
    // on to 24. The loop bound is above 1 because the summed float steps can end slightly past 1,
    // and the end marker must not be lost.
    auto markersFor = [](float lo, float hi, float step) {
        std::list<Axis::Marker> list;
        for (double d = 0.0; d < 1.0 + step; d += static_cast<double>(step))
            list.push_back({juce::String(roundEven(lo + (static_cast<double>(hi) - lo) * d)), static_cast<float>(d)});
        return list;
    };
    // A small range gets half as many steps, since rounding would repeat labels: -3 to 3 in sixths
    // gives whole numbers, in twelfths it would give halves.
    if (gainAxis != nullptr)
        gainAxis->setCustomMarkers(markersFor(minGain, maxGain, maxGain < 6.0f ? 1.0f / 6.0f : 1.0f / 12.0f));
    if (magnitudeAxis != nullptr)
        magnitudeAxis->setCustomMarkers(
            markersFor(minMagnitude, maxMagnitude, minMagnitude <= -90.0f ? 1.0f / 6.0f : 1.0f / 12.0f));
}

// Pointer and keys ----------------------------------------------------------

void EqualizerCurveEditor::mouseDown(const juce::MouseEvent& e)
{
    // The bottom 24 pixels hold the keyboard drawn by paint; the heights must agree. A press there
    // does not reach the base class, so it starts no drag or selection.
    if (showKeyboard && e.y >= getHeight() - 24)
    {
        if (activeBand < 0 || getWidth() <= 0)
            return;
        const double x = static_cast<double>(e.x) / getWidth();
        // Snaps to the nearest semitone. With a tuning of 440 Hz, a click at 455 Hz is 0.58
        // semitones up, so n = 1 and the band is offered about 466.2 Hz.
        const int n = roundEven(12.0 * std::log2(frequencyOf(x) / tuningFrequency));
        BandDefinition b = getBand(activeBand);
        b.frequency = static_cast<float>(tuningFrequency * std::pow(2.0, n / 12.0));
        sendChanged(activeBand, b);
        return;
    }
    // Comes first because focusing a handle can switch activeBand through handleFocusChanged, and
    // the copy below has to be of the band now pressed.
    CurveEditor::mouseDown(e);
    // The state before any modifier takes effect, to which modifierKeysChanged and mouseUp return.
    if (activeBand >= 0)
        pressedBand = getBand(activeBand);
    // The right button asks for solo whatever the keys; otherwise Ctrl alone asks for solo, Shift
    // alone for bypass, and both together for nothing. Solo and bypass are never both requested.
    const bool ctrl = e.mods.isCtrlDown(), shift = e.mods.isShiftDown(), right = e.mods.isRightButtonDown();
    bool solo = false, bypass = false;
    if (!ctrl)
    {
        solo = right;
        bypass = shift && !right;
    }
    else if (!shift)
        solo = true;
    else
        solo = right;
    if ((solo && !pressedBand.solo) || (bypass && !pressedBand.bypass))
        callEqListeners([&](Listener& l) { l.bandModeChanged(this, solo, bypass); });
}

void EqualizerCurveEditor::mouseUp(const juce::MouseEvent& e)
{
    CurveEditor::mouseUp(e);
    if (activeBand < 0 || !bands.contains(activeBand))
        return;
    const BandDefinition b = getBand(activeBand);
    // Solo and bypass from a press are momentary: if they differ from the state at the press, the
    // listeners are asked to put it back.
    if (b.solo != pressedBand.solo || b.bypass != pressedBand.bypass)
    {
        const bool solo = pressedBand.solo, bypass = pressedBand.bypass;
        callEqListeners([&](Listener& l) { l.bandModeChanged(this, solo, bypass); });
    }
}

void EqualizerCurveEditor::modifierKeysChanged(const juce::ModifierKeys& modifiers)
{
    CurveEditor::modifierKeysChanged(modifiers);
    if (getDragState() != dragging || activeBand < 0)
        return;
    const bool ctrl = modifiers.isCtrlDown(), shift = modifiers.isShiftDown();
    // Mid-drag, Ctrl alone turns solo on and Shift alone bypass; with neither or both, the state
    // from the press applies again. So releasing Ctrl ends a solo that Ctrl began.
    const bool solo = ctrl && !shift ? true : pressedBand.solo;
    const bool bypass = shift && !ctrl ? true : pressedBand.bypass;
    const BandDefinition b = getBand(activeBand);
    if (solo != b.solo || bypass != b.bypass)
        callEqListeners([&](Listener& l) { l.bandModeChanged(this, solo, bypass); });
}

void EqualizerCurveEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (activeBand < 0)
        return;
    BandDefinition b = getBand(activeBand);
    const float dx = wheel.deltaX, dy = wheel.deltaY;
    // For band shapes the wheel changes the bandwidth, with Shift the gain and with Ctrl the
    // slope; sideways movement also changes the slope when no key is held. The sums may leave the
    // allowed range, as setBand limits them.
    if (isBandShape(b.type))
    {
        if (e.mods.isCtrlDown())
        {
            if (!b.fixedSlope)
                b.slope += 6.0f * dy;
        }
        else if (e.mods.isShiftDown())
            b.gain += dy;
        else
        {
            b.bandwidth += 0.5f * dy;
            if (!b.fixedSlope)
                b.slope += 6.0f * dx;
        }
    }
    else if (b.type >= 0 && b.type < 8 && !b.fixedSlope)
        b.slope += 6.0f * dy;
    const int id = activeBand;
    // The two gesture calls enclose the change, so that a listener can treat one wheel step as one
    // complete edit.
    callEqListeners([&](Listener& l) { l.bandGestureChange(true, this, id); });
    b = sendChanged(id, b);
    callEqListeners([&](Listener& l) { l.bandGestureChange(false, this, id); });
    setBand(id, b);
    repaint();
}

void EqualizerCurveEditor::resized()
{
    // Nine pixels as a fraction of the width: 0.01 at 900 pixels. A width of zero gives zero,
    // avoiding the division.
    handleOffset = getWidth() > 0 ? 9.0f / static_cast<float>(getWidth()) : 0.0f;
}

void EqualizerCurveEditor::colourChanged()
{
    // The curves hold their colours as values, so they must be rebuilt to take up new ones.
    updateCurves();
}

// Response curves -----------------------------------------------------------

void EqualizerCurveEditor::updateCurves()
{
    // One sample for each pixel column; without a width all the responses are empty.
    const int n = std::max(0, getWidth());
    const double L = std::log10(static_cast<double>(maxFrequency) / minFrequency);
    std::vector<float> freqs(static_cast<size_t>(n));
    std::vector<double> logs(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        freqs[static_cast<size_t>(i)] = static_cast<float>(minFrequency * std::pow(10.0, L * i / n));
        // Taken from the rounded float, so that both lists describe exactly the same frequency.
        logs[static_cast<size_t>(i)] = std::log(static_cast<double>(freqs[static_cast<size_t>(i)]));
    }
    const audio::EqualizerBandShapes shapes(freqs, logs);

    juce::HashMap<int, audio::Signal32> responses;
    // The fourth sum is wanted whatever the bands; the others are added when a band of a matching
    // channel mode needs them told apart.
    std::array<bool, 4> needed{false, false, false, true};
    bool anySolo = false;
    for (juce::HashMap<int, BandDefinition>::Iterator i(bands); i.next();)
    {
        const BandDefinition b = i.getValue();
        const auto m = audio::equalizerBandResponse(shapes, freqs.size(), b.type, b.solo, b.frequency, b.gain,
                                                    b.bandwidth, b.slope / 6.0, b.resonance);
        audio::Signal32 r(1, n);
        if (n > 0)
            std::copy(m.begin(), m.end(), r.getWritePointer(0));
        responses.set(i.getKey(), r);
        anySolo = anySolo || b.solo;
        if (b.type >= 0 && b.type < 8)
        {
            if (b.channelMode == 3 || b.channelMode == 4)
                needed[leftSource] = needed[rightSource] = true;
            else if (b.channelMode == 2)
                needed[sideSource] = needed[midSource] = true;
            else if (b.channelMode == 1)
                needed[midSource] = true;
        }
    }
    // One solo band hides all the sums. Sums no longer needed are removed, or their last curve
    // would stay on screen.
    for (int s = 0; s < 4; ++s)
    {
        if (needed[static_cast<size_t>(s)] && !anySolo)
            updateSumCurve(s, responses);
        else
            removeCurve(firstSumCurveId + s);
    }

    if (activeBand >= 0 && responses.contains(activeBand))
    {
        const BandDefinition b = getBand(activeBand);
        const audio::Signal32 r = responses[activeBand];
        Curve curve;
        curve.points.ensureStorageAllocated(n);
        const float* v = n > 0 ? r.getReadPointer(0) : nullptr;
        for (int i = 0; i < n; ++i)
        {
            // The response is an amplitude factor: 1 gives 0 dB and 2 about 6 dB. A factor of 0
            // gives minus infinity and is put on the bottom edge.
            const double y = yOf(20.0 * std::log10(static_cast<double>(v[i])));
            curve.points.add({static_cast<float>(i) / n, std::isfinite(y) ? static_cast<float>(y) : 0.0f});
        }
        curve.lineColour = b.colour;
        curve.fillColour = juce::Colours::transparentBlack;
        if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
            theme->getActiveBandCurveColours(b.bypass ? translucentWhite : b.colour, curve.lineColour, curve.fillColour);
        curve.thickness = 0.5f;
        // A normal fill grows from mid-height, which is 0 dB when the gain limits are symmetric; a
        // solo band is filled from the bottom.
        curve.fillBase = b.solo ? 0.0f : 0.5f;
        setCurve(activeBandCurveId, curve);
    }
    else
        removeCurve(activeBandCurveId);
    // setCurve does not repaint, so this one call covers all the curves set above.
    repaint();
}

// Combines the bands' factors into one curve for a source from 0 to 3, which is the row of the
// actions table. responses must hold an entry for each band.
void EqualizerCurveEditor::updateSumCurve(int source, const juce::HashMap<int, audio::Signal32>& responses)
{
    static const juce::Colour fixed[3] = {juce::Colours::red.withAlpha(static_cast<juce::uint8>(0x80)),
                                          juce::Colours::green.withAlpha(static_cast<juce::uint8>(0x80)),
                                          juce::Colours::steelblue.withAlpha(static_cast<juce::uint8>(0xcc))};
    const juce::Colour line = source >= 0 && source < 3 ? fixed[source] : findColour(sumCurveColourId);
    // Per mode: 1 multiplies, 2 adds half the deviation, 0 leaves the sum.
    static const int actions[4][5] = {
        {1, 2, 2, 1, 0}, // left
        {1, 2, 2, 0, 1}, // right
        {1, 0, 1, 2, 2}, // side
        {1, 1, 0, 2, 2}, // mid
    };
    std::vector<float> sum;
    for (juce::HashMap<int, BandDefinition>::Iterator i(bands); i.next();)
    {
        const audio::Signal32 r = responses[i.getKey()];
        // The first band sets the length even when it is bypassed, so bands that are all bypassed
        // still give a flat line at 0 dB.
        if (sum.empty())
            sum.assign(static_cast<size_t>(r.getNumOfSamples()), 1.0f);
        const BandDefinition b = i.getValue();
        if (b.bypass || b.channelMode < 0 || b.channelMode > 4 || r.getNumOfSamples() == 0)
            continue;
        const int action = actions[source][b.channelMode];
        const float* v = r.getReadPointer(0);
        const size_t count = std::min(sum.size(), static_cast<size_t>(r.getNumOfSamples()));
        // Multiplying factors adds their decibels. A band on one of two channels counts half: a
        // left band with factor 2 takes the mid sum from 1 to 1.5, the mean of 2 and 1.
        if (action == 1)
            for (size_t k = 0; k < count; ++k)
                sum[k] *= v[k];
        else if (action == 2)
            for (size_t k = 0; k < count; ++k)
                sum[k] += 0.5f * (v[k] - 1.0f);
    }
    // No bands, or an editor without width: an older curve must not remain.
    if (sum.empty())
    {
        removeCurve(firstSumCurveId + source);
        return;
    }
    const int n = static_cast<int>(sum.size());
    Curve curve;
    curve.points.ensureStorageAllocated(n);
    for (int k = 0; k < n; ++k)
    {
        const float v = sum[static_cast<size_t>(k)];
        // A sum at or below zero (deep mid or side cuts) lies on the bottom edge.
        const double y = v > 0.0f ? yOf(20.0 * std::log10(static_cast<double>(v))) : 0.0;
        curve.points.add({static_cast<float>(k) / n, std::isfinite(y) ? static_cast<float>(y) : 0.0f});
    }
    curve.lineColour = line;
    curve.fillColour = findColour(sumCurveFillColourId);
    auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel());
    curve.thickness = theme != nullptr ? theme->getDefaultCurveThickness() : 1.0f;
    curve.fillBase = 0.0f;
    setCurve(firstSumCurveId + source, curve);
}

void EqualizerCurveEditor::updateNyquistIndicator()
{
    // Shades the frequencies above half the sample rate, when the axis reaches that far: at 48000
    // Hz the limit has to exceed 24000. A sample rate of zero removes the shading.
    if (sampleRate > 0.0 && maxFrequency > 0.5 * sampleRate)
    {
        const float xN = static_cast<float>(xOf(0.5 * sampleRate));
        Curve c;
        // Runs along the bottom, where the fill has no height, and steps up at xN, so only the
        // part to its right is coloured.
        c.points.addArray({juce::Point<float>(0.0f, 0.0f), {xN, 0.0f}, {xN, 1.0f}, {1.0f, 1.0f}});
        c.lineColour = juce::Colours::transparentBlack;
        c.fillColour = juce::Colours::red.withAlpha(static_cast<juce::uint8>(0x33));
        c.thickness = 1.5f;
        c.fillBase = 0.0f;
        setCurve(nyquistCurveId, c);
    }
    else
        removeCurve(nyquistCurveId);
    repaint();
}

// Draws a spectrum as the peak of the bins between pixel columns, each bin averaged over the
// channels. It ends in setCurveAndRepaint, so it belongs to the message thread.
void EqualizerCurveEditor::setMagnitudesCurve(int curveId, const audio::Signal32& magnitudes,
                                              const types::Range<float>& levels, double rate, juce::Colour line,
                                              juce::Colour fill, float thickness)
{
    const int K = magnitudes.getNumOfSamples(), C = magnitudes.getNumOfChannels();
    if (K == 0 || C == 0)
    {
        removeCurve(curveId);
        repaint();
        return;
    }
    const int n = getWidth();
    const double step = std::pow(static_cast<double>(maxFrequency) / minFrequency, 1.0 / std::max(n, 1));
    // The added 1 keeps the division in bin defined at a rate of 0. At 48000 Hz with 1024 bins,
    // 1000 Hz gives 42.66 and so bin 43.
    const double h = rate * 0.5 + 1.0;
    auto bin = [&](double f) { return std::max(0, roundEven(f / h * K)); };
    // The next bin to read, limited to the array because the lowest frequency may map beyond it.
    int a = juce::jlimit(0, K - 1, bin(minFrequency));
    bool first = true;
    double f = minFrequency;
    const float width = levels.end - levels.start;
    Curve curve;
    curve.points.ensureStorageAllocated(std::min(n, K));
    int previous = -1;
    for (int k = 0; k < n; ++k, f *= step)
    {
        const int b = bin(f);
        // At low frequencies many columns share a bin; only the first of them adds a point, so the
        // line runs straight between bins.
        if (b == previous && !first)
            continue;
        if (b != a || first)
        {
            float v = 0.0f;
            // Takes the peak from bin a up to but not including b: with a = 5 and b = 8 it reads
            // 5, 6 and 7 and leaves a at 8. The first column reads its own bin without advancing,
            // so the next one reads it again. Beyond the last bin v stays 0.
            if (b < K && (a < b || first))
            {
                do
                {
                    float mean = 0.0f;
                    for (int c = 0; c < C; ++c)
                        mean += magnitudes.getReadPointer(c)[a];
                    v = std::max(v, mean / static_cast<float>(C));
                    if (!first)
                        ++a;
                    first = false;
                } while (a < b && a < K);
            }
            // Silence gives minus infinity, replaced by -2 to put the point well below the plot.
            const float y = (20.0f * std::log10(v) - levels.start) / width;
            curve.points.add({static_cast<float>(xOf(f)), std::isfinite(y) ? y : -2.0f});
        }
        previous = b;
    }
    curve.lineColour = line;
    curve.fillColour = fill;
    curve.thickness = thickness;
    curve.fillBase = 0.0f;
    setCurveAndRepaint(curveId, curve);
}

// Keyboard ------------------------------------------------------------------

void EqualizerCurveEditor::paint(juce::Graphics& g)
{
    // The keyboard is drawn afterwards, over the bottom of the finished plot.
    CurveEditor::paint(g);
    if (!showKeyboard)
        return;
    const float w = static_cast<float>(getWidth());
    juce::Rectangle<float> K(2.0f, static_cast<float>(getHeight() - 24) + 1.0f, std::max(0.0f, w - 4.0f), 22.0f);
    g.setColour(findColour(curveEditorBackgroundColourId));
    g.fillRect(K);
    // Octaves are counted from A, with octave 4 starting at the tuning frequency. With 20 to 20000
    // Hz and a tuning of 440 Hz the loop runs from -1 to 9.
    const int first = (roundEven(12.0 * std::log2(minFrequency / tuningFrequency)) + 37) / 12;
    const int last = (roundEven(12.0 * std::log2(maxFrequency / tuningFrequency)) + 59) / 12;
    // On the same count as Key::semitone, where the tuning frequency is 48, or 12 * 4. The large
    // negative number matches no key.
    const int activeKey = activeBand >= 0 && bands.contains(activeBand)
                              ? roundEven(12.0 * std::log2(bands[activeBand].frequency / tuningFrequency)) + 48
                              : -100000;
    struct Key
    {
        juce::Rectangle<float> area;
        bool black;
        int semitone;
        float centre, dotY;
    };
    std::vector<Key> keys;
    for (int o = first; o < last && o - first < 64; ++o)
    {
        // Seven factors of 1.1040895 make 2, so an octave holds seven white keys of equal width on
        // the logarithmic axis. 1.0507566 is the square root of that factor and starts the octave
        // half a key below A.
        double lowEdge = tuningFrequency * std::pow(2.0, o - 4) / 1.0507566;
        int semitone = 12 * o;
        for (int k = 0; k < 7; ++k)
        {
            const double N1 = lowEdge, N2 = lowEdge * 1.1040895;
            const float x1 = static_cast<float>(xOf(N1)), x2 = static_cast<float>(xOf(N2));
            const float left = w * std::min(x1, x2), kw = w * std::abs(x2 - x1);
            // Half a pixel is taken off each side to leave gaps, and keys reaching past the strip
            // are clipped to it. semitone advances here and for the black key, twelve times an
            // octave.
            keys.push_back({juce::Rectangle<float>(left + 0.5f, K.getY() + 0.5f, std::max(kw - 1.0f, 0.0f),
                                                   std::max(K.getHeight() - 1.0f, 0.0f))
                                .getIntersection(K),
                            false, semitone++, left + kw / 2.0f, K.getBottom()});
            // No black key after B (k 1) and E (k 4).
            if (k != 1 && k != 4)
                keys.push_back({juce::Rectangle<float>(left + 0.75f * kw, K.getY(), 0.5f * kw, 0.5f * K.getHeight())
                                    .getIntersection(K),
                                true, semitone++, left + kw, K.getY() + 0.5f * K.getHeight()});
            lowEdge = N2;
        }
    }
    // White keys first, because the black ones overlap the edges between them.
    for (bool black : {false, true})
    {
        g.setColour(black ? juce::Colours::black : juce::Colours::white);
        for (const auto& key : keys)
            if (key.black == black)
                g.fillRect(key.area);
    }
    for (const auto& key : keys)
        if (key.semitone == activeKey)
        {
            // A match means the active band exists, as activeKey was computed from it. The dot is
            // 4 pixels across, centred 4 pixels above the key's lower end.
            g.setColour(bands[activeBand].colour);
            g.fillEllipse(key.centre - 2.0f, key.dotY - 4.0f - 2.0f, 4.0f, 4.0f);
        }
}
} // namespace velk
