#pragma once

// The common base of the clip renderers (waveform, spectrogram, pitch
// deviation): a property map of view settings, a media source and a vertical
// axis range, rendered over a time range into a bitmap of stacked lanes, one
// lane per channel. Lane i covers the rows from the sum of the heights of the
// lanes before it, for its own height, and shows channel i.
//
// Threads: the visualizer itself belongs to the message thread. A render that
// runs elsewhere works from a RenderJob, a copy of everything it reads (the
// settings, the vertical range, the source and, where there is one, the
// mapping) taken by createRenderJob when the render is asked for; later
// changes of the visualizer never reach a running job.

#include "core/PropertyContainer.h"
#include "core/Range.h"
#include "core/graphics/BitmapData.h"
#include "document/SegmentedAudio.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velk::audio
{
class BaseAudioVisualizer : public PropertyContainer
{
public:
    // One render's own copy of the visualizer's state; usable on any thread.
    class RenderJob
    {
    public:
        virtual ~RenderJob() = default;
        // Renders the sample range into the whole bitmap (lane contract
        // above). Returns false when *cancel became true before the end (the
        // bitmap is then partly drawn); cancel may be null.
        virtual bool render(graphics::BitmapImage* target, types::Range<long long> range,
                            const std::vector<int>& laneHeights, const std::atomic<bool>* cancel) = 0;
    };

    explicit BaseAudioVisualizer(std::string settingsKey);
    ~BaseAudioVisualizer() override;

    void onPropertyChanged(int id, const Variant& value) override;
    // Stores the source (shared with the render jobs made afterwards).
    virtual void setSourceContent(std::shared_ptr<editing::BaseMediaSource> source);
    // The vertical range in the axis unit (the spectrogram answers in Hz).
    virtual types::Range<float> getVerticalAxisRange() const;
    virtual std::string getVerticalAxisUnit() const = 0;
    // Limits and default of the vertical range in stored units.
    virtual types::Range<float> getVerticalViewLimits() const = 0;
    virtual types::Range<float> getVerticalViewDefaultRange() const = 0;
    // Renders synchronously on the calling thread.
    virtual void updateVisualization(graphics::BitmapImage* target, types::Range<long long> range,
                                     const std::vector<int>& laneHeights);

    // The snapshot a background render works from (call on the thread that
    // owns the visualizer).
    virtual std::shared_ptr<RenderJob> createRenderJob() const = 0;
    // The bitmap format the renderer draws: Alpha8 coverage for the
    // waveform, 32-bit colour pixels otherwise.
    virtual graphics::BitmapFormat getBitmapFormat() const { return graphics::ARGB32; }

    // The vertical range in stored units (the spectrogram's are mapped
    // units: mel, log10 Hz, Hz or Bark), as the editor's vertical zoom and
    // scroll write it.
    types::Range<float> getVerticalRange() const { return m_verticalRange; }
    void setVerticalRange(types::Range<float> range) { m_verticalRange = range; }

    std::shared_ptr<editing::BaseMediaSource> getSource() const { return m_source; }
    const std::string& getSettingsKey() const { return m_settingsKey; }
    // (property id, name) of every stored view setting, in storing order.
    const std::vector<std::pair<int, std::string>>& getSettingsNames() const { return m_settingsNames; }

    // The view settings as one XML element named by the settings key with
    // one attribute per settings name.
    std::string storeViewSettings() const;
    // Reads text written by storeViewSettings (outside data): every known
    // name whose value parses and is accepted by the renderer sets its
    // property with notification; everything else is ignored. Returns the
    // number of properties set.
    int restoreViewSettings(const std::string& text);

    // An integer property stored as int, bool or one of the enumerations
    // the renderers use; the default otherwise.
    int getIntProperty(int id, int defaultValue) const;
    float getFloatProperty(int id, float defaultValue) const;
    bool getBoolProperty(int id, bool defaultValue) const;

    // A rendered bitmap as an image ready to draw: 32-bit colour pixels as
    // they are, one-channel coverage as maskColour with its alpha scaled by
    // the coverage. Empty for a bitmap without pixels.
    static juce::Image toImage(graphics::BitmapImage& bitmap, juce::Colour maskColour);
    // A one-channel coverage bitmap as a single-channel image of the same
    // size (drawn as a mask of the current colour); empty for another format.
    static juce::Image toSingleChannelImage(graphics::BitmapImage& bitmap);

    // Row offsets of the lanes: offsets[i] is the sum of heights before i;
    // negative heights count as 0.
    static std::vector<int> laneOffsets(const std::vector<int>& laneHeights);

protected:
    void addSettingsName(int id, std::string name);
    // A stored value (its text) for property id, made into the value to set;
    // false rejects it. The base takes numbers and "true"/"false" for the
    // type the property holds now.
    virtual bool acceptStoredValue(int id, const std::string& text, Variant& value) const;

    std::shared_ptr<editing::BaseMediaSource> m_source;
    types::Range<float> m_verticalRange;

private:
    std::string m_settingsKey;
    std::vector<std::pair<int, std::string>> m_settingsNames;
};

// Reading and clamping helpers shared by the renderers.
namespace visualizer_detail
{
// Finite text of a number in the C locale; false for anything else.
bool parseNumber(const std::string& text, double& value);
// True when the render should stop.
inline bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}
} // namespace visualizer_detail
} // namespace velk::audio
