#pragma once

// The volume curve effect: the gain of the processing range follows a drawn
// breakpoint curve (1.0 unity, 0.0 silence), kept as the "AutomationCurve"
// custom data element; its panel draws the curve over the range's waveform.
//
// The panel edits the curve on the message thread; every edit publishes a
// copy that process takes over at the start of its next block without
// waiting, so the audio thread never reads a list that is being changed.

#include "core/UUID.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ProcessorState.h"
#include "document/AutomationCurve.h"
#include "document/SegmentedAudio.h"
#include "overlays/AutomationCurveOverlay.h"
#include "overlays/WaveformOverlayHost.h"
#include "ui/graphs/Axis.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/TimeRuler.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace velk::audio
{
class VolumeCurveProcessor : public BaseAudioProcessor,
                             public BaseCustomData,
                             public PropertyContainer::Listener,
                             public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;
    static constexpr int processingRangeProperty = 3;
    static constexpr const char* curveElementName = "AutomationCurve";

    VolumeCurveProcessor();
    ~VolumeCurveProcessor() override;

    // The media the panel shows; processing does not use it.
    void setAudioSource(std::shared_ptr<editing::BaseMediaSource> source);
    const std::shared_ptr<editing::BaseMediaSource>& getAudioSource() const noexcept { return audioSource; }

    // Only formats whose output equals the input.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    void reset() override;
    void setProcessingPosition(int64_t samplePosition) override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;

    std::string getName() const override;
    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    // Property 3 moves the points with the range.
    void propertyChanged(int id, const Variant& value) override;

    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;

    // Message thread: the curve the panel edits (seconds on the source's
    // time line). Call publishCurve after changing it.
    AutomationCurve& getCurve() noexcept { return curve; }
    void publishCurve();

    double getRangeStart() const noexcept { return rangeStart.load(); }
    double getRangeEnd() const noexcept { return rangeEnd.load(); }

    // The element's bytes: int32 N, then per point float64 (time - start) / D,
    // float32 value, in- and out-curvature; D = end - start, or 1 when that
    // is not above 0.
    static std::vector<uint8_t> encodeCurve(const std::vector<AutomationCurve::Point>& points, double start,
                                            double end);
    // The points of an element, or nothing when its size is not 4 + 20 N,
    // N is negative or a number is not finite. Sorted by time.
    static std::optional<std::vector<AutomationCurve::Point>> decodeCurve(const uint8_t* bytes, size_t size,
                                                                          double start, double end);

private:
    // Audio thread: takes the newest published copy when a retired slot is
    // free for the one it replaces.
    void adoptPublishedCurve();
    // Message thread: frees the copies the audio thread let go of.
    void collectRetired();

    std::shared_ptr<editing::BaseMediaSource> audioSource;
    AutomationCurve curve;

    std::atomic<AutomationCurve*> incoming{nullptr};
    // Two slots: between a publish's collection and its new copy the audio
    // thread may retire one older copy, and the newest must still get in.
    std::atomic<AutomationCurve*> retired[2] = {nullptr, nullptr};
    std::unique_ptr<AutomationCurve> active; // audio thread

    std::atomic<double> position{0.0}, rangeStart{0.0}, rangeEnd{0.0};
    std::vector<float> gains;
    Signal32 output;
};

class VolumeCurveUI : public ProcessorUI, public velk::AutomationCurveOverlay::Listener
{
public:
    static constexpr int panelWidth = 680, panelHeight = 400;

    explicit VolumeCurveUI(VolumeCurveProcessor* processor);
    ~VolumeCurveUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    void curveAboutToChange(velk::AutomationCurveOverlay* overlay) override;

    velk::AutomationCurveOverlay& getOverlay() noexcept { return *overlay; }
    velk::WaveformOverlayHost& getWaveformHost() noexcept { return *waveform; }

private:
    types::Range<long long> processingRange() const;

    VolumeCurveProcessor* volumeCurve;
    Axis axis;
    TimeRuler ruler;
    std::unique_ptr<velk::WaveformOverlayHost> waveform;
    ProcessorHeaderComponent header;
    std::unique_ptr<velk::AutomationCurveOverlay> overlay;
};
} // namespace velk::audio
