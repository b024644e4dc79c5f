#include "effects/creative/EchoProcessor.h"

#include "effects/creative/HalvaneParameterGrid.h"
#include "engine/ProcessorIdentifiers.h"

namespace velk::audio
{
const UUID EchoProcessor::m_uuid = processor_ids::EchoProcessor;

EchoProcessor::EchoProcessor()
{
    initializePresetHandling(this);
}

EchoProcessor::~EchoProcessor() = default;

juce::Component* EchoProcessor::createUserInterface()
{
    using K = ParameterGridUI::Kind;
    // Per tap: on, delay, gain, feedback, bounce; then the levels. The time
    // unit is left out: its switch converts the delays, which this grid
    // does not do.
    std::vector<ParameterGridUI::Control> controls;
    static const char* const tapLabels[numTaps] = {"Tap 1", "Tap 2", "Tap 3", "Tap 4",
                                                    "Tap 5", "Tap 6", "Tap 7", "Tap 8"};
    for (int t = 0; t < numTaps; ++t)
    {
        controls.push_back({EnableTapBase + t, tapLabels[t], K::Switch});
        controls.push_back({TapDelayBase + t, "Delay"});
        controls.push_back({TapGainBase + t, "Gain (dB)"});
        controls.push_back({TapFeedbackBase + t, "Feedback\n(dB)"});
        controls.push_back({TapChannelBounceBase + t, "Ping-pong", K::Switch});
    }
    controls.push_back({DryLevelIndex, "Dry level\n(dB)"});
    controls.push_back({EchoLevelIndex, "Echo\nlevel (dB)"});
    return new ParameterGridUI(this, std::move(controls), 10);
}

UUID EchoProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}
} // namespace velk::audio
