/*
 * Shows an audio clip in one lane per channel, as a waveform, a spectrogram or a pitch deviation,
 * and lets its selection, view and playback be controlled. Changes of content, size, range or mode
 * lead to updateVisualization, which requests a picture from the renderer; renderDelivered puts
 * the result on the background and keeps it, and paint copies that picture and draws selection,
 * cursor and overlays over it. Notifications from the clip are posted with callAsync before they
 * touch the editor or its listeners, so they may arrive from a worker. The clip pointer is never
 * null: an empty clip stands in when there is no content.
 */
#include "waveeditor/ClipEditor.h"

#include "waveeditor/ClipEditorCursors.h"

#include "core/graphics/Palettes.h"
#include "document/AudioProcessingReader.h"
#include "document/BufferedAudioReader.h"
#include "document/SegmentedAudioReaders.h"
#include "dsp/restoration/FilteringProcessor.h"
#include "overlays/ClipDetailsPanel.h"
#include "overlays/RetouchOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace velk
{
namespace
{
// Positions stored by hosts and tasks come as 64-bit integers of either
// spelling, or as int.
bool readInt64(const PropertyContainer& properties, int id, long long& out)
{
    // On false the output keeps its earlier value, both for a missing property and for one of
    // another type.
    if (!properties.hasProperty(id))
        return false;
    const Variant v = properties.getVariant(id);
    if (v.isType<long long>())
        out = v.get<long long>();
    else if (v.isType<long>())
        out = v.get<long>();
    else if (v.isType<int>())
        out = v.get<int>();
    else
        return false;
    return true;
}

constexpr int laneGap = 8;
constexpr int collapsedLaneHeight = 24;

// Clamps a candidate vertical range into the limits, keeping its width
// while it fits.
types::Range<float> clampInto(types::Range<float> candidate, types::Range<float> limits)
{
    // With limits 0 to 1, a range of 0.8 to 1.2 moves to 0.6 to 1.0. One wider than the limits,
    // such as -1 to 3, cannot keep its width and becomes 0 to 1.
    const float w = candidate.end - candidate.start;
    if (candidate.end > limits.end)
        return {std::max(limits.start, limits.end - w), limits.end};
    if (candidate.start < limits.start)
        return {limits.start, std::min(limits.end, limits.start + w)};
    return candidate;
}
} // namespace

ClipEditor::ClipEditor(audio::AudioIO* engine)
    : BaseEditor(engine), clip(std::make_shared<audio::AudioClip>()),
      renderer(std::make_unique<audio::VisualizationRenderer>()), readerPool(std::make_shared<ThreadPool>(1))
{
    // The cursor pictures are character arrays, so sizeof counts the terminating zero, which is
    // not part of the SVG text and is taken off here.
    const auto cursor = [](const char* svg, size_t size, juce::Point<int> hotSpot) {
        return createCursor(svg, size - 1, hotSpot);
    };
    moveCursor = cursor(clipeditorcursors::moveCursor, sizeof clipeditorcursors::moveCursor, {0, 0});
    copyCursor = cursor(clipeditorcursors::copyCursor, sizeof clipeditorcursors::copyCursor, {0, 0});
    pencilCursor = cursor(clipeditorcursors::pencilCursor, sizeof clipeditorcursors::pencilCursor, {0, 0});
    illegalCursor = cursor(clipeditorcursors::illegalCursor, sizeof clipeditorcursors::illegalCursor, {16, 16});
    // A colour is set only if neither the look-and-feel nor this component has one, so a theme's
    // choice wins. findColour then has a value for both ids in any case.
    const auto setDefault = [this](int id, juce::Colour colour) {
        if (!getLookAndFeel().isColourSpecified(id) && !isColourSpecified(id))
            setColour(id, colour);
    };
    setDefault(waveformColourId, juce::Colour(0xFFFFDE6F));
    setDefault(zoomRectangleColourId, juce::Colour(0x3060F060));
    clip->addListener(this);
    anchorOverlay = std::make_unique<AnchorOverlay>(this, clip.get(), clip.get());
    addOverlay(anchorOverlay.get());
    retouchEditor = std::make_unique<DetailsPanelEditorAdapter<ClipEditor>>(*this);
    retouchOverlay = std::make_unique<RetouchOverlay>(*retouchEditor);
    addOverlay(retouchOverlay.get());
}

ClipEditor::~ClipEditor()
{
    // No render reaches the editor from here on.
    renderer.reset();
    // The engine can be playing for someone else, so it is stopped only while its source is this
    // editor's own reader.
    if (audioIO != nullptr && playbackReader != nullptr && audioIO->getSource() == playbackReader
        && audioIO->getPlaybackState() != audio::PlaybackState::Stopped)
        audioIO->stopPlayback();
    // The clip is shared and may outlive the editor, so it must not keep a pointer to this
    // listener.
    clip->removeListener(this);
    removeOverlay(anchorOverlay.get());
    removeOverlay(retouchOverlay.get());
    // The overlay was built on *retouchEditor and is deleted here while that adapter still exists.
    retouchOverlay.reset();
}

// ---------------------------------------------------------------- content

void ClipEditor::setContent(std::shared_ptr<audio::AudioClip> newClip)
{
    // Null means no content. An empty clip takes its place so that the rest of the class can use
    // the pointer without testing it.
    if (newClip == nullptr)
        newClip = std::make_shared<audio::AudioClip>();
    // A growth over the old clip is of no use any more.
    magicWandRun.reset();
    // The editor leaves the old clip before the pointer changes; afterwards there would be no way
    // to reach that clip and it would go on notifying this editor.
    clip->removeListener(this);
    clip = std::move(newClip);
    clip->addListener(this);
    setContentLength(clip->getLength());
    waveformVisualizer.setSourceContent(clip);
    spectrogramVisualizer.setSourceContent(clip);
    pitchDeviationVisualizer.setSourceContent(clip);

    // The old overlay leaves the host (and its capture) before it is deleted.
    removeOverlay(anchorOverlay.get());
    // An anchor overlay is given raw pointers to one clip and cannot be carried over to another,
    // so a new one is made for each clip. It has missed the layout and range notifications so far
    // and gets the bounds and the view range by hand.
    auto overlay = std::make_unique<AnchorOverlay>(this, clip.get(), clip.get());
    anchorOverlay = std::move(overlay);
    addOverlay(anchorOverlay.get());
    anchorOverlay->setParentHostBounds({0, 0, getWidth(), getHeight()});
    passTimeRangeToOverlays(getViewRange());
    repaint();

    // Called directly because the new clip has not reported any change. The work itself is posted
    // and runs later, after this method has returned.
    contentChanged(clip.get());
}

long long ClipEditor::getTimeOffset() const
{
    long long offset = 0;
    // Property 10 of the clip holds the offset. Missing or not an integer, it counts as 0.
    return readInt64(*clip, 10, offset) ? offset : 0;
}

int ClipEditor::getNumChannels() const
{
    return static_cast<int>(clip->getAudioFormat().getNumOfChannels());
}

// ------------------------------------------------------------- view modes

audio::BaseAudioVisualizer& ClipEditor::getCurrentVisualizer()
{
    switch (viewMode)
    {
        case Spectrogram: return spectrogramVisualizer;
        case PitchDeviation: return pitchDeviationVisualizer;
        default: return waveformVisualizer;
    }
}

const audio::BaseAudioVisualizer& ClipEditor::getCurrentVisualizer() const
{
    // The cast is harmless because the other overload only picks a member and changes nothing.
    return const_cast<ClipEditor*>(this)->getCurrentVisualizer();
}

void ClipEditor::setViewMode(ViewMode mode)
{
    if (mode == viewMode)
        return;
    // Leaving the spectrogram keeps its tool and selection for the return. With the zoom tool
    // active, the selection saved earlier is kept instead of the present one.
    if (viewMode == Spectrogram)
    {
        spectralToolType = toolType;
        if (spectralToolType != ZoomTool)
            savedSpectralSelection = selection;
    }
    viewMode = mode;
    if (mode == Spectrogram || mode == PitchDeviation)
    {
        // The saved selection comes back only if the time range is still the same, which means
        // that just its frequency part or shape was lost in the meantime. If the user has chosen
        // another time range, that choice stands.
        if (!savedSpectralSelection.isEmpty() && savedSpectralSelection.hasTimeRange == selection.hasTimeRange
            && savedSpectralSelection.timeRange == selection.timeRange)
        {
            setSelection(savedSpectralSelection);
            if (retouchOverlay->isActive() != savedRetouchActive)
                retouchOverlay->setActiveState(savedRetouchActive);
            else
                retouchOverlay->updateButtonPositions();
        }
        else
            retouchOverlay->setActive(savedRetouchActive, true);
        repaint();
        // The tool is restored without setToolType, so the listeners and toolActive are brought up
        // to date here.
        if (spectralToolType != toolType)
        {
            toolType = spectralToolType;
            editorListeners.call([this](Listener& l) { l.toolChanged(this, toolType); });
            toolActive = toolType != TimeRangeSelection;
        }
    }
    else
    {
        // The waveform works with time selections only, so any spectral tool is put back to the
        // plain time range tool.
        if (toolType != TimeRangeSelection)
        {
            toolType = TimeRangeSelection;
            editorListeners.call([this](Listener& l) { l.toolChanged(this, TimeRangeSelection); });
        }
        toolActive = toolType != TimeRangeSelection;
        // Read before the overlay is switched off in the next step; the other order would always
        // remember it as inactive.
        savedRetouchActive = retouchOverlay->isActive();
        retouchOverlay->setActiveState(false);
        repaint();
        // The conversion below drops the frequency part, so the full selection goes into the
        // history first and can be retrieved from there.
        storeSelectionToHistory(selection);
        setSelection(selection.convertToTimeDomain(contentLength));
    }
    updateVisualization();
    editorListeners.call([this](Listener& l) { l.viewModeChanged(this); });
}

void ClipEditor::setToolType(ToolType tool)
{
    if (tool == toolType)
        return;
    toolType = tool;
    // Any tool other than the plain time range selection counts as active.
    toolActive = tool != TimeRangeSelection;
    editorListeners.call([this, tool](Listener& l) { l.toolChanged(this, tool); });
    repaint();
}

void ClipEditor::setRetouchToolActive(bool active)
{
    if (retouchOverlay != nullptr)
        retouchOverlay->setActive(active, true);
    repaint();
}

bool ClipEditor::getRetouchToolActive() const noexcept
{
    return retouchOverlay != nullptr && retouchOverlay->isActive();
}

void ClipEditor::zoomVertically(float factor)
{
    auto& v = getCurrentVisualizer();
    const auto r = v.getVerticalRange();
    // Zooms around the middle of the range: -1 to 1 with a factor of 0.5 becomes -0.5 to 0.5. A
    // factor above 1 widens the range until clampInto stops it at the limits.
    const float c = (r.start + r.end) * 0.5f, h = (r.end - r.start) * factor * 0.5f;
    v.setVerticalRange(clampInto({c - h, c + h}, v.getVerticalViewLimits()));
    editorListeners.call([this](Listener& l) { l.viewChanged(this); });
    updateVisualization();
}

void ClipEditor::scrollVertically(float fraction)
{
    auto& v = getCurrentVisualizer();
    const auto r = v.getVerticalRange();
    // The step is a part of the visible span, so scrolling feels alike at each zoom level. A
    // positive fraction lowers the range: 0 to 10 with 0.1 moves to -1 to 9, and clampInto pushes
    // it back inside the limits without changing its width.
    const float s = (r.end - r.start) * fraction;
    v.setVerticalRange(clampInto({r.start - s, r.end - s}, v.getVerticalViewLimits()));
    editorListeners.call([this](Listener& l) { l.viewChanged(this); });
    updateVisualization();
}

void ClipEditor::setVerticalViewRange(types::Range<float> range)
{
    // Unlike zooming and scrolling, this passes the range on without clampInto, so the caller
    // answers for the limits.
    getCurrentVisualizer().setVerticalRange(range);
    editorListeners.call([this](Listener& l) { l.viewChanged(this); });
    updateVisualization();
}

juce::Rectangle<int> ClipEditor::getCurrentViewRectangle() const
{
    return getChannelRect(activeChannel);
}

void ClipEditor::timeRangeChanged(const TimeRange& previous, const TimeRange& current)
{
    BaseEditor::timeRangeChanged(previous, current);
    // The overlays learn the new range before the listeners and the renderer do.
    passTimeRangeToOverlays(current);
    editorListeners.call([this](Listener& l) { l.viewChanged(this); });
    updateVisualization();
}

void ClipEditor::resized()
{
    layOutOverlays(getWidth(), getHeight());
    // The margin of one pixel leaves room for the frame that paint draws just outside the lanes.
    setViewBounds({1, 1, getWidth() - 2, getHeight() - 2});
    updateVisualization();
}

void ClipEditor::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // Alt with the wheel changes the number of harmonics of the selection by one per event.
    // Inertial events are left to the base class, so a flick does not run the count up.
    if (e.mods.isAltDown() && !wheel.isInertial)
    {
        const int count = selection.getHarmonics();
        // The count does not go below 1. Turning down at 1 gives max(1, 0) = 1, which equals the
        // present count, so no selection change is reported.
        const int wanted = std::max(1, wheel.deltaY > 0.0f ? count + 1 : count - 1);
        if (wanted != count)
        {
            Selection s = selection;
            s.setHarmonics(wanted);
            setSelection(s);
        }
        return;
    }
    BaseEditor::mouseWheelMove(e, wheel);
}

void ClipEditor::modifierKeysChanged(const juce::ModifierKeys& modifiers)
{
    BaseEditor::modifierKeysChanged(modifiers);
    const bool visible = modifiers.isCtrlDown() && modifiers.isAltDown();
    // Repaints only when the readout appears or disappears, not at each change of a modifier key.
    if (visible != readoutVisible)
    {
        readoutVisible = visible;
        repaint();
    }
}

void ClipEditor::mouseMove(const juce::MouseEvent& e)
{
    BaseEditor::mouseMove(e);
    // The readout follows the mouse, so it needs a repaint per move; without it a move costs none
    // here.
    if (readoutVisible)
        repaint();
}

// --------------------------------------------------------------- painting

float ClipEditor::getDisplayScale()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return static_cast<float>(display->scale);
    return 1.0f;
}

juce::Rectangle<int> ClipEditor::getChannelRect(int channel) const
{
    const juce::Rectangle<int> R = viewBounds;
    const int n = getNumChannels();
    if (n <= 0)
        return R;
    // A stale expanded channel (the clip has fewer now) expands none.
    if (expandedChannel < 0 || expandedChannel >= n)
    {
        // Lane heights are rounded up and the stride is rounded down, so two lanes fill the view
        // to its last pixel. With a height of 209 and 2 channels, 201 pixels remain beside the
        // gap: the lanes are 101 high with a stride of 108 and cover 0 to 101 and 108 to 209.
        const int avail = R.getHeight() - laneGap * (n - 1);
        const int laneHeight = (avail + n - 1) / n;
        const int stride = avail / n + (n >= 2 ? laneGap : 0);
        return {R.getX(), R.getY() + channel * stride, R.getWidth(), laneHeight};
    }
    // The other lanes shrink to a fixed height and the expanded one takes the rest. With a height
    // of 200, 3 channels and channel 1 expanded, it gets 200 - 2 * 32 = 136, and the lanes start
    // at 0, 32 and 176.
    const int expandedHeight = R.getHeight() - (collapsedLaneHeight + laneGap) * (n - 1);
    int top = R.getY();
    for (int i = 0; i < channel; ++i)
        top += (i == expandedChannel ? expandedHeight : collapsedLaneHeight) + laneGap;
    return {R.getX(), top, R.getWidth(), channel == expandedChannel ? expandedHeight : collapsedLaneHeight};
}

int ClipEditor::timeToX(long long t) const
{
    const auto& v = getViewRange();
    // An empty view range would divide by zero below.
    if (v.end <= v.start)
        return viewBounds.getX();
    // Multiplied in 64 bits before dividing, which keeps the precision: for a width of 800 and a
    // view of 0 to 44100, time 11025 lies 200 pixels from the left edge. Times outside the view
    // give positions outside it, and callers clip them.
    return static_cast<int>(viewBounds.getX() + static_cast<long long>(viewBounds.getWidth()) * (t - v.start)
                                                   / (v.end - v.start));
}

float ClipEditor::yOf(float frequency, juce::Rectangle<int> lane) const
{
    const auto mapping = spectrogramVisualizer.getFrequencyMapping();
    const auto r = spectrogramVisualizer.getVerticalRange();
    const float span = r.end - r.start;
    // The vertical range is in the units of the frequency mapping, not in Hz, so the frequency is
    // mapped first. Higher values lie further up and give a smaller y.
    const float mapped = static_cast<float>(mapping->forward(frequency));
    if (span == 0.0f)
        return static_cast<float>(lane.getBottom());
    return static_cast<float>(lane.getY() + lane.getHeight())
           - (mapped - r.start) * static_cast<float>(lane.getHeight()) / span;
}

void ClipEditor::updateVisualization()
{
    // Without audio there is no picture; paint then fills the background and draws the guides
    // itself. Pending renders are cancelled so that a late one cannot bring back the old content.
    if (clip->getLength() < 1)
    {
        visualizationImage = {};
        if (renderer != nullptr)
            renderer->cancelAll();
        repaint();
        return;
    }
    // The picture is rendered in the display's physical pixels, so the logical lane sizes are
    // scaled here and paint scales its source coordinates in the same way.
    const float scale = getDisplayScale();
    const int n = std::max(1, getNumChannels());
    const int width = static_cast<int>(static_cast<float>(getChannelRect(0).getWidth()) * scale);
    std::vector<int> heights;
    int H = 0;
    for (int i = 0; i < n; ++i)
    {
        heights.push_back(static_cast<int>(std::lround(static_cast<float>(getChannelRect(i).getHeight()) * scale)));
        H += heights.back();
    }
    // Nothing can be rendered before the component has a size, or after the destructor has dropped
    // the renderer. The last picture stays.
    if (width < 1 || H < 1 || renderer == nullptr)
        return;
    const auto range = getViewRange();
    // An empty range cannot be rendered, so a blank picture of the right size replaces the old
    // one.
    if (range.end <= range.start)
    {
        renderer->cancelAll();
        visualizationImage = juce::Image(juce::Image::SingleChannel, width, H, true);
        repaint();
        return;
    }
    auto& visualizer = getCurrentVisualizer();
    visualizer.setSourceContent(clip);
    // The mode is copied into the callback because the view may switch before the result arrives,
    // and the guides have to suit the picture that was rendered.
    const ViewMode mode = viewMode;
    renderer->requestRender(
        visualizer, width, range, std::move(heights),
        [this, mode](const audio::VisualizationRenderer::Result& r) { renderDelivered(r, mode); },
        findColour(waveformColourId));
}

void ClipEditor::renderDelivered(const audio::VisualizationRenderer::Result& result, ViewMode mode)
{
    // A result without a picture keeps the one shown so far.
    if (!result.image.isValid())
        return;
    const int w = result.image.getWidth(), h = result.image.getHeight();
    // An opaque picture, which painting copies without blending: the lane
    // background, the waveform's guides and the rendered image over them.
    juce::Image image(juce::Image::RGB, w, h, true, juce::SoftwareImageType());
    {
        juce::Graphics g(image);
        g.fillAll(findColour(backgroundColourId));
        if (mode == Waveform)
        {
            // The rendered lanes are stacked without gaps, so the bands follow each other
            // directly, in physical pixels.
            int top = 0;
            for (int band : result.laneHeights)
            {
                paintWaveformGuides(g, {0, top, w, band});
                top += band;
            }
        }
        g.setOpacity(1.0f);
        g.drawImageAt(result.image, 0, 0);
    }
    visualizationImage = image;
    ++imagesDelivered;
    repaint();
}

void ClipEditor::paintWaveformGuides(juce::Graphics& g, juce::Rectangle<int> lane) const
{
    const auto r = waveformVisualizer.getVerticalRange();
    // Both cases would leave the mapping below without a meaning; an empty range would divide by
    // zero.
    if (lane.getHeight() <= 0 || r.end == r.start)
        return;
    // Maps a sample value to a row: in a lane from 0 to 200 showing -1 to 1, the value 0 lands on
    // 200 - 1 * 200 / 2 = 100.
    const auto yA = [&](float v) {
        return static_cast<int>(std::lround(static_cast<float>(lane.getY() + lane.getHeight())
                                            - (v - r.start) * static_cast<float>(lane.getHeight()) / (r.end - r.start)));
    };
    if (waveformVisualizer.getBoolProperty(audio::WaveformVisualizer::ShowZeroLine, true))
    {
        g.setColour(juce::Colour(0x33FFFFFF));
        const int y0 = yA(0.0f);
        // The line is left out when it would fall on or beyond the lane's edge.
        if (lane.getY() < y0 && y0 < lane.getBottom())
            g.fillRect(lane.getX(), y0, lane.getWidth(), 1);
    }
    if (waveformVisualizer.getBoolProperty(audio::WaveformVisualizer::ShowIllegalRange, true))
    {
        g.setColour(juce::Colour(0x1AFF0000));
        const auto band = [&](float a, float b) {
            // Clamping cuts the band to the visible part. For a lane 240 high showing -1.2 to 1.2,
            // the value 1 lies at row 20 and 2 is clamped to 0, so rows 0 to 20 are tinted. If the
            // view stays within -1 to 1, both ends meet on the same edge and nothing is drawn.
            const int ya = std::clamp(yA(a), lane.getY(), lane.getBottom());
            const int yb = std::clamp(yA(b), lane.getY(), lane.getBottom());
            if (ya != yb)
                g.fillRect(lane.getX(), std::min(ya, yb), lane.getWidth(), std::abs(yb - ya));
        };
        band(-1.0f, -2.0f);
        band(2.0f, 1.0f);
    }
}

juce::Colour ClipEditor::getSpectralSelectionColour() const
{
    const int palette = spectrogramVisualizer.getIntProperty(audio::SpectrogramVisualizer::Palette, 0);
    return juce::Colour(palette == 6 || palette == 7 ? 0x55EEAC18 : 0x55FFFFFF);
}

const juce::Image& ClipEditor::getEnlargedPicture(int factor)
{
    // Comparing images compares their shared pixel data, not the pixels, so this is cheap. Keeping
    // enlargedFrom holds that data alive, so a new picture cannot be mistaken for the old one.
    if (enlargedFactor == factor && enlargedFrom == visualizationImage)
        return enlargedImage;
    const int w = visualizationImage.getWidth(), h = visualizationImage.getHeight();
    juce::Image big(visualizationImage.getFormat(), w * factor, h * factor, false, juce::SoftwareImageType());
    {
        const juce::Image::BitmapData from(visualizationImage, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to(big, juce::Image::BitmapData::writeOnly);
        // Pixels are copied as raw bytes, so both images must have the same format and pixel size;
        // the new one takes its format from the source for that reason.
        const auto bytes = static_cast<size_t>(from.pixelStride);
        jassert(from.pixelStride == to.pixelStride);
        for (int y = 0; y < h; ++y)
        {
            const juce::uint8* source = from.getLinePointer(y);
            juce::uint8* row = to.getLinePointer(y * factor);
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < factor; ++k)
                    std::memcpy(row + static_cast<size_t>(x * factor + k) * bytes,
                                source + static_cast<size_t>(x) * bytes, bytes);
            // The other rows of a block are equal to the first, so the finished row is copied
            // whole instead of being enlarged again.
            for (int k = 1; k < factor; ++k)
                std::memcpy(to.getLinePointer(y * factor + k), row, static_cast<size_t>(w * factor) * bytes);
        }
    }
    enlargedImage = big;
    enlargedFrom = visualizationImage;
    enlargedFactor = factor;
    return enlargedImage;
}

void ClipEditor::paint(juce::Graphics& g)
{
    g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
    const float scale = getDisplayScale();
    const int n = getNumChannels();
    // Without channels one lane is still drawn, so the background and the frame appear. The
    // selection loop further down uses n and then draws nothing.
    const int lanes = std::max(1, n);
    const juce::Rectangle<int> clipBounds = g.getClipBounds();
    // A context that scales the picture by a whole factor (a scaled desktop
    // painting a picture rendered for the display, a zoomed snapshot) gets
    // the picture enlarged once, which it then copies: the same pixels as
    // resampling it at every paint. Larger factors, which would hold a far
    // larger copy, resample.
    const float ratio = g.getInternalContext().getPhysicalPixelScaleFactor() / scale;
    const int factor = static_cast<int>(std::lround(ratio));
    // A context scale of 2 on a display scale of 1 gives a ratio of 2 and uses the enlarged copy;
    // 3 on 2 gives 1.5, which rounds to 2 but misses the tolerance and is resampled. The display
    // scale must be whole too, because the source coordinates are rounded to picture pixels before
    // they are multiplied by the factor.
    const bool enlarged = visualizationImage.isValid() && factor >= 2 && factor <= 4
                          && std::abs(ratio - static_cast<float>(factor)) < 1.0e-3f && scale == std::round(scale);

    long long regionStart = 0, regionEnd = 0;
    const bool region = readInt64(*clip, 7, regionStart) && readInt64(*clip, 8, regionEnd);

    // The picture has no gaps between its lanes while the screen has, so the source row is counted
    // separately. With lanes 101 high, the second starts at y 108 in the view but at row 101 in
    // the picture.
    int bandOffset = 0;
    for (int i = 0; i < lanes; ++i)
    {
        const auto L = getChannelRect(i);
        // Only the part of the lane that needs painting is copied, which keeps a cursor or readout
        // repaint small.
        const auto S = L.getIntersection(clipBounds);
        if (!S.isEmpty())
        {
            if (visualizationImage.isValid())
            {
                g.setOpacity(1.0f);
                // Source columns count from the lane's left edge, which is
                // the image's first column.
                const int f = enlarged ? factor : 1;
                const auto sx = [&](int v) { return f * static_cast<int>(std::lround(static_cast<float>(v) * scale)); };
                g.drawImage(enlarged ? getEnlargedPicture(factor) : visualizationImage, S.getX(), S.getY(),
                            S.getWidth(), S.getHeight(), sx(S.getX() - L.getX()), sx(bandOffset + S.getY() - L.getY()),
                            sx(S.getWidth()), sx(S.getHeight()), false);
            }
            else
            {
                g.setColour(findColour(backgroundColourId));
                g.fillRect(S);
                paintWaveformGuides(g, L);
            }
            // Darkens what lies before property 7 and after property 8. Unless both are present as
            // integers, nothing is shaded; an edge outside the lane gives a width of 0 on its
            // side.
            if (region)
            {
                const int x7 = timeToX(regionStart), x8 = timeToX(regionEnd);
                g.setColour(juce::Colour(0xCC000000));
                g.fillRect(std::min(x7, L.getX()), L.getY(), std::max(0, x7 - L.getX()), L.getHeight());
                g.fillRect(x8, L.getY(), std::max(0, L.getRight() - x8), L.getHeight());
            }
        }
        bandOffset += L.getHeight();
    }

    // Selection, cursor and zoom rectangle per channel lane.
    const Selection sel = selection.applyHarmonics(contentLength);
    const auto channels = sel.getChannelSelection();
    const bool playing = ownsPlayback() && getPlaybackState() != audio::PlaybackState::Stopped;
    for (int c = 0; c < n; ++c)
    {
        const auto L = getChannelRect(c);
        juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(L);
        // A channel list shorter than the channel count leaves the remaining channels selected,
        // the same rule as in channelMaskOf.
        const bool selected = c >= static_cast<int>(channels.size()) || channels[static_cast<size_t>(c)];
        if (selected)
        {
            const juce::Colour colour =
                viewMode == Waveform ? findColour(rubberBandColourId) : getSpectralSelectionColour();
            juce::Rectangle<int> bounds = L;
            if (sel.hasTimeRange)
            {
                const int a = timeToX(sel.timeRange.start), b = timeToX(sel.timeRange.end);
                bounds.setX(std::min(a, b));
                bounds.setWidth(std::max(0, std::max(a, b) - std::min(a, b)));
            }
            if (sel.hasFrequencyRange)
            {
                const int hiY = static_cast<int>(std::lround(yOf(sel.frequencyRange.end, L)));
                const int loY = static_cast<int>(std::lround(yOf(sel.frequencyRange.start, L)));
                // The higher frequency has the smaller y, so hiY is normally the top edge.
                bounds.setY(std::min(hiY, loY));
                bounds.setHeight(std::max(0, loY - std::min(hiY, loY)));
            }
            // A selection that runs past the view is cut 3 pixels outside the lane, not at its
            // edge. The clip region hides those pixels, so no outline appears where the selection
            // merely leaves the view.
            bounds = bounds.getIntersection(L.expanded(3));
            if (sel.hasFilterShape())
            {
                // Finished contours are moved to one path and the contour in progress stays in the
                // other. Only finished ones are filled, while both are outlined, so a shape still
                // being drawn shows up as a line.
                juce::Path closed, open;
                bool hasLines = false;
                for (const auto& cmd : sel.getFilterShape().getCommandList())
                {
                    const float x = static_cast<float>(timeToX(cmd.sampleTime)), y = yOf(cmd.frequency, L);
                    if (cmd.type == 0)
                    {
                        open.startNewSubPath(x, y);
                    }
                    else if (cmd.type == 1)
                    {
                        open.lineTo(x, y);
                        hasLines = true;
                    }
                    else
                    {
                        open.closeSubPath();
                        closed.addPath(open);
                        open.clear();
                    }
                }
                g.setColour(colour);
                if (hasLines && !closed.isEmpty())
                    g.fillPath(closed);
                const juce::PathStrokeType outer(2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
                const juce::PathStrokeType inner(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
                // A wider dark line under a narrower light one keeps the outline visible on both
                // bright and dark pictures.
                g.setColour(juce::Colour(0x80000000));
                g.strokePath(closed, outer);
                g.strokePath(open, outer);
                g.setColour(juce::Colour(0xA6FFFFFF));
                g.strokePath(closed, inner);
                g.strokePath(open, inner);
                // The frame and corner handles are hidden during a gesture.
                if (uiState == NoGesture)
                {
                    g.setColour(colour);
                    g.drawRect(bounds, 1);
                    const juce::Point<int> corners[] = {bounds.getTopLeft(), bounds.getTopRight(),
                                                        bounds.getBottomLeft(), bounds.getBottomRight()};
                    g.setColour(juce::Colours::white);
                    for (const auto p : corners)
                        g.fillRect(p.x - 3, p.y - 3, 6, 6);
                    g.setColour(juce::Colours::black);
                    for (const auto p : corners)
                        g.drawRect(p.x - 4, p.y - 4, 8, 8, 1);
                }
            }
            else if (!sel.isEmpty())
            {
                g.setColour(colour);
                g.fillRect(bounds);
                if (viewMode == Spectrogram)
                {
                    auto outline = bounds;
                    // A selection limited only in time spans the full height, so its horizontal
                    // edges are pushed out of the lane and only the two time limits are seen. A
                    // selection limited only in frequency is treated the same way sideways.
                    if (sel.hasTimeRange && !sel.hasFrequencyRange)
                        outline = outline.expanded(0, 3);
                    else if (sel.hasFrequencyRange && !sel.hasTimeRange)
                        outline = outline.expanded(3, 0);
                    g.setColour(juce::Colour(0x80000000));
                    g.drawRect(outline.toFloat(), 2.0f);
                    g.setColour(juce::Colour(0xA6FFFFFF));
                    g.drawRect(outline.toFloat(), 1.0f);
                }
                else
                {
                    const int grid = waveformVisualizer.getIntProperty(audio::WaveformVisualizer::SelectionGrid, 0);
                    if (grid > 0)
                        g.setColour(juce::Colours::white);
                    if (grid >= 2)
                    {
                        // Divides the selection into equal parts: 1000 samples with a grid of 4
                        // give a step of 250 and lines at 250, 500 and 750 after its start. The
                        // outer limits get no line, which is why k runs from 1 to grid - 1.
                        const double step =
                            static_cast<double>(sel.timeRange.end - sel.timeRange.start) / static_cast<double>(grid);
                        for (int k = 1; k < grid; ++k)
                            g.fillRect(timeToX(sel.timeRange.start + static_cast<long long>(k * step)),
                                       bounds.getY() + 3, 1, bounds.getHeight() - 6);
                    }
                }
            }
            // The cursor is drawn only in selected channels. During playback it is shown in any
            // case; otherwise a running selection gesture hides it.
            if (playing || (isCursorVisible() && uiState != SelectionGesture))
            {
                g.setColour(findColour(cursorColourId));
                if (L.getHeight() > 0)
                    g.fillRect(juce::Rectangle<float>(static_cast<float>(timeToX(cursorPosition)),
                                                      static_cast<float>(L.getY()), 1.0f,
                                                      static_cast<float>(L.getHeight())));
            }
        }
        // Outside the test for selected channels, so the zoom rectangle covers all lanes. It spans
        // the lane's height except in the spectrogram, where it follows the chosen frequencies.
        if (uiState == ZoomGesture)
        {
            const int x1 = timeToX(zoomTimeRange.start), x2 = timeToX(zoomTimeRange.end);
            juce::Rectangle<float> zoom(static_cast<float>(x1), static_cast<float>(L.getY()),
                                        static_cast<float>(x2 - x1), static_cast<float>(L.getHeight()));
            if (viewMode == Spectrogram)
            {
                const float y1 = yOf(zoomFrequencyRange.start, L), y2 = yOf(zoomFrequencyRange.end, L);
                zoom = {static_cast<float>(x1), std::min(y1, y2), static_cast<float>(x2 - x1), std::abs(y2 - y1)};
            }
            g.setColour(findColour(zoomRectangleColourId));
            g.fillRect(zoom);
        }
    }

    paintOverlays(g);

    // Drawn after the overlays so that they cannot cover the frames, each of which lies one pixel
    // outside its lane.
    g.setColour(findColour(frameColourId));
    for (int i = 0; i < lanes; ++i)
        g.drawRect(getChannelRect(i).expanded(1), 1);

    if (readoutVisible && clip->getLength() > 0)
        paintReadout(g);
}

void ClipEditor::paintReadout(juce::Graphics& g)
{
    const auto R = viewBounds;
    const auto& v = getViewRange();
    const int mouseX = lastMousePosition.x, mouseY = lastMousePosition.y;
    long long t = v.start;
    if (R.getWidth() != 0)
        t = v.start + static_cast<long long>(std::llround(static_cast<double>(mouseX - R.getX())
                                                          * static_cast<double>(v.end - v.start) / R.getWidth()));
    juce::String text = TimeString::format(t, clip->getAudioFormat().sampleRate, readoutTimeFormat, false);

    int lane = 0;
    for (int i = 0; i < getNumChannels(); ++i)
        if (getChannelRect(i).getBottom() > mouseY)
        {
            lane = i;
            break;
        }
    const auto L = getChannelRect(lane);
    const float frac = L.getHeight() > 0 ? static_cast<float>(L.getBottom() - mouseY) / L.getHeight() : 0.0f;
    const float clamped = std::clamp(frac, 0.0f, 1.0f);
    float value = 0.0f; // in the lane's vertical units
    if (viewMode == Waveform)
    {
        const auto r = waveformVisualizer.getVerticalRange();
        value = r.start + clamped * (r.end - r.start);
        // The sign is dropped since a level depends only on the amplitude: 0.5 and -0.5 both read
        // -6.02 dB.
        text << ", " << juce::String(20.0 * std::log10(std::abs(value)), 2) << " dB";
    }
    else if (viewMode == Spectrogram)
    {
        const auto r = spectrogramVisualizer.getVerticalRange();
        // The value stays in the units of the mapping, and only the text is converted to Hz. The
        // crosshair below can therefore place it linearly, without mapping it again.
        value = r.start + clamped * (r.end - r.start);
        text << ", " << juce::String(spectrogramVisualizer.getFrequencyMapping()->inverse(value), 2) << " Hz";
    }
    else
    {
        const auto r = pitchDeviationVisualizer.getVerticalRange();
        value = r.start + frac * (r.end - r.start);
        text << ", " << juce::String(value, 2) << " cents";
    }

    const juce::Font font = g.getCurrentFont();
    const int width = static_cast<int>(std::ceil(font.getStringWidthFloat(text))) + 4;
    const int fontHeight = static_cast<int>(font.getHeight());
    int x = mouseX + 1;
    // The box stands to the right of the mouse, moves left when it would pass the right edge, and
    // is finally kept from passing the left edge, which wins if the text is wider than the view.
    if (x + width > R.getRight())
        x = R.getRight() - width;
    x = std::max(x, R.getX());
    const juce::Rectangle<int> box(x, R.getBottom() - fontHeight - 2, width, fontHeight + 2);
    g.setColour(juce::Colour(0xCCFFFFFF));
    g.fillRect(box);
    g.setColour(juce::Colours::black);
    g.setFont(13.0f);
    g.drawText(text, box, juce::Justification::centred, false);

    // The line marks the same value in each lane, so the channels can be compared, even though the
    // mouse is over only one of them.
    g.setColour(juce::Colour(0xCCFFFFFF));
    for (int c = 0; c < getNumChannels(); ++c)
    {
        const auto lr = getChannelRect(c);
        float y = 0.0f;
        if (viewMode == Spectrogram)
        {
            const auto r = spectrogramVisualizer.getVerticalRange();
            y = r.end != r.start ? static_cast<float>(lr.getBottom()) - (value - r.start) * lr.getHeight() / (r.end - r.start)
                                 : 0.0f;
        }
        else
        {
            const auto r = getCurrentVisualizer().getVerticalRange();
            y = r.end != r.start ? static_cast<float>(lr.getBottom()) - (value - r.start) * lr.getHeight() / (r.end - r.start)
                                 : 0.0f;
        }
        if (lr.getWidth() > 0)
            g.fillRect(lr.getX(), static_cast<int>(std::lround(y)), lr.getWidth(), 1);
        if (lr.getHeight() > 0)
            g.fillRect(mouseX, lr.getY(), 1, lr.getHeight());
    }
}

juce::Image ClipEditor::getOverviewVisualization(int width, int height)
{
    // Rendered once and kept until contentChanged clears it, at the size of the first request
    // after that.
    if (overviewImage.isValid())
        return overviewImage;
    const float scale = getDisplayScale();
    const int w = std::max(1, static_cast<int>(static_cast<float>(width) * scale));
    const int h = std::max(1, static_cast<int>(static_cast<float>(height) * scale));
    // A clip without audio gets a blank picture, so the caller has a valid image in any case.
    if (clip->getLength() < 1)
    {
        overviewImage = juce::Image(juce::Image::SingleChannel, w, h, true);
        return overviewImage;
    }
    audio::WaveformVisualizer overview;
    overview.setSourceContent(clip);
    graphics::BitmapImage bitmap(w, h, graphics::Alpha8);
    // Unlike the main view this is rendered directly and not through the renderer, so the caller
    // waits for it. The one lane takes the bitmap's full height.
    overview.updateVisualization(&bitmap, {0, clip->getLength()}, {h});
    overviewImage = audio::BaseAudioVisualizer::toSingleChannelImage(bitmap);
    return overviewImage;
}

// -------------------------------------------------------------- histories

ClipEditor::ViewState ClipEditor::currentViewState() const
{
    const auto mapping = spectrogramVisualizer.getFrequencyMapping();
    const auto r = spectrogramVisualizer.getVerticalRange();
    // The vertical limits are kept as frequencies and not in mapped units, so a stored view means
    // the same after the frequency mapping has changed.
    return {getViewRange().start, getViewRange().end, static_cast<float>(mapping->inverse(r.start)),
            static_cast<float>(mapping->inverse(r.end))};
}

void ClipEditor::storeViewToHistory(TimeRange range)
{
    // Empty ranges are not stored, since going back to one would show nothing.
    if (range.end <= range.start)
        return;
    // Time comes from the caller and frequency from the present view. A state equal to the newest
    // entry is skipped, so each step back changes something.
    ViewState state = currentViewState();
    state.start = range.start;
    state.end = range.end;
    if (viewHistory.hasPrevious() && viewHistory.getPrevious().back() == state)
        return;
    viewHistory.store(state);
}

void ClipEditor::storeSelectionToHistory(const Selection& s)
{
    selectionHistory.store(s);
}

void ClipEditor::applyViewState(const ViewState& state)
{
    setViewTimeRange({state.start, state.end});
    // The stored frequencies go through the mapping in force now, the reverse of currentViewState.
    const auto mapping = spectrogramVisualizer.getFrequencyMapping();
    spectrogramVisualizer.setVerticalRange({static_cast<float>(mapping->forward(state.lowFrequency)),
                                            static_cast<float>(mapping->forward(state.highFrequency))});
}

void ClipEditor::retrievePreviousView()
{
    if (viewHistory.hasPrevious())
        applyViewState(viewHistory.getPreviousState(currentViewState()));
}

void ClipEditor::retrieveNextView()
{
    if (viewHistory.hasNext())
        applyViewState(viewHistory.getNextState(currentViewState()));
}

void ClipEditor::retrievePreviousSelection()
{
    if (selectionHistory.hasPrevious())
        applyRetrievedSelection(selectionHistory.getPreviousState(selection));
}

void ClipEditor::retrieveNextSelection()
{
    if (selectionHistory.hasNext())
        applyRetrievedSelection(selectionHistory.getNextState(selection));
}

void ClipEditor::applyRetrievedSelection(const Selection& s)
{
    // The waveform view shows only the time part, on all channels.
    setSelection(viewMode == Waveform ? s.convertToTimeDomain(contentLength) : s);
    // Uses the member rather than the argument, because the conversion above may have changed what
    // was set.
    setCursorPosition(selection.timeRange.start, true, true);
}

// --------------------------------------------------------------- playback

std::shared_ptr<audio::BaseAudioReader>
ClipEditor::createAudioPlaybackReader(PlaybackMode mode, std::shared_ptr<audio::BaseAudioProcessor> processor,
                                      bool filtered, long long startPosition)
{
    const Selection S = selection;
    // Every channel is read ahead; the engine switches them.
    auto segments = clip->createAudioReader(0);
    const double rate = clip->getAudioFormat().sampleRate;
    // Half a second is read ahead, 22050 samples at 44100 Hz, and at least one sample for a very
    // low or missing rate.
    const int bufferLength = std::max(1, static_cast<int>(std::nearbyint(rate * 0.5)));
    auto buffered = std::make_shared<audio::BufferedAudioReader>(segments, bufferLength, readerPool);
    const audio::AudioFormat format = buffered->getFormat();
    // The processor learns the format first and then gets the host information for the selection,
    // before any reader can pull audio through it.
    if (processor != nullptr)
    {
        processor->setFormat(format, format);
        clip->setProcessorHostInfo(S, processor);
    }
    // Only playing from the cursor and looping can be filtered, and only if the selection has a
    // frequency part or a shape; a pure time selection has nothing to filter by.
    const bool filter = (mode == PlayFromCursor || mode == PlayLoop) && filtered
                        && (S.hasFrequencyRange || S.hasFilterShape());
    if (filter)
    {
        // With a filter, the processor goes inside it as the region processor and is not chained
        // after it. Half the sample rate is passed as the upper frequency limit, for example 22050
        // Hz at 44100 Hz.
        auto filtering = std::make_shared<audio::FilteringProcessor>();
        const Selection shaped =
            S.forceTimeFrequencyGeometry(contentLength, static_cast<float>(rate * 0.5));
        filtering->setFormat(format, format);
        filtering->setFilterGeometry(shaped.getFilterShape());
        filtering->setRegionProcessor(processor);
        filtering->setProcessingPosition(startPosition);
        return std::make_shared<audio::AudioProcessingReader>(buffered, filtering);
    }
    if (processor != nullptr)
    {
        return std::make_shared<audio::AudioProcessingReader>(buffered, processor);
    }
    return buffered;
}

uint64_t ClipEditor::channelMaskOf(const ChannelSelection& channels)
{
    // Starts with all channels on and clears the deselected ones, so channels beyond the list stay
    // audible: {true, false} clears only bit 1. The shifted 1 is 64 bits wide because a plain int
    // could not reach the higher channels.
    uint64_t mask = audio::ChannelMaskRamp::allChannels;
    for (size_t c = 0; c < channels.size() && c < size_t(audio::ChannelMaskRamp::maximumChannels); ++c)
        if (!channels[c])
            mask &= ~(uint64_t(1) << c);
    return mask;
}

uint64_t ClipEditor::getPlaybackChannelMask() const
{
    return channelMaskOf(selection.getChannelSelection());
}

// ---------------------------------------------------------- notifications

void ClipEditor::contentChanged(audio::AudioClip* source)
{
    (void)source;
    // Posted, so this runs after the notifying code has gone on. It reads the clip held at that
    // time, which may no longer be the source.
    callAsync([this] {
        auto& s = spectrogramVisualizer;
        // New content can change the vertical limits, so the old range is fitted into them before
        // rendering.
        s.setVerticalRange(clampInto(s.getVerticalRange(), s.getVerticalViewLimits()));
        // Tests the length known before this change, so content arriving in an empty editor starts
        // with an empty time selection. It has to come before setContentLength, which replaces
        // that length.
        if (contentLength == 0)
        {
            Selection empty;
            empty.hasTimeRange = true;
            setSelection(empty);
        }
        setContentLength(clip->getLength());
        editorListeners.call([this](Listener& l) { l.contentChanged(this); });
        overviewImage = {};
        updateVisualization();
    });
}

void ClipEditor::requestNewSelection(audio::AudioClip* source, const Selection& requested, bool moveCursor)
{
    (void)source;
    // Posted like the other relays: the clip's worker never waits for the
    // message thread, which may itself be waiting for that worker.
    callAsync([this, requested, moveCursor] {
        // Views other than the spectrogram take only the time part, the pitch deviation included.
        setSelection(viewMode == Spectrogram ? requested : requested.convertToTimeDomain(contentLength));
        // If the caller does not insist, the cursor stays put for an empty selection and while
        // this editor is playing, where moving it would disturb playback.
        if (!moveCursor)
        {
            if (requested.isEmpty())
                return;
            if (audioIO != nullptr && ownsPlayback() && audioIO->getPlaybackState() != audio::PlaybackState::Stopped)
                return;
        }
        setCursorPosition(requested.timeRange.start, true, true);
    });
}

void ClipEditor::taskStarted(audio::AudioClip*, const std::shared_ptr<BaseTask>& task, const std::string& name)
{
    // The shared pointer and the text are captured by value, so both live until the message is
    // delivered. The inner lambda may use references because it runs at once. The other task
    // relays follow this pattern.
    callAsync([this, task, name] { editorListeners.call([&](Listener& l) { l.taskStarted(this, task, name); }); });
}

void ClipEditor::taskCompleted(audio::AudioClip*, const std::shared_ptr<BaseTask>& task)
{
    callAsync([this, task] { editorListeners.call([&](Listener& l) { l.taskCompleted(this, task); }); });
}

void ClipEditor::taskFailed(audio::AudioClip*, const std::shared_ptr<BaseTask>& task, const std::string& message)
{
    callAsync(
        [this, task, message] { editorListeners.call([&](Listener& l) { l.taskFailed(this, task, message); }); });
}

void ClipEditor::taskStatusUpdate(audio::AudioClip*, const std::shared_ptr<BaseTask>& task, const std::string& text,
                                  float progress)
{
    callAsync([this, task, text, progress] {
        editorListeners.call([&](Listener& l) { l.taskStatusUpdate(this, task, text, progress); });
    });
}

void ClipEditor::selectionChanged(const Selection& previous, const Selection& current)
{
    // The base tells its listeners and repaints the editor.
    BaseEditor::selectionChanged(previous, current);
    // The clip keeps a copy of the selection as a property, so code that has only the clip can
    // read it.
    clip->setProperty(audio::AudioClip::SelectionProperty, current, true);

    // A playing chain follows the channel choice at once.
    if (audioIO != nullptr && (ownsPlayback() || (scrubReader != nullptr && audioIO->getSource() == scrubReader)))
        audioIO->setPlaybackChannelMask(channelMaskOf(current.getChannelSelection()));

    editorListeners.call([&](Listener& l) { l.selectionChanged(this, previous, current); });
}

void ClipEditor::cursorPositionChanged()
{
    BaseEditor::cursorPositionChanged();
    editorListeners.call([this](Listener& l) { l.cursorPositionChanged(this); });
}

void ClipEditor::showContextMenu(const juce::Point<int>& screenPosition)
{
    editorListeners.call([&](Listener& l) { l.showContextMenu(this, screenPosition); });
}

void ClipEditor::onApply(PropertyPageComponent*, PropertyContainer*)
{
    // Applied properties can alter the picture and the view limits, so both the renderer and the
    // listeners are told.
    updateVisualization();
    editorListeners.call([this](Listener& l) { l.viewChanged(this); });
}
} // namespace velk
